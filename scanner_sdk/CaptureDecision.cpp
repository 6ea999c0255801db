#include "scanner_sdk/CaptureDecision.h"

#include <cstdlib>

namespace wx_sdk {

namespace {

constexpr uint32_t kWideSensorType = 50;
constexpr int kOptions = 4;
// Analysed frames after the first that answer false whatever they show.
constexpr int32_t kSettlingSteps = 5;
// How far back the stillness test looks.
constexpr int kStillnessSpan = 3;
constexpr int32_t kContrastFloor = 150;
constexpr int32_t kContrastStep = 10;
constexpr int32_t kRollContrastFloor = 110;

// Rows by capture option 0 .. 3.
constexpr StillnessLimits kStillWide[kOptions] = {{1000, 1, 10}, {1500, 2, 20}, {2000, 3, 30}, {2000, 3, 30}};
constexpr StillnessLimits kStillSlap[kOptions] = {{200, 1, 4}, {300, 2, 8}, {400, 3, 12}, {400, 3, 12}};
constexpr StillnessLimits kStillSensor[kOptions] = {{1000, 1, 6}, {1500, 2, 12}, {2000, 3, 14}, {2000, 3, 14}};
constexpr PresenceLimits kPresentWide[kOptions] = {{1000, 1, 40}, {800, 1, 32}, {600, 1, 24}, {400, 1, 24}};
constexpr PresenceLimits kPresentSingle[kOptions] = {{1000, 1, 70}, {800, 1, 56}, {600, 1, 42}, {400, 1, 42}};
constexpr PresenceLimits kPresentTwo[kOptions] = {{2000, 2, 70}, {1600, 2, 56}, {1200, 2, 42}, {800, 1, 42}};
constexpr PresenceLimits kPresentFour[kOptions] = {{5000, 4, 70}, {4000, 4, 56}, {3000, 4, 42}, {2000, 1, 42}};
constexpr PresenceLimits kPresentSensor[kOptions] = {{20000, 1, 70}, {16000, 1, 56}, {12000, 1, 42}, {8000, 1, 42}};

void pushNewest(std::array<int32_t, kDecisionHistory>& history, int32_t value) {
  for (int i = kDecisionHistory - 1; i > 0; --i) history[i] = history[i - 1];
  history[0] = value;
}

int32_t change(const std::array<int32_t, kDecisionHistory>& history) {
  return std::abs(history[0] - history[kStillnessSpan]);
}

}  // namespace

bool decisionLimits(uint32_t deviceType, int32_t modeIndex, int32_t captureOption, StillnessLimits& stillness,
                    PresenceLimits& presence) {
  if (captureOption < 0 || captureOption >= kOptions) return false;
  const bool wide = deviceType == kWideSensorType;
  switch (modeIndex) {
    case 1:
    case 9:
      stillness = (wide ? kStillWide : kStillSlap)[captureOption];
      presence = (wide ? kPresentWide : kPresentSingle)[captureOption];
      return true;
    case 2:
    case 3:
      stillness = kStillSlap[captureOption];
      presence = kPresentTwo[captureOption];
      return true;
    case 4:
      stillness = kStillSlap[captureOption];
      presence = kPresentFour[captureOption];
      return true;
    case 8:
      stillness = kStillSensor[captureOption];
      presence = kPresentSensor[captureOption];
      return true;
    default:
      return false;
  }
}

bool steerContrast(int32_t level, int32_t& effectiveContrast) {
  if (level < kContrastFloor) {
    effectiveContrast = 0;
    return true;
  }
  const int32_t target = (level - kContrastFloor) / 2;
  if (effectiveContrast >= target) {
    effectiveContrast -= (effectiveContrast - target) / 4;
    return true;
  }
  if (level - kContrastFloor - effectiveContrast > kContrastStep) {
    effectiveContrast += kContrastStep;
    return false;
  }
  effectiveContrast = target;
  return true;
}

void CaptureDecision::clearCounters() {
  for (FrameTiming* timing : {&flatTiming_, &rollTiming_}) {
    timing->started = false;
    timing->elapsedMs = 0;
  }
}

void CaptureDecision::reset() {
  step_ = 0;
  history_ = {};
}

bool CaptureDecision::throttle(FrameTiming& timing) {
  if (!timing.started) {
    startClock(clock_, timing.counter);
    timing.started = true;
    timing.elapsedMs = 0;
    return true;
  }
  stopClock(clock_, timing.counter);
  pushNewest(timing.intervalsMs, elapsedMs(clock_, timing.counter));
  timing.counter.start = timing.counter.stop;
  int64_t sum = 0;
  for (int32_t interval : timing.intervalsMs) sum += interval;
  timing.meanMs = static_cast<int32_t>(static_cast<double>(sum) * 0.2 + 0.5);
  timing.elapsedMs += timing.meanMs;
  if (timing.elapsedMs < kDecisionPeriodMs) return false;
  timing.elapsedMs = 0;
  return true;
}

bool CaptureDecision::decide(const DecisionSettings& settings, const imaging::GreyImage& frame,
                             const imaging::GreyImage& unfiltered, int32_t& effectiveContrast) {
  switch (settings.acquisitionState) {
    case kDecisionPreview:
      return throttle(flatTiming_) && judgeFlatMeasures(settings, measureFingerPresence(frame), effectiveContrast);
    case kDecisionRollWait:
      return rollDecision(settings, frame, unfiltered, effectiveContrast);
    default:
      return true;
  }
}

bool CaptureDecision::rollDecision(const DecisionSettings& settings, const imaging::GreyImage& frame,
                                   const imaging::GreyImage& unfiltered, int32_t& effectiveContrast) {
  if (!throttle(rollTiming_)) return false;
  RollFinger finger;
  if (rollDetector_) finger = rollDetector_(frame, unfiltered, settings.rollProfileValues);
  if (!finger.found) {
    step_ = 0;
    return false;
  }
  ++step_;
  // A pale finger must lie still longer before the roll starts.
  const int32_t grey = finger.meanGrey;
  const int32_t required = grey > 200 ? 8 : grey >= 100 ? 4 : 2;
  if (step_ < required) return false;
  if (settings.autoContrast) effectiveContrast = grey >= kRollContrastFloor ? (grey - kRollContrastFloor) / 2 : 0;
  return true;
}

bool CaptureDecision::judgeFlatMeasures(const DecisionSettings& settings, const PresenceMeasures& measures,
                                        int32_t& effectiveContrast) {
  pushNewest(history_.areaHistory, measures.area);
  pushNewest(history_.regionHistory, measures.blobs);
  pushNewest(history_.levelHistory, measures.meanGrey);
  pushNewest(history_.lowHistory, measures.minGrey);
  pushNewest(history_.highHistory, measures.maxGrey);
  ++step_;
  if (step_ >= 2 && step_ <= kSettlingSteps) return false;

  StillnessLimits still;
  PresenceLimits present;
  if (!decisionLimits(settings.deviceType, settings.modeIndex, settings.captureOption, still, present)) return false;
  const bool isStill = change(history_.areaHistory) < still.area && change(history_.regionHistory) <= still.regions &&
                       change(history_.levelHistory) < still.level;
  const int32_t level = measures.meanGrey;
  const int32_t contrast = measures.maxGrey - measures.minGrey;
  bool isPresent = measures.area > present.area && measures.blobs >= present.regions && contrast > present.contrast;
  if (settings.decisionOption != 0) {
    isPresent = isPresent && contrast <= settings.decisionOption && (settings.modeIndex == 8 || level > contrast / 2);
  }
  if (isStill && isPresent) {
    if (settings.autoContrast && !steerContrast(level, effectiveContrast)) return false;
    if (step_ > kSettlingSteps) return true;
  }
  if (settings.autoContrast && settings.automaticContrast && measures.blobs >= 1)
    steerContrast(level, effectiveContrast);
  return false;
}

}  // namespace wx_sdk
