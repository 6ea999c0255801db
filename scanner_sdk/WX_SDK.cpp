// The frame exports: enumeration, opening and closing of devices, device and SDK information,
// firmware, code texts, image release and bitmaps.

#include "scanner_sdk/WX_SDK.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "platform/PrivateFile.h"
#include "scanner_sdk/GreyBitmap.h"
#include "scanner_sdk/OverlayList.h"
#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/SdkManager.h"

using namespace wx_sdk;

namespace {

constexpr std::size_t kTextField = 16;
constexpr uint32_t kType50 = 50;
constexpr std::size_t kHardwareText50 = 27, kHardwareText50Length = 4;
constexpr std::size_t kHardwareText = 64, kHardwareTextLength = 15;

void putText(char* field, const char* text) { std::snprintf(field, kTextField, "%s", text); }

const char* modelName(int32_t type) {
  switch (type) {
    case 0:
      return "Velloq-T0";
    case 1:
      return "Velloq-T1";
    case 16:
      return "Velloq-T16";
    case 17:
      return "Velloq-T17";
    case 32:
      return "Velloq-T32";
    case 48:
      return "Velloq-T48";
    case 49:
      return "Velloq-T49";
    case 50:
      return "Velloq-T50";
    default:
      return "Unknown Device";
  }
}

bool hasModeLeds(uint32_t type) { return type == 0 || type == 1 || type == 48 || type == 49; }

// The settings that lie in their range go to the slot and the device; the others leave them be.
void applySettings(const SdkSettings& s, DeviceSlot& slot) {
  auto within = [](int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; };
  if (within(s.rollDirection, 0, 3)) slot.rollDirection = s.rollDirection;
  if (within(s.rollProfile, 1, 3)) slot.rollProfile = s.rollProfile;
  if (within(s.autoCalibration, 0, 1)) slot.autoCalibration = s.autoCalibration == 1;
  if (within(s.autoSensitivity, 0, 3)) slot.autoSensitivity = s.autoSensitivity;
  ScanDevice& device = *slot.device;
  std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
  CaptureState& state = device.captureState;
  if (within(s.autoContrast, 0, 1)) state.autoContrast = s.autoContrast == 1;
  if (within(s.contrastLevel, 0, 40)) state.contrastLevel = s.contrastLevel;
  if (within(s.advancedContrastEnhancement, 0, 1)) state.advancedContrast = s.advancedContrastEnhancement == 1;
  if (within(s.contrastEnhancement, 0, 1)) state.contrastEnhancement = s.contrastEnhancement == 1;
  if (within(s.noiseReduction, 0, 1)) state.noiseReduction = s.noiseReduction == 1;
  if (within(s.noiseReductionLevel, 10, 200)) state.noiseReductionLevel = s.noiseReductionLevel;
  state.decisionOption = 0;
}

}  // namespace

