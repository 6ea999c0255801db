#pragma once
// The package update of one upgrade: which installed packages are erased and which bundle packages
// saved, checked against the sensor's free space before the first command changes anything, then
// the erase and save passes in a fixed order, with one retry pass (after a restart of the sensor's
// loader) for saves the sensor answered with the warning -34; a save refused again fails the update.
// The sensor's coherence items are erased before the first change. Every decision goes to the
// report.

#include <cstdint>
#include <vector>

#include "sensor_kit/loader/QL_Callbacks.h"
#include "sensor_kit/loader/QL_Loader.h"
#include "sensor_kit/loader/QL_Steps.h"

namespace kpt_loader {

// Package identifiers in insertion order.
using PackageIdList = std::vector<uint8_t>;

// The free-space value the sensor gives when its secure channel tunnels and cannot tell.
constexpr int QL_FREE_SPACE_UNKNOWN = -438;
constexpr uint8_t QL_SECURITY_TUNNELLING = 0x01;

// 0 or a negative code; 0 also when the sensor reports no free space and nothing needs changing.
int QL_Upgrade(DeviceState* state, const QL_Loader* loader, StepCallback step, ProgressCallback progress,
               uint8_t security);
// Fills the four lists (A erase first, B RL2 saves with the largest in front, C other saves, D
// erase last) from the bundle and the installed packages: 0, or -840 when the free space does not
// suffice.
int QL_PlanUpdate(PackageIdList* eraseFirst, PackageIdList* rl2Saves, PackageIdList* otherSaves,
                  PackageIdList* eraseLast, const DeviceState* state, const QL_Loader* loader, int freeSpace,
                  uint8_t security);
// Erases every installed package of the list; runs to the end and gives the last failure or 0.
int QL_EraseList(const PackageIdList& list, DeviceState* state, const QL_Loader* loader, ProgressCallback progress);
// Saves every bundle package of the list and gives the last failure or 0. With a retry list a
// failing identifier is appended to it.
int QL_SaveList(const PackageIdList& list, DeviceState* state, const QL_Loader* loader, ProgressCallback progress,
                PackageIdList* retry);

}  // namespace kpt_loader
