// The roll branch of the processing thread: each frame of a rolling capture goes to the rolled-
// capture step; the still-frame rules end a roll that does not move; the rolled image is finished
// once when the roll ends and delivered with its code, and between frames the rolled image so far
// goes to the preview.

#include <cstdlib>
#include <cstring>

#include "scanner_sdk/DeviceCapability.h"
#include "scanner_sdk/FrameFilters.h"
#include "scanner_sdk/ScanDevice.h"

namespace wx_sdk {

namespace {

constexpr int32_t kSoundStart = 0, kSoundSuccess = 1, kSoundFailure = 2;
constexpr int32_t kRollExtraRows = 50;
// Still frames before the finger rolled that end the capture (also once the engine started on a
// finger that never moved), and after it moved that end the roll with the engine's verdict.
constexpr int32_t kStillBeforeRoll = 59, kStillDuringRoll = 19;

}  // namespace

void ScanDevice::rollFrame(const CaptureState& state, int32_t kind, PreviewCallback preview,
                           const imaging::GreyImage& frame, const imaging::GreyImage& copy) {
  RollStepSettings settings;
  settings.rollDirection = state.rollDirection;
  settings.rollProfile = state.rollProfile;
  settings.rollProfileValues = state.rollProfileValues;
  settings.autoCapture = state.autoCapture;
  settings.autoContrast = state.autoContrast;
  settings.frameIntervalMs = decision.rollTiming().meanMs;
  int32_t rollFrames = state.rollFrames;
  int32_t contrast = state.effectiveContrast;
  int32_t code = rolledCapture.step(settings, frame, copy, rollFrames, contrast, [this] { sound(kSoundStart); });
  // The still frames of the placement do not count against the roll.
  if (state.rollFrames == 0 && rollFrames > 0) stillFrames = 0;
  if (code == kRollContinues) {
    const bool moved = rollFrames > 0 && rolledCapture.moved();
    if (!moved && stillFrames > kStillBeforeRoll) {
      code = kNoRollStarted;
    } else if (moved && stillFrames > kStillDuringRoll) {
      int32_t verdict = rolledCapture.verdict();
      code = verdict == kRollAccepted ? kRollFinished : verdict;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    captureState.rollFrames = rollFrames;
    if (contrast != state.effectiveContrast) {
      captureState.effectiveContrast = contrast;
      fingerCheckContrast_ = contrast;
    }
  }
  const int32_t type = static_cast<int32_t>(deviceType);
  const int32_t width = deviceCapability(type, 30);
  const int32_t height = deviceCapability(type, 31) + (kind == kFrameTallRoll ? kRollExtraRows : 0);
  if (code == kRollContinues) {
    if (preview == nullptr) return;
    imaging::GreyImage scaled(width, height);
    if (!scaleImage(rolledCapture.composite(), scaled, ScaleInterpolation::linear)) return;
    auto* buffer = static_cast<uint8_t*>(std::calloc(scaled.pixels.size(), 1));
    if (buffer == nullptr) return;
    std::memcpy(buffer, scaled.pixels.data(), scaled.pixels.size());
    preview(static_cast<int32_t>(callbackHandle.load()), 0, buffer, width, height);
    return;
  }
  // Only a roll that took frames has an image (a finger that never rolled has none); it is finished
  // here and nowhere else.
  const bool rolled = rollFrames > 0 && code != kNoRollStarted;
  if (rolled) {
    rolledCapture.finish(finishingFilters(state), width, height);
  }
  const imaging::GreyImage& image = rolledCapture.composite();
  if (code == kRollFinished) {
    sound(kSoundSuccess);
    deliver(kOk, image.pixels.data(), image.width, image.height);
  } else {
    sound(kSoundFailure);
    if (rolled) {
      deliver(code, image.pixels.data(), image.width, image.height);
    } else {
      deliver(code, nullptr, 0, 0);
    }
  }
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  endCapture(true, true);
}

}  // namespace wx_sdk