extern "C" {

int32_t WX_InitSDK(int32_t, int32_t, int32_t* count) {
  if (count == nullptr) return WX_ERR_INVALID_PARAMETER;
  SdkManager& manager = SdkManager::instance();
  std::lock_guard<std::recursive_mutex> hold(manager.mutex);
  if (manager.openCount >= 1) return WX_ERR_ALREADY_INITIALIZED;
  int32_t found = 0;
  int32_t result = manager.transport.countDevices(kUsbInterface, found);
  *count = found;
  if (result != kOk) return toPublicCode(result);
  // The manager has 15 slots: more scanners are refused rather than written past the table.
  if (found > kSlotCount) return WX_ERR_NOT_SUPPORTED;
  for (int32_t i = 0; i < found; ++i) {
    if (!manager.devicePath[i]) {
      manager.devicePath[i].reset(new (std::nothrow) char[kDevicePathSize]());
      if (!manager.devicePath[i]) return WX_ERR_MEMORY;
    }
    result = manager.transport.getDevicePath(kUsbInterface, i, manager.devicePath[i].get(), kDevicePathSize);
    if (result != kOk) return toPublicCode(result);
    manager.slots[i].handle = -1;
  }
  manager.deviceCount = found;
  manager.initialised = true;
  return WX_OK;
}

int32_t WX_InitDevice(int32_t index, int32_t* handle) {
  if (handle == nullptr) return WX_ERR_INVALID_PARAMETER;
  SdkManager& manager = SdkManager::instance();
  std::lock_guard<std::recursive_mutex> hold(manager.mutex);
  if (!manager.initialised) return WX_ERR_NOT_INITIALIZED;
  // After WX_ExitAllDevices the paths are gone until the next enumeration.
  if (index < 0 || index >= manager.deviceCount || !manager.devicePath[index]) return WX_ERR_INVALID_INDEX;
  DeviceSlot& slot = manager.slots[index];
  std::lock_guard<std::recursive_mutex> slotHold(slot.mutex);
  if (slot.handle != -1) return WX_ERR_DEVICE_ALREADY_INITIALIZED;
  std::string path = manager.devicePath[index].get();
  int32_t type = deviceTypeOfPath(path);
  if (type < 0) return WX_ERR_UNSUPPORTED_DEVICE;
  std::unique_ptr<ScanDevice> device;
  try {
    device = std::make_unique<ScanDevice>(static_cast<uint32_t>(type), path, manager.clock, manager.transport);
  } catch (const std::exception&) {
    return WX_ERR_MEMORY;
  }
  if (!device->openDevice()) {
    device->shutdownThreads(kThreadStopWaitMs);
    return WX_ERR_OPEN_USB;
  }
  slot.device = std::move(device);
  if (type < 50) manager.startKeypadThread(slot);
  slot.handle = ++manager.lastHandle;
  *handle = slot.handle;
  if (hasModeLeds(static_cast<uint32_t>(type))) {
    WX_SetModeLED(slot.handle, 0, 0);
    WX_SetFingerLED(slot.handle, 0, 0);
  }
  slot.device->callbackHandle = static_cast<uint32_t>(slot.handle);
  ++manager.openCount;
  manager.settings = readSettings(settingsFilePath());
  applySettings(manager.settings, slot);
  manager.segRotation = manager.settings.segRotation;
  // The fake-finger detection level; only type 50 takes it, and only a level of its table.
  WX_SetLFDLevel(slot.handle, manager.settings.lfdLevel);
  return WX_OK;
}

int32_t WX_ExitDevice(int32_t handle) {
  // The device's overlays go first, hidden where shown, before the manager lock is taken.
  OverlayList::instance().removeAll(handle);
  // The LEDs go off first; their results do not matter (types without them refuse).
  WX_SetModeLED(handle, 0, 0);
  WX_SetModeLED(handle, 5, 0);
  WX_SetFingerLED(handle, 0, 0);
  SdkManager& manager = SdkManager::instance();
  std::lock_guard<std::recursive_mutex> hold(manager.mutex);
  DeviceSlot* slot = nullptr;
  int32_t result = manager.findSlot(handle, slot);
  if (result != WX_OK) return result;
  if (slot->device->captureRunning()) return WX_ERR_CAPTURE_RUNNING;
  {
    std::lock_guard<std::recursive_mutex> slotHold(slot->mutex);
    manager.resetSlot(*slot);
  }
  --manager.openCount;
  return WX_OK;
}

int32_t WX_ExitAllDevices() {
  SdkManager& manager = SdkManager::instance();
  // A capture or preview callback cannot close its own device (as WX_ExitDevice refuses it, for a
  // capture runs there), so it closes none: nothing is done.
  {
    std::lock_guard<std::recursive_mutex> hold(manager.mutex);
    for (int32_t i = 0; i < manager.deviceCount; ++i) {
      const DeviceSlot& slot = manager.slots[i];
      if (slot.handle != -1 && slot.device && slot.device->onProcessingThread()) return WX_ERR_CAPTURE_RUNNING;
    }
  }
  OverlayList::instance().clear();
  std::lock_guard<std::recursive_mutex> hold(manager.mutex);
  for (int32_t i = 0; i < manager.deviceCount; ++i) {
    DeviceSlot& slot = manager.slots[i];
    if (slot.handle != -1) {
      std::lock_guard<std::recursive_mutex> slotHold(slot.mutex);
      manager.resetSlot(slot);
    }
    manager.devicePath[i].reset();
  }
  manager.openCount = 0;
  return WX_OK;
}

int32_t WX_GetDeviceInfo(int32_t handle, WX_DeviceInfo* info) {
  if (info == nullptr) return WX_ERR_INVALID_PARAMETER;
  DeviceSlot* slot = SdkManager::instance().lockSlotByHandle(handle, true);
  if (slot == nullptr) return WX_ERR_INVALID_HANDLE;
  std::lock_guard<std::recursive_mutex> slotHold(slot->mutex, std::adopt_lock);
  ScanDevice& device = *slot->device;
  std::memset(info, 0, sizeof *info);
  info->deviceType = static_cast<int32_t>(device.deviceType);
  putText(info->modelName, modelName(info->deviceType));
  std::snprintf(info->serialNumber, kTextField, "%u", device.modelData.serialNumber);
  int32_t result;
  if (device.deviceType == kType50) {
    std::vector<uint8_t> record(kDeviceInfo50Bytes);
    result = readDeviceInfo50(device, record);
    if (result == kOk) {
      std::snprintf(info->hardwareVersion, kTextField, "%.*s", static_cast<int>(kHardwareText50Length),
                    reinterpret_cast<const char*>(record.data() + kHardwareText50));
    }
  } else {
    std::vector<uint8_t> record(kInfoBlockBytes);
    result = readInfoBlock(device, record);
    if (result == kOk) {
      std::snprintf(info->hardwareVersion, kTextField, "%.*s", static_cast<int>(kHardwareTextLength),
                    reinterpret_cast<const char*>(record.data() + kHardwareText));
    }
  }
  if (result != kOk) putText(info->hardwareVersion, "Unknown");
  std::snprintf(info->firmwareVersion, kTextField, "%02d.%02d", device.modelData.hardwareMajor,
                device.modelData.hardwareMinor);
  return toPublicCode(result);
}

int32_t WX_UpgradeFirmware(int32_t handle, uint8_t* data, int32_t length) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    if (data == nullptr || length < 1) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    return toPublicCode(writeFirmware(*slot.device, std::span<const uint8_t>(data, static_cast<std::size_t>(length))));
  });
}

