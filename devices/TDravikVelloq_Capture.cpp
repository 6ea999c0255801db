// TDravikVelloq: the capture methods, forced and aborted captures, the results and exports, and
// the SDK's capture-data, preview and keypad callbacks.
#include <QWidget>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "devices/DisplayShims.h"
#include "devices/DravikVelloqProcess.h"
#include "devices/TImageManipulation.h"
#include "platform/ProcessMessages.h"
#include "platform/TTimer.h"
#include "platform/WaitRounds.h"

namespace devices {

namespace {

using dravik_velloq::Shared;

// A ceiling only: the callbacks wake the wait when they hand something over.
constexpr std::chrono::milliseconds kWaitCeiling{100};
// How long a capture aborted after the wait's time-out may take to report.
constexpr int64_t kAbortGraceMs = 5000;
constexpr std::int32_t kTakeMs = 5000;
constexpr std::uint32_t kTakeSettleRounds = 200;  // of 10 ms before a blocking take
constexpr std::uint32_t kForceKey = 32;
constexpr std::uint32_t kAbortKey = 64;

// Guidance bounds of a one-finger segment on the 500 x 500 preview.
constexpr int kMinPressedWidth = 200, kMinPressedHeight = 280;
constexpr int kCentreLow = 150, kCentreHigh = 350;

constexpr const char* kPlaceFinger = "Place finger";
constexpr const char* kRemoveFinger = "Remove finger";

// The slap type of the SDK's segmentation for a capture type.
std::int32_t SlapTypeOf(enumCaptureType type) {
  switch (type) {
    case ctTwoFingers:
      return 5;
    case ctLeftFour:
      return 1;
    case ctRightFour:
      return 2;
    case ctTwoThumbs:
      return 4;  // both thumbs: as one finger the slap is refused
    default:
      return 6;
  }
}

// Wakes the main thread's wait when it next looks at its messages.
void WakeWaiter() {
  OnMainThread([] {});
}

}  // namespace

struct TDravikVelloq::CapturePlan {
  std::int32_t option;  // of the capture mode
  WX_CaptureDataCallback callback;
  std::optional<bool> contrast;  // the advanced contrast enhancement, when set
  enum Keypad { kNoKeypad, kKeypadWithButtons, kKeypadAlways } keypad;
  bool singleFingerModel;  // the preview guidance instead of the keypad
  int viewWindowTries;
};

namespace dravik_velloq {

const char* Guidance(std::int32_t x1, std::int32_t y1, std::int32_t width, std::int32_t height, int& counter) {
  if (width < kMinPressedWidth && height < kMinPressedHeight) {
    counter = 0;
    return "Press harder.";
  }
  const std::int32_t cx = x1 + width / 2;
  const std::int32_t cy = y1 + height / 2;
  const char* text = nullptr;
  if (cx < kCentreLow) {
    text = "Move left.";
  } else if (cx > kCentreHigh) {
    text = "Move right.";
  } else if (cy < kCentreLow) {
    text = "Move down.";
  } else if (cy > kCentreHigh) {
    text = "Move up.";
  }
  if (text != nullptr) {
    counter = 0;
    return text;
  }
  ++counter;
  return "Acquiring finger.";
}

// The component's side of the callbacks.
struct CallbackAccess {
  static int Store(TDravikVelloq& component, std::int32_t handle, const std::uint8_t* image, int width, int height,
                   bool verification) {
    return component.StoreCapture(handle, image, width, height, verification);
  }
};

namespace {

// What both capture-data callbacks do; the log lines only for the enrolment capture.
void CaptureData(std::int32_t handle, std::int32_t code, std::uint8_t* image, std::int32_t width, std::int32_t height,
                 bool verification) {
  Process& process = Shared();
  auto log = [verification](const std::string& line) {
    if (!verification) TDravikVelloq::LogIt(line);
  };
  try {
    process.lastCaptureCode = code;
    TDravikVelloq* receiver = process.receiver;
    if (code != 0) {
      log("1 " + std::to_string(code));
    } else if (receiver != nullptr) {
      const int r = CallbackAccess::Store(*receiver, handle, image, width, height, verification);
      if (r != 0) process.lastCaptureCode = r;
    }
  } catch (...) {
    // The image may be half kept: the capture must not read as a success.
    SetLastText(ExceptionText(std::current_exception()));
    process.ownCode = true;
    process.lastCaptureCode = kVelloqException;
  }
  try {
    log("6 Freeing image data");
  } catch (...) {
  }
  if (process.library != nullptr) process.entries.FreeImageData(image);
  process.captureRunning.store(false, std::memory_order_release);
  WakeWaiter();
}

}  // namespace

void VelloqCaptureDataCallback(std::int32_t handle, std::int32_t code, std::uint8_t* image, std::int32_t width,
                               std::int32_t height) {
  CaptureData(handle, code, image, width, height, false);
}

void VelloqVerificationCaptureDataCallback(std::int32_t handle, std::int32_t code, std::uint8_t* image,
                                           std::int32_t width, std::int32_t height) {
  CaptureData(handle, code, image, width, height, true);
}

void VelloqPreviewCallback(std::int32_t, std::int32_t, std::uint8_t* frame, std::int32_t width, std::int32_t height) {
  Process& process = Shared();
  try {
    TDravikVelloq* receiver = process.receiver;
    if (receiver != nullptr) {
      SegmentOutputs found(process.entries);
      const std::int32_t r = process.entries.Segment(frame, width, height, 6, &found.count, &found.records,
                                                     &found.images, &found.widths, &found.heights);
      if (r >= 0 && found.complete()) {
        int counter = process.guidanceCounter;
        const char* text =
            Guidance(found.records[0].topLeftX, found.records[0].topLeftY, found.widths[0], found.heights[0], counter);
        process.guidanceCounter = counter;
        if (counter > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        receiver->DoCallBackAcMsg(text);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  } catch (...) {
  }
  process.entries.FreeImageData(frame);
}

void VelloqKeypadCallback(std::int32_t handle, std::uint32_t keys) {
  TDravikVelloq* receiver = Shared().receiver;
  if (receiver == nullptr) return;
  if (keys == kForceKey) {
    receiver->ForceCapture();
  } else if (keys == kAbortKey) {
    receiver->AbortCapture(handle);
  }
}

}  // namespace dravik_velloq

// --- capture methods

int TDravikVelloq::PrepareCapture(std::int32_t handle, enumCaptureType type, const CapturePlan& plan) {
  const dravik_velloq::Entries& sdk = Shared().entries;
  if (int r = sdk.SetCaptureMode(handle, type, plan.option, 1)) return SdkFailure(r, kVelloqStartCaptureFailed);
  if (plan.callback != nullptr) {
    if (int r = sdk.RegisterCaptureDataCallback(handle, plan.callback)) {
      return SdkFailure(r, kVelloqStartCaptureFailed);
    }
  }
  if (plan.contrast) {
    if (int r = sdk.SetAdvancedContrastEnhancement(handle, *plan.contrast ? 1 : 0)) {
      return SdkFailure(r, kVelloqCalibrateFailed);
    }
  }
  if (plan.singleFingerModel) {
    if (int r = sdk.RegisterPreviewCallback(handle, dravik_velloq::VelloqPreviewCallback)) {
      return SdkFailure(r, kVelloqStartCaptureFailed);
    }
  } else if (plan.keypad == CapturePlan::kKeypadAlways ||
             (plan.keypad == CapturePlan::kKeypadWithButtons && forceCaptureButtons_)) {
    Shared().guidanceCounter = 0;
    // On the scanner being captured, whose keys the operator presses.
    if (int r = sdk.RegisterKeypadCallback(handle, dravik_velloq::VelloqKeypadCallback)) {
      return SdkFailure(r, kVelloqStartCaptureFailed);
    }
  }
  if (int r = ShowPreview(handle, plan.viewWindowTries)) return SdkFailure(r, kVelloqStartCaptureFailed);
  Shared().slapType = SlapTypeOf(type);
  Shared().ownCode = false;
  return kVelloqOk;
}

int TDravikVelloq::ShowPreview(std::int32_t handle, int tries) {
  QWidget* panel = liveDisplayPanel_;
  if (panel == nullptr || tries == 0) return 0;
  platform::ProcessMessages();
  int r = 0;
  for (int i = 0; i < tries; ++i) {
    r = Shared().entries.SetViewWindow(handle, PanelWindowId(panel), 0, 0, panel->width(), panel->height(), 1);
    platform::ProcessMessages();
  }
  return r;
}

int TDravikVelloq::StartSdkCapture(std::int32_t handle, bool automatic) {
  dravik_velloq::Process& process = Shared();
  setAcquisitionFeedback(kPlaceFinger);
  process.guidanceCounter = 0;
  process.captureHandle = handle;
  // Set before the start, so that a capture that ends at once is not missed.
  process.captureRunning = true;
  const int r = process.entries.StartCapture(handle, automatic ? 1 : 0, 0);
  if (r == 0) return kVelloqOk;
  process.captureRunning = false;
  if (r == wx_sdk::WX_ERR_FINGER_ON_SENSOR) setAcquisitionFeedback(kRemoveFinger);
  return SdkFailure(r, kVelloqStartCaptureFailed);
}

bool TDravikVelloq::WaitForCapture(std::int32_t handle, bool singleFingerForcing) {
  dravik_velloq::Process& process = Shared();
  const int64_t deadline = clock_->deadlineAfterMs(captureWaitLimitMs_);
  const int64_t givenUp = clock_->deadlineAfterMs(static_cast<int64_t>(captureWaitLimitMs_) + kAbortGraceMs);
  bool forced = false;
  bool timedOut = false;
  while (process.captureRunning.load(std::memory_order_acquire)) {
    if (singleFingerForcing && !forced && process.guidanceCounter >= kVelloqCentredFramesToForce) {
      forced = true;  // once: the forced frame ends the capture
      ForceCapture();
      continue;
    }
    const int64_t now = clock_->counter();
    if (!timedOut && now >= deadline) {
      timedOut = true;
      process.entries.AbortCapture(handle);
    } else if (timedOut && now >= givenUp) {
      process.captureRunning = false;  // the SDK never reported: the wait ends all the same
      break;
    }
    platform::WaitAndProcessMessages(kWaitCeiling);
  }
  platform::ProcessMessages();  // the texts the callbacks handed over
  return !timedOut;
}

int TDravikVelloq::CaptureResult(std::int32_t handle, enumCaptureType type, bool mayVerify, bool timedOut) {
  dravik_velloq::Process& process = Shared();
  const int code = timedOut ? wx_sdk::WX_ERR_CAPTURE_TIMEOUT : process.lastCaptureCode.load();
  if (code == 0) {
    if (mayVerify && verifyFingersAfterCapture_) return VerifyCapture(handle, type);
    return kVelloqOk;
  }
  if (code == wx_sdk::WX_ERR_CAPTURE_ABORTED) return kVelloqCaptureAborted;
  if (process.ownCode) return code;
  return SdkFailure(code, kVelloqCaptureFailed);
}

int TDravikVelloq::StartCaptureMultiple(std::int32_t handle, enumCaptureType type) {
  return Guarded(true, [this, handle, type] {
    const dravik_velloq::Entries& sdk = Shared().entries;
    StopForcedCaptureTimer();
    DeleteWorkingFiles();
    sdk.RemoveAllOverlay(handle);
    sdk.StopViewWindow(handle);
    ResetSegmentStructure(false);
    const bool singleFinger = GetConnectedProductName(0) == kVelloqSingleFingerModel;
    const CapturePlan plan{
        0, dravik_velloq::VelloqCaptureDataCallback, autoContrast_, CapturePlan::kKeypadAlways, singleFinger, 1};
    if (int r = PrepareCapture(handle, type, plan)) return r;
    if (forcedCapture_) {
      forcedCaptureTimer_ = std::make_unique<platform::TTimer>();
      forcedCaptureTimer_->OnTimer = [this](platform::TTimer*) { tmrForcedCaptureTimer(); };
      forcedCaptureTimer_->setInterval(static_cast<std::uint32_t>(captureAfterMs_));
      forcedCaptureTimer_->setEnabled(true);
    }
    if (int r = StartSdkCapture(handle, !singleFinger)) return r;
    const bool inTime = WaitForCapture(handle, singleFinger);
    StopForcedCaptureTimer();
    return CaptureResult(handle, type, true, !inTime);
  });
}

int TDravikVelloq::StartCapture(enumCaptureType type) {
  return Guarded(true, [this, type] {
    const std::int32_t handle = Shared().currentHandle;
    StopForcedCaptureTimer();
    DeleteWorkingFiles();
    ResetSegmentStructure(false);
    const CapturePlan plan{
        0, dravik_velloq::VelloqCaptureDataCallback, std::nullopt, CapturePlan::kKeypadWithButtons, false, 3};
    int result = PrepareCapture(handle, type, plan);
    if (result == kVelloqOk) result = StartSdkCapture(handle, true);
    if (result == kVelloqOk) {
      const bool inTime = WaitForCapture(handle, false);
      result = CaptureResult(handle, type, false, !inTime);
    }
    Shared().entries.StopViewWindow(handle);
    return result;
  });
}

int TDravikVelloq::VerifyCapture(std::int32_t handle, enumCaptureType type) {
  return Guarded(true, [this, handle, type] {
    const dravik_velloq::Entries& sdk = Shared().entries;
    StopForcedCaptureTimer();
    sdk.StopViewWindow(handle);
    sdk.RemoveAllOverlay(handle);
    DeleteWorkingFiles();
    ResetVerificationStructure(false);
    const CapturePlan plan{
        1, dravik_velloq::VelloqVerificationCaptureDataCallback, true, CapturePlan::kKeypadWithButtons, false, 1};
    int result = PrepareCapture(handle, type, plan);
    if (result == kVelloqOk) result = StartSdkCapture(handle, true);
    if (result == kVelloqOk) {
      const bool inTime = WaitForCapture(handle, false);
      sdk.StopViewWindow(handle);
      result = CaptureResult(handle, type, false, !inTime);
    }
    sdk.StopViewWindow(handle);
    return result;
  });
}

int TDravikVelloq::CaptureImage(int, enumCaptureType type) {
  return Guarded(true, [this, type] {
    dravik_velloq::Process& process = Shared();
    const dravik_velloq::Entries& sdk = process.entries;
    const std::int32_t handle = process.currentHandle;
    StopForcedCaptureTimer();
    DeleteWorkingFiles();
    ResetSegmentStructure(false);
    const CapturePlan plan{1, nullptr, std::nullopt, CapturePlan::kNoKeypad, false, 0};
    int result = PrepareCapture(handle, type, plan);
    if (result == kVelloqOk) {
      platform::WaitRounds(kTakeSettleRounds, [] { return false; });
      // The blocking take on the scanner the mode was set on; its image is kept as a
      // capture-data callback would keep it.
      std::uint8_t* image = nullptr;
      std::int32_t width = 0, height = 0;
      int r = sdk.TakeImageData(handle, kTakeMs, &image, &width, &height);
      if (r != 0) r = sdk.TakeCurrentImageData(handle, kTakeMs, &image, &width, &height);
      if (r != 0) {
        result = SdkFailure(r, kVelloqStartCaptureFailed);
      } else {
        process.captureRunning = true;
        dravik_velloq::VelloqCaptureDataCallback(handle, 0, image, width, height);
        result = CaptureResult(handle, type, true, false);
      }
    }
    sdk.StopViewWindow(handle);
    return result;
  });
}

int TDravikVelloq::ForceCapture() {
  return Guarded(true, [this] {
    dravik_velloq::Process& process = Shared();
    const std::int32_t handle = process.captureRunning ? process.captureHandle.load() : process.currentHandle.load();
    std::uint8_t* image = nullptr;
    std::int32_t width = 0, height = 0;
    if (int r = process.entries.TakeCurrentImageData(handle, forceCaptureTakeMs_, &image, &width, &height)) {
      return SdkFailure(r, kVelloqForceCaptureFailed);
    }
    process.entries.FreeImageData(image);
    return static_cast<int>(kVelloqOk);
  });
}

int TDravikVelloq::AbortCapture(std::int32_t handle) {
  return Guarded(true, [handle] {
    dravik_velloq::Process& process = Shared();
    if (!process.captureRunning) return static_cast<int>(kVelloqNoCaptureRunning);
    if (int r = process.entries.AbortCapture(handle)) return SdkFailure(r, kVelloqAbortFailed);
    return static_cast<int>(kVelloqOk);
  });
}

void TDravikVelloq::StopForcedCaptureTimer() {
  if (forcedCaptureTimer_) forcedCaptureTimer_->setEnabled(false);
}

void TDravikVelloq::tmrForcedCaptureTimer() {
  StopForcedCaptureTimer();
  if (TDravikVelloq* receiver = Shared().receiver) receiver->ForceCapture();
}

// --- the capture kept

int TDravikVelloq::StoreCapture(std::int32_t handle, const std::uint8_t* image, int width, int height,
                                bool verification) {
  dravik_velloq::Process& process = Shared();
  auto log = [verification](const std::string& line) {
    if (!verification) LogIt(line);
  };
  log("2 Assigning internal buffers.");
  const std::size_t size = image != nullptr && width > 0 && height > 0 ? std::size_t(width) * std::size_t(height) : 0;
  process.rawWidth = size != 0 ? static_cast<std::uint32_t>(width) : 0;
  process.rawHeight = size != 0 ? static_cast<std::uint32_t>(height) : 0;
  process.rawSize = static_cast<std::int32_t>(size);
  rawCapture_.assign(image, image + size);
  log("3 Buffers assigned now converting Raw to bitmap");
  int r = RawImageToBitmap(rawCapture_.data(), static_cast<int>(process.rawWidth), static_cast<int>(process.rawHeight),
                           bitmap_.get(), &bitmapFileBytes_);
  log("4 That's done with " + std::to_string(r));
  if (r != 0) return r;
  log("5 Check for slap .....");
  if (!segmentSlapAfterCapture_) return kVelloqOk;
  if (verification) return SegmentVerificationCapturedSlap();
  log("5.1 Slap it");
  r = SegmentLastCapturedSlap(handle);
  log("5.2 Slaped it with " + std::to_string(r));
  return r;
}

std::uint32_t TDravikVelloq::getRawImageWidth() const { return Shared().rawWidth; }
std::uint32_t TDravikVelloq::getRawImageHeight() const { return Shared().rawHeight; }
std::int32_t TDravikVelloq::getRawImageBufferSize() const { return Shared().rawSize; }

int TDravikVelloq::ExportImageBufferToDblPointer(std::uint8_t** buffer) {
  if (buffer == nullptr) return kVelloqExportArgumentMissing;
  if (rawCapture_.empty()) return kVelloqNoRawCapture;
  if (exportBufferCapacity_ != 0) {
    if (*buffer == nullptr) return kVelloqExportArgumentMissing;
    if (rawCapture_.size() > exportBufferCapacity_) return kVelloqExportBufferTooSmall;
    std::memcpy(*buffer, rawCapture_.data(), rawCapture_.size());
    return kVelloqOk;
  }
  TImageManipulation::DeleteArray(*buffer);
  *buffer = nullptr;
  *buffer = TImageManipulation::NewArray(rawCapture_.size());
  std::memcpy(*buffer, rawCapture_.data(), rawCapture_.size());
  return kVelloqOk;
}

int TDravikVelloq::ExportEnrolmentImage(int type, std::uint32_t* size, std::uint8_t* buffer) {
  if (size == nullptr || buffer == nullptr) return kVelloqExportArgumentMissing;
  if (type != 0 && type != 1) return kVelloqBadExportType;
  if (rawCapture_.empty()) return kVelloqNoRawCapture;
  if (*size < rawCapture_.size()) return kVelloqExportBufferTooSmall;
  try {
    *size = static_cast<std::uint32_t>(rawCapture_.size());
    std::memcpy(buffer, rawCapture_.data(), rawCapture_.size());
  } catch (...) {
    return kVelloqExportCopyFailed;
  }
  return kVelloqOk;
}

}  // namespace devices
