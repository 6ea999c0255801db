#include "scanner_sdk/SdkManager.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "scanner_sdk/ScannerClock.h"
#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"

namespace wx_sdk {

namespace {

constexpr const char* kSettingsFile = "WX_SDK.ini";
constexpr int64_t kKeyPauseMs = 500;
constexpr int64_t kKeyPollMs = 100;
// A poll of the keys has this long for its bus transfers: a scanner that answers it late holds the
// slot (and so the next take) no longer.
constexpr int64_t kKeyPollTransfersMs = 1000;
constexpr int64_t kLockRetryMs = 1;
constexpr std::size_t kSettingText = 20;  // 19 characters and the zero

struct ProductMarker {
  const char* marker;
  int32_t type;
};
constexpr ProductMarker kMarkers[] = {{"_1010", 0},  {"_1013", 1},  {"_1014", 16}, {"_1017", 17},
                                      {"_1024", 32}, {"_1026", 48}, {"_1029", 49}, {"_1027", 50}};

// The decimal conversion of the C library: a sign, digits up to the first other character, 0 for
// no number.
int32_t settingValue(const platform::IniFile& file, std::string_view section, std::string_view key,
                     std::string_view missing) {
  std::string text = file.ReadString(section, key, missing).substr(0, kSettingText - 1);
  return static_cast<int32_t>(std::atoi(text.c_str()));
}

}  // namespace

std::string settingsFilePath() {
  std::string current = std::string("./") + kSettingsFile;
  if (::access(current.c_str(), F_OK) == 0) return current;
  std::string beside = platform::ProgramFolder() + "/" + kSettingsFile;
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  return {};
}

SdkSettings readSettings(const std::string& path) {
  SdkSettings settings;
  if (path.empty()) return settings;
  platform::IniFile file(path);
  const char* roll = "Roll Capture Options";
  const char* other = "Other Capture Options";
  const char* post = "Post Processing Option";
  settings.rollDirection = settingValue(file, roll, "RollDirection", "-1");
  settings.rollProfile = settingValue(file, roll, "RollProfile", "-1");
  settings.autoCalibration = settingValue(file, other, "AutoCalibration", "-1");
  settings.autoSensitivity = settingValue(file, other, "AutoSensitivity", "-1");
  settings.autoContrast = settingValue(file, other, "AutoContrast", "-1");
  settings.contrastLevel = settingValue(file, other, "ContrastLevel", "-1");
  settings.advancedContrastEnhancement = settingValue(file, other, "AdvancedContrastEnhancement", "-1");
  settings.contrastEnhancement = settingValue(file, post, "ContrastEnhancement", "-1");
  settings.noiseReduction = settingValue(file, post, "NoiseReduction", "-1");
  settings.noiseReductionLevel = settingValue(file, post, "NoiseReductionLevel", "-1");
  settings.segRotation = settingValue(file, "Segmentation Option", "SegRotation", "-1");
  settings.lfdLevel = settingValue(file, "LFD Option", "LFDLevel", "0");
  return settings;
}

int32_t deviceTypeOfPath(const std::string& path) {
  for (const ProductMarker& entry : kMarkers) {
    if (path.find(entry.marker) != std::string::npos) return entry.type;
  }
  return -1;
}

uint32_t translateKeys(uint32_t raw, uint32_t deviceType) {
  uint32_t keys = 0;
  if (raw & 1) keys |= 32;
  if ((raw & 2) && deviceType != 32) keys |= 64;
  if (raw & 4) keys |= 2;
  if (raw & 8) keys |= 8;
  if (raw & 16) keys |= 4;
  if (raw & 32) keys |= 1;
  if (raw & 128) keys |= 128;
  return keys;
}

SdkManager::SdkManager(ScannerTransport& sdkTransport, const platform::DeviceClock& sdkClock)
    : transport(sdkTransport), clock(sdkClock) {}

SdkManager& SdkManager::instance() {
  // Never destroyed: keypad threads that did not stop in time may still reach their slot.
  static SdkManager* manager = new SdkManager(ScannerTransport::instance(), sdkClock());
  return *manager;
}

int32_t SdkManager::findSlot(int32_t handle, DeviceSlot*& slot) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  if (!initialised) return WX_ERR_NOT_INITIALIZED;
  for (int32_t i = 0; i < deviceCount; ++i) {
    if (slots[i].handle != -1 && slots[i].handle == handle && slots[i].device) {
      slot = &slots[i];
      return WX_OK;
    }
  }
  return WX_ERR_INVALID_HANDLE;
}

