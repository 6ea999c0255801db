// The capture-control exports: capture modes and image sizes, roll options, asynchronous capture
// with its completion dispatcher, the blocking and current-frame takes, calibration, contrast,
// post-processing, fake-finger detection level and the self test.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "scanner_sdk/DeviceCapability.h"
#include "scanner_sdk/FakeFinger.h"
#include "scanner_sdk/GreyBitmap.h"
#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/WX_SDK.h"

using namespace wx_sdk;

namespace {

constexpr int64_t kWaitStepMs = 10;
// The least time a blocking take's arming has for its bus transfers.
constexpr int64_t kArmingLeastMs = 3000;
constexpr int32_t kHighestContrast = 40;
constexpr int32_t kLowestNoiseLevel = 10, kHighestNoiseLevel = 200;
constexpr int32_t kHighestFinger = 13;
constexpr int32_t kLedOff = 0, kLedGreen = 1, kLedRed = 2, kLedBoth = 3;
constexpr std::initializer_list<uint32_t> kAllButType50 = {0, 1, 16, 17, 32, 48, 49};
constexpr std::initializer_list<uint32_t> kType50Only = {50};

// What a capture mode asks of the device: the frame kind, the finger code (the capture's mode
// index), the image size and, where it has one, the origin of its window in the finished image.
struct ModeSpec {
  int32_t frameKind = kFrameNone;
  int32_t fingerCode = 0;
  int32_t width = 0, height = 0;
  bool hasOrigin = false;
  int32_t x = 0, y = 0;
};

bool modeAccepted(uint32_t type, int32_t mode) {
  auto among = [mode](std::initializer_list<int32_t> modes) {
    for (int32_t m : modes) {
      if (m == mode) return true;
    }
    return false;
  };
  switch (type) {
    case 0:
    case 48:
      return among({0, 1, 2, 3, 4, 5, 18, 19, 32, 33, 48});
    case 1:
    case 49:
      return among({0, 2, 3, 4, 5, 18, 19, 32, 33});
    case 16:
      return among({0, 1, 2, 3, 32, 33, 48});
    case 17:
      return among({0, 2, 3, 32, 33});
    case 32:
      return among({0, 1, 2, 3, 4, 5, 6, 7, 18, 19, 32, 33, 48});
    case 50:
      return mode == 2;
    default:
      return false;
  }
}

// What an accepted mode other than 0 sets up.
ModeSpec modeSpec(uint32_t deviceType, int32_t mode) {
  int32_t type = static_cast<int32_t>(deviceType);
  auto cap = [type](int index) { return deviceCapability(type, index); };
  ModeSpec spec;
  switch (mode) {
    case 1:
      return {kFrameRoll, 0, cap(30), cap(31)};
    case 48:
      return {kFrameTallRoll, 0, cap(30), cap(31) + 50};
    case 2:
      return {kFramePreview, 1, cap(28), cap(29), true, cap(32), cap(33)};
    case 3:
      return {kFramePreview, 2, cap(26), cap(27), true, cap(34), cap(35)};
    case 4:
    case 5:
    case 18:
    case 19: {
      int32_t code = mode == 18 ? 9 : mode == 19 ? 3 : 4;
      if (deviceType == 32) return {kFramePreview, code, cap(24), cap(25), true, cap(36), cap(37)};
      return {kFramePreview, code, cap(22), cap(23), true, 0, 0};
    }
    case 6:
    case 7:
      return {kFramePreview, 8, cap(22), cap(23), true, 0, 0};
    case 32:
      return {kFrameSensor, 0, cap(0), cap(1)};
    case 33:
      return {kFrameHalfSensor, 0, cap(0), cap(1)};
    default:
      return spec;
  }
}

bool isSensorMode(int32_t mode) { return mode == 32 || mode == 33 || mode == 34; }

// The mode LED a mode lights (-1 none).
int32_t modeLed(int32_t mode) {
  if (mode == 1 || mode == 48) return 4;
  if (mode == 3 || mode == 19) return 3;
  if (mode == 4) return 1;
  if (mode == 5) return 2;
  return -1;
}

// Sends the mode to the device: its frame kind, then the image size and output window.
int32_t applyCaptureMode(DeviceSlot& slot, int32_t mode) {
  ScanDevice& device = *slot.device;
  if (mode == 0) {
    device.requestAbort();
    return WX_OK;
  }
  ModeSpec spec = modeSpec(device.deviceType, mode);
  int32_t result = device.setFrameKind(spec.frameKind, spec.fingerCode, true);
  if (result != kOk) return toPublicCode(result);
  int32_t type = static_cast<int32_t>(device.deviceType);
  result = spec.hasOrigin ? device.setOutputWindow(spec.x, spec.y, spec.width, spec.height)
                          : device.setOutputWindow(0, 0, deviceCapability(type, 22), deviceCapability(type, 23));
  if (result != kOk) return toPublicCode(result);
  slot.imageWidth = spec.width;
  slot.imageHeight = spec.height;
  return WX_OK;
}

// The steps before a capture starts: the sensor on, its check when asked, the mode applied again.
// A failure switches the sensor off again.
int32_t prepareCapture(DeviceSlot& slot) {
  ScanDevice& device = *slot.device;
  setSensor(device, true);
  int32_t result = WX_OK;
  if (slot.autoCalibration && !isSensorMode(slot.captureMode)) result = toPublicCode(device.checkCalibration());
  if (result == WX_OK) result = applyCaptureMode(slot, slot.captureMode);
  if (result != WX_OK) setSensor(device, false);
  return result;
}

bool usable(const uint8_t* pixels, int32_t width, int32_t height) {
  return pixels != nullptr && width >= 1 && height >= 1;
}

std::size_t pixelCount(int32_t width, int32_t height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// A new image object of the pixels; null when it cannot be allocated.
WX_Image* makeImage(const uint8_t* pixels, int32_t width, int32_t height) {
  auto* object = static_cast<WX_Image*>(std::malloc(sizeof(WX_Image) + pixelCount(width, height)));
  if (object == nullptr) return nullptr;
  object->width = width;
  object->height = height;
  object->bitsPerPixel = 8;
  writeGreyPalette(object->palette);
  object->pixels = reinterpret_cast<uint8_t*>(object + 1);
  std::memcpy(object->pixels, pixels, pixelCount(width, height));
  return object;
}

// A new buffer of the pixels; null when it cannot be allocated.
uint8_t* copyPixels(const uint8_t* pixels, int32_t width, int32_t height) {
  auto* copy = static_cast<uint8_t*>(std::malloc(pixelCount(width, height)));
  if (copy != nullptr) std::memcpy(copy, pixels, pixelCount(width, height));
  return copy;
}

// Keeps the result in the slot (its image copied; none when the copy cannot be made) and wakes a
// waiting take. The caller holds the slot lock.
void storeResult(DeviceSlot& slot, int32_t code, const uint8_t* pixels, int32_t width, int32_t height) {
  slot.resultCode = code;
  slot.resultWidth = slot.resultHeight = 0;
  slot.resultImage.clear();
  if (usable(pixels, width, height)) {
    try {
      slot.resultImage.assign(pixels, pixels + pixelCount(width, height));
      slot.resultWidth = width;
      slot.resultHeight = height;
    } catch (const std::bad_alloc&) {
      slot.resultImage.clear();
    }
  }
  slot.waitState = 2;
  slot.resultArrived.notify_all();
}

// The completion of a blocking take: the result is kept; no user callback.
void storeCompletion(ScanDevice& device, int32_t code, const uint8_t* pixels, int32_t width, int32_t height) {
  DeviceSlot* slot = SdkManager::instance().lockSlotOfDevice(device);
  if (slot == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(slot->mutex, std::adopt_lock);
  storeResult(*slot, code, pixels, width, height);
}

// The completion of an asynchronous capture: the result is kept, then handed to the image-object
// callback or, when there is none, to the data callback, each with a copy of its own.
void dispatchCompletion(ScanDevice& device, int32_t code, const uint8_t* pixels, int32_t width, int32_t height) {
  DeviceSlot* slot = SdkManager::instance().lockSlotOfDevice(device);
  if (slot == nullptr) return;
  std::unique_lock<std::recursive_mutex> hold(slot->mutex, std::adopt_lock);
  storeResult(*slot, code, pixels, width, height);
  int32_t handle = slot->handle;
  int32_t mapped = toPublicCode(code);
  bool image = usable(pixels, width, height);
  if (WX_CaptureCallback callback = slot->captureCallback) {
    WX_Image* object = image ? makeImage(pixels, width, height) : nullptr;
    hold.unlock();
    callback(handle, mapped, object);
  } else if (WX_CaptureDataCallback callback = slot->captureDataCallback) {
    uint8_t* copy = image ? copyPixels(pixels, width, height) : nullptr;
    hold.unlock();
    callback(handle, mapped, copy, copy != nullptr ? width : 0, copy != nullptr ? height : 0);
  }
}

// What a take hands over: an image object or a data buffer.
struct TakeOut {
  WX_Image** object = nullptr;
  uint8_t** data = nullptr;
  int32_t* width = nullptr;
  int32_t* height = nullptr;
};

bool validOut(const TakeOut& out) {
  return out.object != nullptr || (out.data != nullptr && out.width != nullptr && out.height != nullptr);
}

void clearOut(const TakeOut& out) {
  if (out.object != nullptr) *out.object = nullptr;
  if (out.data != nullptr) *out.data = nullptr;
  if (out.width != nullptr) *out.width = 0;
  if (out.height != nullptr) *out.height = 0;
}

// The kept result to the caller, with its mapped code. The caller holds the slot lock.
int32_t handOver(DeviceSlot& slot, const TakeOut& out) {
  int32_t code = toPublicCode(slot.resultCode);
  if (slot.resultImage.empty()) return code;
  const uint8_t* pixels = slot.resultImage.data();
  if (out.object != nullptr) {
    *out.object = makeImage(pixels, slot.resultWidth, slot.resultHeight);
    if (*out.object == nullptr) return WX_ERR_MEMORY;
  } else {
    *out.data = copyPixels(pixels, slot.resultWidth, slot.resultHeight);
    if (*out.data == nullptr) return WX_ERR_MEMORY;
    *out.width = slot.resultWidth;
    *out.height = slot.resultHeight;
  }
  slot.resultImage.clear();
  return code;
}

// The bounds of a blocking take, counted from its call: arming the scanner is part of the wait, and
// the device's bus transfers end by the time-out until the take has its result or gives up (the
// arming, whose sensor check reads a whole frame, may take kArmingLeastMs whatever the time-out).
struct TakeBounds {
  explicit TakeBounds(int32_t timeoutMs)
      : clock(SdkManager::instance().clock),
        timeoutMs(timeoutMs),
        capture(clock.deadlineAfterMs(timeoutMs)),
        transfers(std::max(capture, clock.deadlineAfterMs(kArmingLeastMs))) {}
  // A transfer that the time-out ended is the take's time-out.
  int32_t timedOut(int32_t code) const {
    bool cut = code == kWriteTimeout || code == kReadTimeout;
    return cut && clock.counter() >= transfers ? static_cast<int32_t>(WX_ERR_CAPTURE_TIMEOUT) : code;
  }

  const platform::DeviceClock& clock;
  int32_t timeoutMs;
  int64_t capture;    // the result is awaited until then
  int64_t transfers;  // the bus transfers end by then
};

// The slot of `handle` with its lock in `hold`, for an export that waits on the device: the
// manager lock is held only while the slot is found, so the completion path stays usable.
int32_t lockSlotOnly(int32_t handle, DeviceSlot*& slot, std::unique_lock<std::recursive_mutex>& hold) {
  SdkManager& manager = SdkManager::instance();
  std::lock_guard<std::recursive_mutex> managerHold(manager.mutex);
  int32_t result = manager.findSlot(handle, slot);
  if (result != WX_OK) return result;
  hold = std::unique_lock<std::recursive_mutex>(slot->mutex);
  return WX_OK;
}

// A blocking take: a new capture with automatic capture on, or (current) the frame the running
// capture has now. Only the slot lock is held while it waits, and not during the waits themselves.
int32_t take(int32_t handle, const TakeBounds& bounds, bool current, const TakeOut& out) {
  if (!validOut(out)) return WX_ERR_INVALID_PARAMETER;
  clearOut(out);
  DeviceSlot* slot = nullptr;
  std::unique_lock<std::recursive_mutex> hold;
  int32_t result = lockSlotOnly(handle, slot, hold);
  if (result != WX_OK) return result;
  ScanDevice& device = *slot->device;
  if (slot->captureMode == 0) return WX_ERR_CAPTURE_DISABLED;
  const platform::DeviceClock& clock = bounds.clock;
  const int32_t timeoutMs = bounds.timeoutMs;
  if (current) {
    std::lock_guard<std::recursive_mutex> deviceHold(device.deviceLock);
    if (device.captureState.acquisitionState == kAcquisitionIdle) return WX_ERR_CAPTURE_NOT_RUNNING;
  } else {
    if (device.captureRunning()) return WX_ERR_CAPTURE_RUNNING;
    if (isSensorMode(slot->captureMode)) return WX_ERR_CAPTURE_MODE;
  }
  device.setCallDeadline(bounds.transfers);
  if (current) {
    slot->waitState = 1;
    device.setImageCallback(dispatchCompletion);
    result = bounds.timedOut(device.captureNow(timeoutMs));
  } else {
    result = bounds.timedOut(prepareCapture(*slot));
    if (result != WX_OK) {
      device.setCallDeadline(0);
      return result;
    }
    slot->waitState = 1;
    device.setImageCallback(storeCompletion);
    result = device.startCapture(true, modeSpec(device.deviceType, slot->captureMode).fingerCode, slot->autoSensitivity,
                                 timeoutMs);
  }
  if (result != kOk) {
    device.setCallDeadline(0);
    slot->waitState = 0;
    return toPublicCode(result);
  }
  // Waits in steps until the result is there or the clock passed `deadline`, at least one step; the
  // slot lock is free during the steps, so the device may have been closed meanwhile.
  auto waitResult = [&](int64_t deadline) {
    bool waited = false;
    while (slot->device.get() == &device && slot->waitState == 1 && (!waited || clock.counter() <= deadline)) {
      slot->resultArrived.wait_for(hold, std::chrono::milliseconds(kWaitStepMs));
      waited = true;
    }
    return slot->device.get() == &device;
  };
  if (!waitResult(bounds.capture)) return WX_ERR_CAPTURE_ABORTED;
  // The capture's own bound from here on, for its end and wind-down.
  device.setCallDeadline(0);
  // A result that is there when the time is up is still handed over.
  if (slot->waitState != 2) {
    device.requestAbort();
    // The aborted capture's own result is kept but handed to nobody; once it is there the next
    // capture can start.
    if (waitResult(clock.deadlineAfterMs(kThreadParkWaitMs))) slot->waitState = 0;
    return WX_ERR_CAPTURE_TIMEOUT;
  }
  slot->waitState = 0;
  return handOver(*slot, out);
}

// The LED frame of the Ex takes around the plain take, within the take's bounds: the LEDs before it
// share its time, those after it have what is left of it, or else the second a capture has past
// its end to wind down.
template <class Take>
int32_t takeWithLeds(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds, Take plain) {
  if (finger < 0 || finger > kHighestFinger) return WX_ERR_INVALID_PARAMETER;
  const TakeBounds bounds(timeoutMs);
  if (useLeds != 0) {
    ThreadTransfersBound bound(bounds.transfers);
    int32_t result = bounds.timedOut(WX_SetFingerLED(handle, 0, kLedOff));
    if (result != WX_OK) return result;
    WX_SetFingerLED(handle, finger, kLedBoth);
  }
  int32_t result = plain(bounds);
  if (useLeds != 0) {
    ThreadTransfersBound bound(std::max(bounds.transfers, bounds.clock.deadlineAfterMs(kWindDownMs)));
    WX_SetFingerLED(handle, finger, kLedOff);
    WX_SetFingerLED(handle, finger, result == WX_OK ? kLedGreen : kLedRed);
  }
  return result;
}

// A setter of the capture state, refused while a capture runs.
template <class Change>
int32_t changeCaptureState(int32_t handle, Change change) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    ScanDevice& device = *slot.device;
    if (device.captureRunning()) return static_cast<int32_t>(WX_ERR_CAPTURE_RUNNING);
    std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
    return change(device.captureState);
  });
}