int32_t WX_GetSDKInfo(WX_SDKInfo* info) {
  if (info == nullptr) return WX_ERR_INVALID_PARAMETER;
  std::memset(info, 0, sizeof *info);
  putText(info->name, "Velloq SDK");
  putText(info->version, "V1.6B");
  // The compiler's date, "Mmm dd yyyy".
  static constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* built = __DATE__;
  const auto month = static_cast<unsigned>((std::strstr(kMonths, std::string(built, 3).c_str()) - kMonths) / 3) + 1;
  // Kept to their widths, so the eight digits always fit.
  const auto year = static_cast<unsigned>(std::atoi(built + 7)) % 10000;
  const auto day = static_cast<unsigned>(std::atoi(built + 4)) % 100;
  std::snprintf(info->buildDate, kTextField, "%4u%02u%02u", year, month % 100, day);
  return WX_OK;
}

int32_t WX_GetErrString(int32_t code, char* text, int32_t size) {
  if (text == nullptr || size < 1) return WX_ERR_INVALID_PARAMETER;
  const char* known = publicCodeText(code);
  if (known != nullptr) {
    std::snprintf(text, static_cast<std::size_t>(size), "%s", known);
  } else {
    std::snprintf(text, static_cast<std::size_t>(size), "Unknown error: %d", code);
  }
  return WX_OK;
}

void WX_FreeImageData(void* data) { std::free(data); }

int32_t WX_SaveBitmapMem(const uint8_t* image, int32_t width, int32_t height, uint8_t* out, int32_t size) {
  std::size_t needed = bitmapFileSize(width, height);
  if (image == nullptr || out == nullptr || needed == 0 || size < 0 || static_cast<std::size_t>(size) < needed) {
    return WX_ERR_INVALID_PARAMETER;
  }
  writeGreyBitmap(image, width, height, std::span<uint8_t>(out, needed));
  return WX_OK;
}

int32_t WX_SaveBitmap(const uint8_t* image, int32_t width, int32_t height, const char* fileName) {
  std::size_t needed = bitmapFileSize(width, height);
  if (image == nullptr || fileName == nullptr || *fileName == '\0' || needed == 0) return WX_ERR_INVALID_PARAMETER;
  std::vector<uint8_t> file;
  try {
    file.resize(needed);
  } catch (const std::bad_alloc&) {
    return WX_ERR_MEMORY;
  }
  writeGreyBitmap(image, width, height, file);
  // A fingerprint image: private to the user, never written through a symbolic link.
  std::filesystem::path target(fileName);
  std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  // The file goes into a folder that exists: none is made for it, as opening the file would not.
  std::error_code folderError;
  if (!std::filesystem::is_directory(dir, folderError)) return WX_ERR_WRITE_BITMAP;
  std::string written, error;
  if (!platform::WritePrivateFile(dir, target.stem().string(), target.extension().string(), file,
                                  platform::ExistingFile::Replace, written, error)) {
    return WX_ERR_WRITE_BITMAP;
  }
  return WX_OK;
}

}  // extern "C"
