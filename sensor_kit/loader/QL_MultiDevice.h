#pragma once
// The multi-device upgrade: the device monitor accepts every sensor plugged in, each gets one of
// the eight upgrade slots and a worker thread of its own that loads the slot's firmware into it
// over USB. A sensor stays tracked by its slot until it is unplugged, so it is loaded once.
//
// The console's MultiDeviceMain and the dialog's dispatch thread run the same dispatch loop over
// the monitor, slot table and workers: it takes a pending sensor (DeviceMonitor::Front), allocates
// a slot, lets its owner fill in the slot's callbacks, starts the slot's worker and pops the
// sensor. The slot's callbacks report to
// the owner of the slot: step, progress, question and message on the worker's thread; start,
// reset (the sensor left) and result on the thread of the slot operation.

#include <functional>

#include "sensor_kit/loader/UpgradeSlotTable.h"

namespace kpt_loader {

// What differs between the console's and the dialog's dispatch.
struct MultiDeviceHooks {
  // Before each wait for a sensor.
  std::function<void()> waiting;
  // The slot just taken, before its worker starts: its callbacks are set here.
  std::function<void(UpgradeSlot* slot)> allocated;
  // No slot free for the pending sensor; it is tried again after the next removal.
  std::function<void()> noSlot;
};

// Starts the device monitor and hands every sensor it accepts to a worker of its own slot, until
// the monitor's keep-running flag is cleared; then stops the monitor. The workers may still run.
// False when the monitor could not be started.
bool RunMultiDeviceDispatch(const MultiDeviceHooks& hooks);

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
