#pragma once
// The multi-device upgrade: the device monitor accepts every sensor plugged in, each gets one of
// the eight upgrade slots and a worker thread of its own that loads the slot's firmware into it
// over USB. A sensor stays tracked by its slot until it is unplugged, so it is loaded once.
//
// The console runs MultiDeviceMain; the dialog runs its own dispatch over the same monitor, slot
// table and workers: it takes a pending sensor (DeviceMonitor::Front), allocates a slot with its
// row's callbacks, starts the slot's worker and pops the sensor. The slot's callbacks report to
// the owner of the slot: step, progress, question and message on the worker's thread; start,
// reset (the sensor left) and result on the thread of the slot operation.

#include "sensor_kit/loader/UpgradeSlotTable.h"

namespace kpt_loader {

// Until the monitor's keep-running flag is cleared (the console never clears it): the result.
int MultiDeviceMain();

// One slot's upgrade on the caller's thread: the download's (or the bundle's) result. Reports the
// outcome to the slot, then makes the slot idle.
int MultiDeviceWorker(UpgradeSlot* slot);
// MultiDeviceWorker on a thread of its own, kept in the slot; false when no thread could be made.
bool StartMultiDeviceWorker(UpgradeSlot* slot);
// Waits for the end of every worker started.
void JoinMultiDeviceWorkers();

}  // namespace kpt_loader
