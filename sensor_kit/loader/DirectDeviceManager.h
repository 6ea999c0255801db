#pragma once
// The sensors of the process in direct mode: a monitor thread enumerates them once, then follows
// the hot-plug source (arrivals and removals of their ports), keeping one DirectDevice per port in
// cells numbered by the port (COM7 is cell 7). Callers take a device out of its cell as a shared
// reference, so a device the monitor removes stays whole while a caller still holds it.
//
// Reboot waits let a caller follow a sensor through its restart: a removal of the sensor sets its
// wait's "gone" event, the arrival of the sensor with the registered identity its "back" event.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceEvent.h"
#include "sensor_kit/loader/DirectDevice.h"
#include "sensor_kit/loader/HotPlugSource.h"

namespace kpt_loader {

class DirectDeviceManager {
 public:
  static constexpr int kCells = 100;
  static constexpr int kRebootWaits = 100;

  // startParameter 1 starts each device as soon as its port arrives, 0 only when it is opened.
  explicit DirectDeviceManager(uint32_t startParameter);
  DirectDeviceManager(const DirectDeviceManager&) = delete;
  DirectDeviceManager& operator=(const DirectDeviceManager&) = delete;
  // Stops the monitor and destroys every device.
  ~DirectDeviceManager();

  // After the first enumeration: the first device whose reported identifier or USB serial number
  // is the name, with its cell; -403 when none, even once the monitor has taken in the arrivals
  // already queued.
  int FindByName(const std::string& name, std::shared_ptr<DirectDevice>* device, int* cell);
  // Copies of the records of all devices in cell order.
  int ListDevices(std::vector<UsbDeviceRecord>* records);
  std::shared_ptr<DirectDevice> Cell(int cell);

  int RegisterRebootWait(const std::string& text1, const std::string& text2, platform::DeviceEvent** gone,
                         platform::DeviceEvent** back);
  // Waits for "gone", then for "back", each at most the time-out (device ms).
  int WaitGoneThenBack(platform::DeviceEvent* gone, platform::DeviceEvent* back, uint32_t timeoutMs);
  void RemoveRebootWait(const std::string& text);

 private:
  struct RebootWait {
    bool inUse = false;
    std::string text1, text2;
    platform::DeviceEvent back{platform::DeviceEvent::Reset::Automatic};
    platform::DeviceEvent gone{platform::DeviceEvent::Reset::Automatic};
  };

  void Monitor();
  // Has the monitor take in every hot-plug event already queued; returns when it did (or after the
  // enumeration wait). A caller that heard of an arrival through its own watch may be ahead of it.
  void CatchUp();
  bool Lookup(const std::string& name, std::shared_ptr<DirectDevice>* device, int* cell);
  void AddDevice(std::string portName);
  void RemoveDevice(std::string portName);
  int SignalRebootWaits(bool arrival, const std::string& reportedId, const std::string& serialNumber);

  const uint32_t startParameter_;
  platform::DeviceEvent enumerated_{platform::DeviceEvent::Reset::Manual};
  int stop_ = -1;     // an eventfd: the monitor's stop
  int catchUp_ = -1;  // an eventfd: a caller waits for the monitor to catch up
  std::mutex catchUpMutex_;
  std::condition_variable caughtUp_;
  uint64_t catchUpsAsked_ = 0, catchUpsDone_ = 0;
  std::thread monitor_;

  std::mutex cellsMutex_;
  std::array<std::shared_ptr<DirectDevice>, kCells> cells_;

  std::timed_mutex waitsMutex_;
  std::array<RebootWait, kRebootWaits> waits_;
};

}  // namespace kpt_loader
