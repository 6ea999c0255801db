#include "scanner_sdk/RolledCapture.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "scanner_sdk/BackgroundFlattening.h"
#include "scanner_sdk/ContrastCurves.h"
#include "scanner_sdk/FrameFilters.h"
#include "scanner_sdk/ScanDevice.h"

namespace wx_sdk {

namespace {

constexpr int kAdvancedLevel = 100;
// The finger must have left its resting place by more than this before its motion counts.
constexpr int kDirectionReach = 30;
constexpr int32_t kContrastFloorGrey = 110;

RollSettings settingsOf(const std::array<int32_t, 5>& values) {
  return {values[0], values[1], values[2], values[3], values[4]};
}

// The roll direction of three positions, oldest first: 0 rising, 1 falling, -1 neither.
int motionOf(const std::array<int, 3>& p) {
  if (p[0] < p[1] && p[1] < p[2]) return kRollTowardsLargerX;
  if (p[0] > p[1] && p[1] > p[2]) return kRollTowardsSmallerX;
  return -1;
}

}  // namespace

void applyFinishingFilters(const FinishingFilters& filters, imaging::GreyImage& image,
                           const imaging::GreyImage& unfiltered) {
  const bool advanced = !filters.autoContrast && filters.contrastLevel == 0 && filters.advancedContrast;
  if (!advanced) {
    if (filters.noiseReduction) suppressBackground(image, unfiltered, true, filters.noiseReductionLevel);
  } else if (filters.noiseReduction) {
    flattenAndSuppressBackground(image, unfiltered, true, kAdvancedLevel, filters.noiseReductionLevel);
  } else {
    flattenBackground(image, unfiltered, kAdvancedLevel);
  }
  if (filters.contrastEnhancement) contrastEnhance(filters.sensorClass, image);
}

RollFinger detectRollFinger(const imaging::GreyImage& frame, const imaging::GreyImage& unfiltered,
                            const std::array<int32_t, 5>& profileValues) {
  RollFrameAnalysis finger;
  analyseRollFrame(frame, unfiltered, settingsOf(profileValues), finger);
  return {finger.fingerPresent, finger.meanGrey};
}

void RolledCapture::resetDirection() {
  directionPositions_ = {-1, -1, -1};
  directionCount_ = 0;
  firstDirection_ = secondDirection_ = startPosition_ = -1;
}

bool RolledCapture::allocateRoll(int width, int height) {
  try {
    state_.reset();
    state_ = createRollState(width, height, &clock_);
    composite_ = imaging::GreyImage(width, height);
    work_ = imaging::GreyImage(width, height);
  } catch (const std::bad_alloc&) {
    state_.reset();
    return false;
  }
  return state_ != nullptr;
}

void RolledCapture::pushDirection(const imaging::GreyImage& frame, const imaging::GreyImage& unfiltered, int position) {
  for (std::size_t i = 0; i + 1 < directionFrames_.size(); ++i) {
    directionFrames_[i] = std::move(directionFrames_[i + 1]);
    directionRaws_[i] = std::move(directionRaws_[i + 1]);
    directionPositions_[i] = directionPositions_[i + 1];
  }
  directionFrames_.back() = frame;
  directionRaws_.back() = unfiltered;
  directionPositions_.back() = position;
}

void RolledCapture::startEngine(const RollStepSettings& settings, int direction, const RollFrameAnalysis& finger) {
  resetRollState(state_.get(), direction, 4 * finger.box[0], 4 * finger.box[1], settingsOf(settings.rollProfileValues),
                 settings.rollProfile, true, settings.frameIntervalMs);
}

int32_t RolledCapture::step(const RollStepSettings& settings, const imaging::GreyImage& frame,
                            const imaging::GreyImage& unfiltered, int32_t& rollFrames, int32_t& effectiveContrast,
                            const std::function<void()>& startSound) {
  if (rollFrames != 0) {
    int code = processRollFrame(*state_, frame, unfiltered, composite_, work_);
    if (code == kRollGoOn) {
      ++rollFrames;
      return kRollContinues;
    }
    return code == kRollAccepted ? kRollFinished : code;
  }
  RollFrameAnalysis finger;
  analyseRollFrame(frame, unfiltered, settingsOf(settings.rollProfileValues), finger);

  if (settings.rollDirection == kRollDirectionFromMotion && settings.autoCapture) {
    const int position = finger.fingerPresent ? 4 * finger.centre : -1;
    if (directionCount_ == 0) {
      if (!allocateRoll(frame.width, frame.height)) return kOutOfMemory;
      pushDirection(frame, unfiltered, position);
      composite_ = frame;
      directionCount_ = 1;
      return kRollContinues;
    }
    pushDirection(frame, unfiltered, position);
    const auto& p = directionPositions_;
    if (directionCount_ > 2) {
      const bool known = p[0] != -1 && p[1] != -1 && p[2] != -1;
      if (firstDirection_ == -1) {
        if (known && startPosition_ != -1 && std::abs(startPosition_ - p[2]) > kDirectionReach) {
          firstDirection_ = motionOf(p);
        }
      } else if (known && motionOf(p) != -1) {
        secondDirection_ = motionOf(p);
      }
      // The finger left for three frames: its placement starts again.
      if (p[0] == -1 && p[1] == -1 && p[2] == -1) firstDirection_ = secondDirection_ = startPosition_ = -1;
    }
    if (finger.fingerPresent && firstDirection_ == -1 && startPosition_ == -1) startPosition_ = position;
    if (firstDirection_ == -1 || secondDirection_ == -1 || firstDirection_ == secondDirection_) {
      composite_ = frame;  // still being placed
    } else {
      // It moved one way and turned: the roll runs the way it turned.
      startSound();
      startEngine(settings, secondDirection_, finger);
      for (std::size_t i = 0; i < directionFrames_.size(); ++i) {
        int code = processRollFrame(*state_, directionFrames_[i], directionRaws_[i], composite_, work_);
        if (code == kRollAccepted) return kRollTooShort;
        if (code != kRollGoOn) return code;
        ++rollFrames;
      }
    }
    ++directionCount_;
    return kRollContinues;
  }

  if (!settings.autoCapture) {
    if (!finger.fingerPresent) return kRollNoFinger;
    startSound();
    if (settings.autoContrast) {
      effectiveContrast = finger.meanGrey < kContrastFloorGrey ? 0 : (finger.meanGrey - kContrastFloorGrey) / 2;
    }
  }
  int direction = settings.rollDirection;
  if (direction == kRollDirectionUnknown || direction == kRollDirectionFromMotion) {
    direction = 4 * (finger.box[0] + finger.box[1]) < frame.width ? kRollTowardsLargerX : kRollTowardsSmallerX;
  }
  if (!allocateRoll(frame.width, frame.height)) return kOutOfMemory;
  startEngine(settings, direction, finger);
  int code = processRollFrame(*state_, frame, unfiltered, composite_, work_);
  if (code == kRollGoOn) {
    rollFrames = 1;
    return kRollContinues;
  }
  return code == kRollAccepted ? kRollTooShort : code;
}

void RolledCapture::finish(const FinishingFilters& filters, int32_t width, int32_t height) {
  imaging::GreyImage image(width, height), unfiltered(width, height);
  if (!scaleImage(composite_, image, ScaleInterpolation::linear)) return;
  if (!scaleImage(work_, unfiltered, ScaleInterpolation::linear)) unfiltered = image;
  composite_ = std::move(image);
  applyFinishingFilters(filters, composite_, unfiltered);
  work_ = {};
}

}  // namespace wx_sdk
