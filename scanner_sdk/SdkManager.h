#pragma once
// The SDK-wide manager behind the exports: its lock, the 15 device slots with their handles
// (counted up from 1 and never reused), the device paths of the last enumeration and the values of
// the settings file.
//
// Locks are taken in the order manager, slot, device (ScanDevice::deviceLock); all are recursive,
// so an export that holds them may call another export.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceClock.h"
#include "scanner_sdk/ScanDevice.h"
#include "scanner_sdk/ScannerTransport.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/WX_SDK.h"

namespace wx_sdk {

inline constexpr int32_t kSlotCount = 15;
// The longest wait for a device's or a keypad thread's stop.
inline constexpr int64_t kThreadStopWaitMs = 3000;

// The stop handshake of one keypad thread: 0 runs, 1 asked to stop, 2 stopped. A thread that does
// not stop in time keeps its own control, so a later thread of the same slot is not confused by it.
struct KeypadControl {
  std::mutex mutex;
  std::condition_variable changed;
  int32_t state = 0;
};

struct DeviceSlot {
  std::recursive_mutex mutex;
  std::thread keypadThread;  // not joinable when none runs
  std::shared_ptr<KeypadControl> keypad;
  int32_t handle = -1;  // -1 while the slot is free
  int32_t captureMode = 0;
  int32_t autoSensitivity = 0;
  int32_t rollDirection = 2;
  int32_t rollOption = 0;
  int32_t rollProfile = 2;
  std::array<int32_t, 3> captureBeep{1, 1, 2};
  bool autoCalibration = true;
  WX_KeypadCallback keypadCallback = nullptr;
  uint32_t keyMask = 0;
  // The image size of the capture mode.
  int32_t imageWidth = 0, imageHeight = 0;
  WX_CaptureCallback captureCallback = nullptr;
  WX_CaptureDataCallback captureDataCallback = nullptr;
  // The last capture result (internal code), its image copied during the completion.
  int32_t resultCode = 0;
  std::vector<uint8_t> resultImage;
  int32_t resultWidth = 0, resultHeight = 0;
  // 0 idle, 1 a blocking take waits, 2 its result has arrived (signalled on `resultArrived`).
  int32_t waitState = 0;
  std::condition_variable_any resultArrived;
  std::unique_ptr<ScanDevice> device;
};

// The values of the settings file; -1 (0 for the last two) where the file is missing.
struct SdkSettings {
  int32_t rollDirection = -1, rollProfile = -1, autoCalibration = -1, autoSensitivity = -1, autoContrast = -1,
          contrastLevel = -1, advancedContrastEnhancement = -1, contrastEnhancement = -1, noiseReduction = -1,
          noiseReductionLevel = -1, segRotation = 0, lfdLevel = 0;
};

// The settings file: ".\WX_SDK.ini" in the current folder, else the one beside the program; empty
// when neither exists.
std::string settingsFilePath();
SdkSettings readSettings(const std::string& path);

// The device type of a device path by its product marker; -1 for none.
int32_t deviceTypeOfPath(const std::string& path);

// Keys as reported: the raw key word of the scanner translated to the reported bits.
uint32_t translateKeys(uint32_t raw, uint32_t deviceType);

class SdkManager {
 public:
  // Made at first use and never destroyed.
  static SdkManager& instance();

  // Under the manager lock: the slot of `handle`, kept in `slot`; WX_ERR_NOT_INITIALIZED or
  // WX_ERR_INVALID_HANDLE.
  int32_t findSlot(int32_t handle, DeviceSlot*& slot);
  // The slot of `handle` (null when none), its lock taken when `lock` is set; the manager lock is
  // held only while the slot is found.
  DeviceSlot* lockSlotByHandle(int32_t handle, bool lock);
  // Stops the keypad thread and the device, then frees the slot. The caller holds the slot lock.
  void resetSlot(DeviceSlot& slot);
  // The slot of a device, its lock taken, for the device's processing thread; the manager lock is
  // held only while the slot is found. Null when the device has no slot or is being stopped.
  DeviceSlot* lockSlotOfDevice(const ScanDevice& device);
  // Starts the keypad polling thread of an opened slot.
  void startKeypadThread(DeviceSlot& slot);
  bool sdkHasDevices() const { return initialised && deviceCount > 0; }

  std::recursive_mutex mutex;
  bool initialised = false;
  int32_t deviceCount = 0;
  int32_t lastHandle = 0;
  int32_t openCount = 0;
  std::array<std::unique_ptr<char[]>, kSlotCount> devicePath;
  std::array<DeviceSlot, kSlotCount> slots;
  SdkSettings settings;
  // The SDK-wide segmentation rotation option, also set by every device open.
  std::atomic<int32_t> segRotation{0};

  ScannerTransport& transport;
  const platform::DeviceClock& clock;

 private:
  SdkManager(ScannerTransport& sdkTransport, const platform::DeviceClock& sdkClock);
  void keypadLoop(DeviceSlot& slot, std::shared_ptr<KeypadControl> control);
};

// The common frame of an export on a device: the manager lock, the slot of the handle, the
// device-type check (`types` lists the types allowed, empty for all), the slot lock, then
// `operation` on the slot.
template <class Operation>
int32_t withDevice(int32_t handle, std::initializer_list<uint32_t> types, Operation operation) {
  SdkManager& manager = SdkManager::instance();
  std::lock_guard<std::recursive_mutex> managerHold(manager.mutex);
  DeviceSlot* slot = nullptr;
  int32_t result = manager.findSlot(handle, slot);
  if (result != WX_OK) return result;
  if (types.size() != 0) {
    bool allowed = false;
    for (uint32_t type : types) allowed = allowed || slot->device->deviceType == type;
    if (!allowed) return WX_ERR_UNSUPPORTED_COMMAND;
  }
  std::lock_guard<std::recursive_mutex> slotHold(slot->mutex);
  return operation(*slot);
}

}  // namespace wx_sdk