// A getter of the capture state.
template <class Read>
int32_t readCaptureState(int32_t handle, bool valid, Read read) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    if (!valid) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> hold(slot.device->deviceLock);
    read(slot.device->captureState);
    return static_cast<int32_t>(WX_OK);
  });
}

}  // namespace

extern "C" {

int32_t WX_SetCaptureMode(int32_t handle, int32_t mode, int32_t sensitivity, uint8_t setLeds) {
  int32_t result = withDevice(handle, {}, [&](DeviceSlot& slot) {
    if (slot.device->captureRunning()) return static_cast<int32_t>(WX_ERR_CAPTURE_RUNNING);
    if (!modeAccepted(slot.device->deviceType, mode)) return static_cast<int32_t>(WX_ERR_CAPTURE_MODE);
    if (sensitivity < 0 || sensitivity > 3) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    int32_t applied = applyCaptureMode(slot, mode);
    if (applied != WX_OK) return applied;
    slot.captureMode = mode;
    slot.autoSensitivity = sensitivity;
    return static_cast<int32_t>(WX_OK);
  });
  if (result == WX_OK && setLeds != 0) {
    // Types without these LEDs refuse; that does not matter here.
    WX_SetModeLED(handle, 0, 0);
    WX_SetFingerLED(handle, 0, kLedOff);
    if (modeLed(mode) >= 0) WX_SetModeLED(handle, modeLed(mode), 1);
  }
  return result;
}

int32_t WX_GetCaptureMode(int32_t handle, int32_t* mode, int32_t* sensitivity) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    if (mode == nullptr || sensitivity == nullptr) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    *mode = slot.captureMode;
    *sensitivity = slot.autoSensitivity;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetImageSize(int32_t handle, int32_t* width, int32_t* height) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    if (width == nullptr || height == nullptr) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    if (slot.captureMode == 0) return static_cast<int32_t>(WX_ERR_CAPTURE_DISABLED);
    *width = slot.imageWidth;
    *height = slot.imageHeight;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_SetRollFingerOption(int32_t handle, int32_t direction, int32_t option, int32_t profile) {
  return withDevice(handle, kAllButType50, [&](DeviceSlot& slot) {
    if (direction < 0 || direction > 3 || profile < 1 || profile > 3) {
      return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    }
    slot.rollDirection = direction;
    slot.rollOption = option;
    slot.rollProfile = profile;
    slot.device->setRollOptions(direction, profile);
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetRollFingerOption(int32_t handle, int32_t* direction, int32_t* option, int32_t* profile) {
  return withDevice(handle, kAllButType50, [&](DeviceSlot& slot) {
    if (direction == nullptr || option == nullptr || profile == nullptr) {
      return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    }
    *direction = slot.rollDirection;
    *option = slot.rollOption;
    *profile = slot.rollProfile;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_StartCapture(int32_t handle, uint8_t autoCapture, int32_t timeoutMs) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    ScanDevice& device = *slot.device;
    if (slot.captureMode == 0) return static_cast<int32_t>(WX_ERR_CAPTURE_DISABLED);
    if (device.captureRunning()) return static_cast<int32_t>(WX_ERR_CAPTURE_RUNNING);
    if (autoCapture != 0 && isSensorMode(slot.captureMode)) return static_cast<int32_t>(WX_ERR_CAPTURE_MODE);
    int32_t result = prepareCapture(slot);
    if (result != WX_OK) return result;
    device.setImageCallback(dispatchCompletion);
    return toPublicCode(device.startCapture(autoCapture != 0, modeSpec(device.deviceType, slot.captureMode).fingerCode,
                                            slot.autoSensitivity, timeoutMs));
  });
}

int32_t WX_AbortCapture(int32_t handle) {
  DeviceSlot* slot = nullptr;
  std::unique_lock<std::recursive_mutex> hold;
  int32_t result = lockSlotOnly(handle, slot, hold);
  if (result != WX_OK) return result;
  ScanDevice& device = *slot->device;
  device.requestAbort();
  // A callback of the capture returns before its capture can end.
  if (device.onProcessingThread()) return WX_OK;
  // Returns once the device is idle, so that the caller may close it or start the next capture at
  // once. The completion takes the slot lock, which is free during the steps; a device closed
  // meanwhile is idle too.
  const platform::DeviceClock& clock = SdkManager::instance().clock;
  const int64_t deadline = clock.deadlineAfterMs(device.endingCaptureWaitMs());
  while (slot->device.get() == &device && !device.captureIdle() && clock.counter() <= deadline) {
    slot->resultArrived.wait_for(hold, std::chrono::milliseconds(kWaitStepMs));
  }
  return WX_OK;
}

int32_t WX_RegisterCaptureCallback(int32_t handle, WX_CaptureCallback callback) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    slot.captureCallback = callback;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_RegisterCaptureDataCallback(int32_t handle, WX_CaptureDataCallback callback) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    slot.captureDataCallback = callback;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_RegisterPreviewCallback(int32_t handle, WX_PreviewCallback callback) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    slot.device->setPreviewCallback(callback);
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_TakeImage(int32_t handle, int32_t timeoutMs, WX_Image** image) {
  return take(handle, TakeBounds(timeoutMs), false, {image, nullptr, nullptr, nullptr});
}

int32_t WX_TakeImageData(int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width, int32_t* height) {
  return take(handle, TakeBounds(timeoutMs), false, {nullptr, image, width, height});
}

int32_t WX_TakeCurrentImage(int32_t handle, int32_t timeoutMs, WX_Image** image) {
  return take(handle, TakeBounds(timeoutMs), true, {image, nullptr, nullptr, nullptr});
}

int32_t WX_TakeCurrentImageData(int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width, int32_t* height) {
  return take(handle, TakeBounds(timeoutMs), true, {nullptr, image, width, height});
}

int32_t WX_TakeImageEx(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds, WX_Image** image) {
  return takeWithLeds(handle, timeoutMs, finger, useLeds, [&](const TakeBounds& bounds) {
    return take(handle, bounds, false, {image, nullptr, nullptr, nullptr});
  });
}

int32_t WX_TakeImageDataEx(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds, uint8_t** image,
                           int32_t* width, int32_t* height) {
  return takeWithLeds(handle, timeoutMs, finger, useLeds, [&](const TakeBounds& bounds) {
    return take(handle, bounds, false, {nullptr, image, width, height});
  });
}

int32_t WX_TakeCurrentImageEx(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds, WX_Image** image) {
  return takeWithLeds(handle, timeoutMs, finger, useLeds, [&](const TakeBounds& bounds) {
    return take(handle, bounds, true, {image, nullptr, nullptr, nullptr});
  });
}

int32_t WX_TakeCurrentImageDataEx(int32_t handle, int32_t timeoutMs, int32_t finger, uint8_t useLeds, uint8_t** image,
                                  int32_t* width, int32_t* height) {
  return takeWithLeds(handle, timeoutMs, finger, useLeds, [&](const TakeBounds& bounds) {
    return take(handle, bounds, true, {nullptr, image, width, height});
  });
}

int32_t WX_Calibrate(int32_t handle) {
  return withDevice(handle, {}, [](DeviceSlot& slot) {
    ScanDevice& device = *slot.device;
    if (device.captureRunning()) return static_cast<int32_t>(WX_ERR_CAPTURE_RUNNING);
    bool previewShown = device.previewShowing();
    if (previewShown) device.stopViewWindow();
    setSensor(device, true);
    int32_t result = device.calibrate();
    setSensor(device, false);
    applyCaptureMode(slot, slot.captureMode);
    const auto& r = slot.viewRect;
    if (previewShown) device.startPreview(slot.viewParent, r[0], r[1], r[2], r[3]);
    return toPublicCode(result);
  });
}

int32_t WX_SetAutomaticCalibrate(int32_t handle, uint8_t on) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    if (slot.device->captureRunning()) return static_cast<int32_t>(WX_ERR_CAPTURE_RUNNING);
    slot.autoCalibration = on != 0;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetAutomaticCalibrate(int32_t handle, uint8_t* on) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    if (on == nullptr) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    *on = slot.autoCalibration ? 1 : 0;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_SetAutomaticContrast(int32_t handle, uint8_t on) {
  // The device's switch first, under the slot lock alone, then the capture setting.
  if (DeviceSlot* slot = SdkManager::instance().lockSlotByHandle(handle, true)) {
    std::lock_guard<std::recursive_mutex> hold(slot->mutex, std::adopt_lock);
    slot->device->setAutomaticContrast(on != 0);
  }
  return changeCaptureState(handle, [&](CaptureState& state) {
    state.autoContrast = on != 0;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetAutomaticContrast(int32_t handle, uint8_t* on) {
  return readCaptureState(handle, on != nullptr, [&](const CaptureState& state) { *on = state.autoContrast; });
}

int32_t WX_SetManualContrast(int32_t handle, int32_t level) {
  return changeCaptureState(handle, [&](CaptureState& state) {
    // A level outside the range is refused rather than quietly stored as 0.
    if (level < 0 || level > kHighestContrast) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    state.contrastLevel = level;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetManualContrast(int32_t handle, int32_t* level) {
  return readCaptureState(handle, level != nullptr, [&](const CaptureState& state) { *level = state.contrastLevel; });
}

int32_t WX_SetAdvancedContrastEnhancement(int32_t handle, uint8_t on) {
  return changeCaptureState(handle, [&](CaptureState& state) {
    state.advancedContrast = on != 0;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetAdvancedContrastEnhancement(int32_t handle, uint8_t* on) {
  return readCaptureState(handle, on != nullptr, [&](const CaptureState& state) { *on = state.advancedContrast; });
}

int32_t WX_SetPostProcessing(int32_t handle, uint8_t contrastEnhancement, uint8_t noiseReduction) {
  return changeCaptureState(handle, [&](CaptureState& state) {
    state.contrastEnhancement = contrastEnhancement != 0;
    state.noiseReduction = noiseReduction != 0;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetPostProcessing(int32_t handle, uint8_t* contrastEnhancement, uint8_t* noiseReduction) {
  return readCaptureState(handle, contrastEnhancement != nullptr && noiseReduction != nullptr,
                          [&](const CaptureState& state) {
                            *contrastEnhancement = state.contrastEnhancement;
                            *noiseReduction = state.noiseReduction;
                          });
}

int32_t WX_SetPostProcessingEx(int32_t handle, uint8_t contrastEnhancement, uint8_t noiseReduction, int32_t level) {
  return changeCaptureState(handle, [&](CaptureState& state) {
    if (level < kLowestNoiseLevel || level > kHighestNoiseLevel) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    state.contrastEnhancement = contrastEnhancement != 0;
    state.noiseReduction = noiseReduction != 0;
    state.noiseReductionLevel = level;
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetPostProcessingEx(int32_t handle, uint8_t* contrastEnhancement, uint8_t* noiseReduction, int32_t* level) {
  return readCaptureState(handle, contrastEnhancement != nullptr && noiseReduction != nullptr && level != nullptr,
                          [&](const CaptureState& state) {
                            *contrastEnhancement = state.contrastEnhancement;
                            *noiseReduction = state.noiseReduction;
                            *level = state.noiseReductionLevel;
                          });
}

int32_t WX_SetLFDLevel(int32_t handle, int32_t level) {
  return withDevice(handle, kType50Only, [&](DeviceSlot& slot) {
    if (!isLfdLevel(level)) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> hold(slot.device->deviceLock);
    slot.device->lfdLevel = static_cast<uint32_t>(level);
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_GetLFDLevel(int32_t handle, int32_t* level) {
  return withDevice(handle, kType50Only, [&](DeviceSlot& slot) {
    if (level == nullptr) return static_cast<int32_t>(WX_ERR_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> hold(slot.device->deviceLock);
    *level = static_cast<int32_t>(slot.device->lfdLevel);
    return static_cast<int32_t>(WX_OK);
  });
}

int32_t WX_SelfTest(int32_t handle, int32_t kind) {
  if (kind < 1 || kind > 2) return WX_ERR_INVALID_PARAMETER;
  return withDevice(handle, kAllButType50, [&](DeviceSlot& slot) {
    ScanDevice& device = *slot.device;
    if (device.captureRunning()) return static_cast<int32_t>(WX_ERR_CAPTURE_RUNNING);
    setSensor(device, true);
    int32_t result = device.selfTest(kind);
    setSensor(device, false);
    applyCaptureMode(slot, slot.captureMode);
    return toPublicCode(result);
  });
}

}  // extern "C"