DeviceSlot* SdkManager::lockSlotByHandle(int32_t handle, bool lock) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  DeviceSlot* slot = nullptr;
  if (findSlot(handle, slot) != WX_OK) return nullptr;
  if (lock) slot->mutex.lock();
  return slot;
}

DeviceSlot* SdkManager::lockSlotOfDevice(const ScanDevice& device) {
  // A device that is closed under the manager lock waits for this thread: it is never blocked on
  // that lock, but gives up once asked to stop.
  while (!mutex.try_lock()) {
    if (device.quitProcessing.load() == 1) return nullptr;
    clock.sleepUntil(clock.deadlineAfterMs(kLockRetryMs));
  }
  std::lock_guard<std::recursive_mutex> hold(mutex, std::adopt_lock);
  for (int32_t i = 0; initialised && i < deviceCount; ++i) {
    if (slots[i].handle != -1 && slots[i].device.get() == &device) {
      slots[i].mutex.lock();
      return &slots[i];
    }
  }
  return nullptr;
}

void SdkManager::resetSlot(DeviceSlot& slot) {
  if (slot.keypad) {
    std::shared_ptr<KeypadControl> control = std::move(slot.keypad);
    bool stopped;
    {
      std::unique_lock<std::mutex> hold(control->mutex);
      if (control->state == 0) control->state = 1;
      control->changed.notify_all();
      stopped = clock.waitUntil(hold, control->changed, clock.deadlineAfterMs(kThreadStopWaitMs),
                                [&] { return control->state == 2; });
    }
    // A thread still inside the user's callback ends on its own; slots live as long as the process.
    if (slot.keypadThread.joinable()) {
      if (stopped) {
        slot.keypadThread.join();
      } else {
        slot.keypadThread.detach();
      }
    }
  }
  if (slot.device) {
    slot.device->shutdownThreads(kThreadStopWaitMs);
    slot.device.reset();  // the destructor waits for both threads to end
  }
  slot.handle = -1;
  slot.captureMode = 0;
  slot.keypadCallback = nullptr;
  slot.captureCallback = nullptr;
  slot.captureDataCallback = nullptr;
  slot.waitState = 0;
  slot.resultImage.clear();
  slot.keyMask = 0;
  slot.autoSensitivity = 0;
  slot.rollDirection = 2;
  slot.rollOption = 0;
  slot.rollProfile = 2;
  slot.captureBeep = {1, 1, 2};
  slot.autoCalibration = true;
}

void SdkManager::startKeypadThread(DeviceSlot& slot) {
  // Running from the start, so that a reset that comes before the thread's first round still
  // waits for it.
  slot.keypad = std::make_shared<KeypadControl>();
  slot.keypadThread = std::thread(&SdkManager::keypadLoop, this, std::ref(slot), slot.keypad);
}

void SdkManager::keypadLoop(DeviceSlot& slot, std::shared_ptr<KeypadControl> control) {
  auto stopAsked = [&] {
    std::lock_guard<std::mutex> hold(control->mutex);
    return control->state == 1;
  };
  // Pauses, ending early when the stop is asked for.
  auto pause = [&](int64_t ms) {
    std::unique_lock<std::mutex> hold(control->mutex);
    clock.waitUntil(hold, control->changed, clock.deadlineAfterMs(ms), [&] { return control->state == 1; });
  };
  while (!stopAsked()) {
    std::unique_lock<std::recursive_mutex> slotHold(slot.mutex);
    if (stopAsked()) break;
    WX_KeypadCallback callback = slot.keypadCallback;
    if (callback == nullptr || !slot.device) {
      slotHold.unlock();
      pause(kKeyPauseMs);
      continue;
    }
    uint32_t raw = 0;
    int32_t read;
    {
      ThreadTransfersBound bound(clock.deadlineAfterMs(kKeyPollTransfersMs));
      read = readKeyStatus(*slot.device, raw);
    }
    if (read != kOk) {
      slotHold.unlock();
      pause(kKeyPauseMs);
      continue;
    }
    uint32_t keys = translateKeys(raw, slot.device->deviceType) & slot.keyMask;
    int32_t handle = slot.handle;
    slotHold.unlock();
    if (keys != 0) {
      callback(handle, keys);
      pause(kKeyPauseMs);
    } else {
      pause(kKeyPollMs);
    }
  }
  std::lock_guard<std::mutex> hold(control->mutex);
  control->state = 2;
  control->changed.notify_all();
}

}  // namespace wx_sdk
