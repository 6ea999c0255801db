#pragma once
// The sensors of the process in direct mode: a monitor thread enumerates them once, then follows
// the hot-plug source (arrivals and removals of their ports), keeping one DirectDevice per port in
// cells numbered by the port (COM7 is cell 7). Callers take a device out of its cell as a shared
// reference, so a device the monitor removes stays whole while a caller still holds it.
//
// Around a sleep of the system (SystemSleepSource.h) the started devices close their ports and end
// their channels' waits with -415; once the system has woken they open their ports again, and
// the devices then present are expected back: until as many are there again, or for 5000 ms at
// most, a removal or a port that fails holds FindByName and ListDevices back.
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
  // The clock measures the waits for the enumeration and the devices' return and the 5000 ms
  // after a wake (none: the process's device clock).
  explicit DirectDeviceManager(uint32_t startParameter, const platform::DeviceClock* clock = nullptr);
  DirectDeviceManager(const DirectDeviceManager&) = delete;
  DirectDeviceManager& operator=(const DirectDeviceManager&) = delete;
  // Stops the monitor and destroys every device.
  ~DirectDeviceManager();

  // After the first enumeration and the devices' return after a wake: the first device whose reported identifier or USB
  // serial number is the name, with its cell; -403 when none, even once the monitor has taken in the arrivals already
  // queued.
  int FindByName(const std::string& name, std::shared_ptr<DirectDevice>* device, int* cell);
  // After the same waits, copies of the records of all devices in cell order.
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
  // Waits for the first enumeration and for the devices expected back after a wake.
  void AwaitDevices();
  // Has the monitor take in every hot-plug event already queued; returns when it did (or after the
  // enumeration wait). A caller that heard of an arrival through its own watch may be ahead of it.
  void CatchUp();
  bool Lookup(const std::string& name, std::shared_ptr<DirectDevice>* device, int* cell);
  void AddDevice(std::string portName);
  void RemoveDevice(std::string portName);
  std::vector<std::shared_ptr<DirectDevice>> Devices();
  // The system goes to sleep, or has woken: the started devices close or reopen their ports.
  void Sleep();
  // True when devices are expected back, by the deadline on Clock().
  bool Wake(int64_t* settleDeadline);
  // The devices count as back.
  void Settle();
  // While devices are expected back, a removal or a port that fails holds callers back.
  void Unsettle();
  const platform::DeviceClock& Clock() const { return clock_ != nullptr ? *clock_ : platform::processDeviceClock(); }
  int SignalRebootWaits(bool arrival, const std::string& reportedId, const std::string& serialNumber);

  const uint32_t startParameter_;
  const platform::DeviceClock* const clock_;
  platform::DeviceEvent enumerated_{platform::DeviceEvent::Reset::Manual};
  // Set but while devices are expected back after a wake; pending counts them (0: none).
  platform::DeviceEvent settled_{platform::DeviceEvent::Reset::Manual, true};
  std::mutex powerMutex_;  // pending_ and the settle event's reset
  int pending_ = 0;
  int stop_ = -1;     // an eventfd: the monitor's stop
  int catchUp_ = -1;  // an eventfd: a caller waits for the monitor to catch up
  std::mutex catchUpMutex_;
  std::condition_variable caughtUp_;
  uint64_t catchUpsAsked_ = 0, catchUpsDone_ = 0;
  std::thread monitor_;

  std::mutex cellsMutex_;
  std::array<std::shared_ptr<DirectDevice>, kCells> cells_;
  int deviceCount_ = 0;

  std::timed_mutex waitsMutex_;
  std::array<RebootWait, kRebootWaits> waits_;
};

}  // namespace kpt_loader
