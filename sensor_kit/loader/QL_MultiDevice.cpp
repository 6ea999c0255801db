/*
 * Turns a pending sensor into an upgrade on a thread of its own, with a console front end on top.
 * The dispatch loop looks at the front of the monitor's queue, reserves a slot, lets the hooks
 * fill it in, starts a worker and only then pops the sensor. The worker reads the bundle, runs the
 * download and ends its run in the slot table, which both sides share. Threads must be joined
 * before the slots are released.
 */
#include "sensor_kit/loader/QL_MultiDevice.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/DeviceClock.h"
#include "sensor_kit/loader/QL_Console.h"
#include "sensor_kit/loader/QL_DeviceMonitor.h"
#include "sensor_kit/loader/QL_DownLoad.h"
#include "sensor_kit/loader/QL_Text.h"

namespace kpt_loader {
namespace {

constexpr uint32_t kBaud = 115200;
// A sensor just plugged in is given a moment before it is opened.
constexpr uint32_t kBeforeOpenMs = 200;

// Held during joins too, so code run by a worker must not lock it: the join would never return.
std::mutex g_workersMutex;
// Indexed like the slot table. A thread that has ended stays joinable until joined, and assigning
// over a joinable std::thread terminates the program, so an entry is joined before reuse.
std::array<std::thread, kUpgradeSlots> g_workers;

}  // namespace

int MultiDeviceWorker(UpgradeSlot* slot) {
  UpgradeSlotTable& table = TheUpgradeSlotTable();
  const int index = table.IndexOf(slot);
  // A copy taken at the start: the callbacks have to be in the slot before the thread starts, and
  // the serial number is still at hand after EndRun, when the slot may serve another sensor.
  const UpgradeSlot job = table.Slot(index);
  const bool verbose = Options().verbose != 0;
  QL_Loader loader;
  loader.Init(QL_FLAG_REPORT, nullptr);
  int result = QL_SLib_InitLoader(job.firmwarePath, &loader);
  if (result == QL_OK) {
    const platform::DeviceClock& clock = platform::processDeviceClock();
    clock.sleepUntil(clock.deadlineAfterMs(kBeforeOpenMs));
    uint8_t attempted = 0, coherent = 0;
    const std::string identity = BuildIdentityText(ProgramPath().c_str());
    result = KPT_QL_DownLoad("USB", job.portName, job.serialNumber, job.baudRate, &attempted, &coherent, &loader,
                             job.stepCallback, job.progressCallback, job.questionCallback, job.messageCallback,
                             identity.c_str(), 1);
    table.ReportResult(index, attempted != 0, coherent != 0);
    if (verbose) {
      if (result != QL_OK) {
        std::printf("--- ERROR : %s : KPT_QL_DownLoad returned %d\n", job.serialNumber, result);
      } else {
        std::printf("--- SUCCESS : %s\n", job.serialNumber);
      }
    }
  } else if (verbose) {
    std::printf("--- ERROR : %s : QL_SLib_InitLoader returned %d\n", job.serialNumber, result);
  }
  std::fflush(stdout);
  KPT_QL_CloseLoader(&loader);
  // Pulled out while it ran: loaded again once it is back.
  if (table.EndRun(index, QL_SensorLost(result))) TheDeviceMonitor().OfferAgain(job.serialNumber);
  return result;
}

bool StartMultiDeviceWorker(UpgradeSlot* slot) {
  UpgradeSlotTable& table = TheUpgradeSlotTable();
  const int index = table.IndexOf(slot);
  if (index < 0) return false;
  std::lock_guard hold(g_workersMutex);
  // The slot's earlier worker has ended: its slot was released only after it made the slot idle.
  if (g_workers[index].joinable()) g_workers[index].join();
  try {
    g_workers[index] = std::thread([slot] { MultiDeviceWorker(slot); });
  } catch (const std::system_error&) {
    // The old thread was joined and the assignment never took place, so the entry holds no thread
    // and can be used again.
    return false;
  }
  table.SetWorkerThread(index, &g_workers[index]);
  return true;
}

void JoinMultiDeviceWorkers() {
  std::lock_guard hold(g_workersMutex);
  for (std::thread& worker : g_workers) {
    if (worker.joinable()) worker.join();
  }
}

bool RunMultiDeviceDispatch(const MultiDeviceHooks& hooks) {
  const ConsoleOptions& o = Options();
  DeviceMonitor& monitor = TheDeviceMonitor();
  UpgradeSlotTable& table = TheUpgradeSlotTable();
  table.Init();
  if (monitor.Start(DeviceMonitor::Proc::MultiDevice) != 0) return false;
  bool waitForSlot = false;
  while (monitor.KeepRunning()) {
    if (waitForSlot) {
      // Until a removal may have freed a slot; the same sensor is tried again then.
      monitor.SlotsChanged().Wait(platform::processDeviceClock(), platform::DeviceEvent::kForever);
    } else {
      if (hooks.waiting) hooks.waiting();
      platform::DeviceEvent::WaitAny({&monitor.StartWorking(), &monitor.SlotsChanged()}, platform::processDeviceClock(),
                                     platform::DeviceEvent::kForever);
    }
    waitForSlot = false;
    PendingSensor sensor;
    if (!monitor.KeepRunning() || !monitor.Front(&sensor)) continue;
    if (o.firmwarePath[0] == '\0' || sensor.portName.empty() || sensor.serialNumber.empty()) {
      // Without the pop, Front would give the same unusable entry on the next pass.
      monitor.Pop();
      continue;
    }
    // Accepted twice before its slot was taken: it is being loaded already.
    if (table.IsTracked(sensor.serialNumber.c_str())) {
      monitor.Pop();
      continue;
    }
    UpgradeSlot job;
    QL_CopyText(job.firmwarePath, o.firmwarePath);
    job.baudRate = kBaud;
    QL_CopyText(job.portName, sensor.portName.c_str());
    QL_CopyText(job.serialNumber, sensor.serialNumber.c_str());
    job.busy = 1;
    UpgradeSlot* slot = table.Allocate(job);
    if (slot == nullptr) {
      if (hooks.noSlot) hooks.noSlot();
      // The sensor is not popped: with all eight slots taken, a ninth stays at the front, and the
      // next pass waits on SlotsChanged alone, since another arrival frees no slot.
      waitForSlot = true;
      continue;
    }
    if (hooks.allocated) hooks.allocated(slot);
    // With no worker, nothing would call EndRun for this slot, so the busy mark set above is taken
    // back here.
    if (!StartMultiDeviceWorker(slot)) table.SetBusy(table.IndexOf(slot), 0);
    monitor.Pop();
  }
  monitor.Stop();
  return true;
}

int MultiDeviceMain() {
  const bool verbose = Options().verbose != 0;
  MultiDeviceHooks hooks;
  hooks.waiting = [verbose] {
    if (verbose) std::printf("Connect a KPT, tracked COM port: all\n");
    std::fflush(stdout);
  };
  hooks.allocated = [](UpgradeSlot* slot) {
    // Several workers can call these functions at the same time, each on its own thread.
    slot->stepCallback = ConsoleStep;
    slot->progressCallback = ConsoleProgress;
    slot->questionCallback = ConsoleQuestion;
    slot->messageCallback = ConsoleMessage;
  };
  hooks.noSlot = [verbose] {
    if (verbose) {
      std::printf(
          "Too much connected KPT. Disconnect the last oneand retry after dsconnecting another one which has "
          "finished to be upgraded.\n");
    }
    std::fflush(stdout);
  };
  if (!RunMultiDeviceDispatch(hooks)) return QL_OK;
  // A worker uses the slot table until its EndRun, so the slots are released only after the last
  // join.
  JoinMultiDeviceWorkers();
  TheUpgradeSlotTable().ReleaseAll();
  return QL_OK;
}

}  // namespace kpt_loader
