#pragma once
// The device monitor of the loader's USB runs: a thread of its own that takes the sensor ports
// present when it starts, then follows the hot-plug source's arrivals and removals, and hands each
// sensor it accepts to the thread that loads it (the console's waiting run, its multi-device loop
// or the dialog's dispatch thread).
//
// Accepted sensors wait in a queue, one entry a serial number, so sensors that arrive together
// are all loaded; StartWorking() is set exactly while the queue holds one. The loading thread
// reads the first with Front() and takes it away with Pop() once it is on its way.
//
// Single-device acceptance takes the sensor with the wanted serial number, or with none wanted
// the first whose serial number can be read while the loop flag is set; either clears the loop
// flag. Multi-device acceptance takes every sensor whose serial number no slot tracks; after each
// removal the unplugged sensors' finished slots are released and SlotsChanged() is set, and a
// sensor whose run it lost is offered again.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceEvent.h"
#include "sensor_kit/loader/HotPlugSource.h"

namespace kpt_loader {

struct PendingSensor {
  std::string serialNumber;
  std::string portName;
};

class DeviceMonitor {
 public:
  enum class Proc { SingleDevice, MultiDevice };
  using SourceFactory = std::function<std::unique_ptr<HotPlugSource>()>;

  DeviceMonitor();
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;
  ~DeviceMonitor();

  // 0, or 1 when the monitor runs already or its thread cannot be made. Forgets the sensors
  // pending from an earlier run.
  int Start(Proc proc);
  // Ends the monitor thread (the stop event) and waits for it.
  void Stop();

  // Where arrivals come from; the hot-plug source of the discovery's tree unless replaced.
  void SetSourceFactory(SourceFactory factory);

  // Single-device acceptance: the wanted serial number ("" for the first readable one) and the
  // loop flag.
  void SetSingleDeviceTarget(const std::string& serialNumber, bool loop);
  bool Loop() const { return loop_; }

  platform::DeviceEvent& StartWorking() { return startWorking_; }
  // Set (automatic reset) after a removal was handled, and when the keep-running flag is cleared:
  // a loader waiting for a free slot tries again.
  platform::DeviceEvent& SlotsChanged() { return slotsChanged_; }
  bool Front(PendingSensor* sensor);
  void Pop();

  // The multi-device loop's keep-running flag.
  bool KeepRunning() const { return keepRunning_; }
  void SetKeepRunning(bool keepRunning);

  // A sensor whose run was lost to its leaving, its slot released: accepted at once when it is
  // back already (on whichever port), else at its arrival; a loader waiting for a slot tries again.
  void OfferAgain(const std::string& serialNumber);

  // The acceptance routines; true when the port's sensor was accepted.
  bool OnSingleDevicePort(const std::string& portName);
  bool OnMultiDevicePort(const std::string& portName);

 private:
  void Run(Proc proc, std::unique_ptr<HotPlugSource> source);
  bool Accept(Proc proc, const std::string& portName);
  // Waits the device time or until the stop; false when stopped.
  bool Pause(uint32_t deviceMs);
  void Push(PendingSensor sensor);

  int stop_ = -1;  // an eventfd: the monitor's stop
  platform::DeviceEvent stopEvent_{platform::DeviceEvent::Reset::Manual};
  platform::DeviceEvent startWorking_{platform::DeviceEvent::Reset::Manual};
  platform::DeviceEvent slotsChanged_{platform::DeviceEvent::Reset::Automatic};
  std::thread thread_;
  SourceFactory factory_;

  mutable std::mutex mutex_;  // the queue, the wanted serial number, the factory
  std::deque<PendingSensor> pending_;
  std::string wanted_;
  std::atomic<bool> loop_{false};
  std::atomic<bool> keepRunning_{true};
};

// The serial ports of the sensors present now, in the discovery's order.
std::vector<std::string> PresentSensorPorts();

// The one monitor of the process.
DeviceMonitor& TheDeviceMonitor();

}  // namespace kpt_loader
