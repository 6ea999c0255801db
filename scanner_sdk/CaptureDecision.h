#pragma once
// The automatic capture decision of one scanner: for each preview frame, whether the fingers lie
// still and well enough to take the capture frame, and while a roll is awaited, whether the finger
// is ready for it. It analyses at most once per 80 ms of frame time, keeps the last five measures
// for the stillness test, demands consecutive good frames and, with automatic contrast, steers
// the contrast level of the contrast filter.
//
// One object per scanner, used only on its processing thread: no lock.

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "imaging/GreyImage.h"
#include "platform/DeviceClock.h"
#include "scanner_sdk/FramePresence.h"
#include "scanner_sdk/ScannerClock.h"

namespace wx_sdk {

inline constexpr int kDecisionHistory = 5;
// Frame time between two analyses.
inline constexpr int32_t kDecisionPeriodMs = 80;

// Acquisition states the decision tells apart (the rest answer true at once).
enum DecisionAcquisition : uint32_t { kDecisionPreview = 1, kDecisionRollWait = 3 };

// What the decision reads of the capture settings for one call.
struct DecisionSettings {
  uint32_t deviceType = 0;
  uint32_t acquisitionState = 0;
  int32_t captureOption = 0;  // 0 demands most .. 3 least
  int32_t modeIndex = 0;      // 1 .. 9
  bool autoContrast = false;
  bool automaticContrast = false;  // the device's automatic-contrast switch
  int32_t decisionOption = 0;      // contrast ceiling of the flat decision; 0 none
  std::array<int32_t, 5> rollProfileValues{};
};

// What the roll engine's finger search reports: whether a finger lies there and its mean grey.
struct RollFinger {
  bool found = false;
  int32_t meanGrey = 255;
};
using RollFingerDetector = std::function<RollFinger(
    const imaging::GreyImage& frame, const imaging::GreyImage& unfiltered, const std::array<int32_t, 5>& profile)>;

// Largest changes over three frames that still count as still: area, regions, level.
struct StillnessLimits {
  int32_t area = 0, regions = 0, level = 0;
};
// Least area, regions and contrast of a ready frame.
struct PresenceLimits {
  int32_t area = 0, regions = 0, contrast = 0;
};
// The limits of a mode index on a device type for a capture option; false for the modes that
// never pass (5, 6, 7, anything outside 1 .. 9) and options outside 0 .. 3.
bool decisionLimits(uint32_t deviceType, int32_t modeIndex, int32_t captureOption, StillnessLimits& stillness,
                    PresenceLimits& presence);

// Moves `effectiveContrast` toward the target of a frame of mean level `level`; false when it
// rose by a whole step of 10 (a ready frame then answers false).
bool steerContrast(int32_t level, int32_t& effectiveContrast);

// The frame-interval throttle of one decision.
struct FrameTiming {
  std::array<int32_t, kDecisionHistory> intervalsMs{};  // newest first
  int32_t meanMs = 0;
  Stopwatch counter;
  bool started = false;
  int32_t elapsedMs = 0;
};

// The measures of the last analysed frames, newest first.
struct MeasureHistory {
  std::array<int32_t, kDecisionHistory> areaHistory{}, regionHistory{}, levelHistory{}, lowHistory{}, highHistory{};
};

class CaptureDecision {
 public:
  explicit CaptureDecision(const platform::DeviceClock& clock) : clock_(clock) {}

  // The roll engine's finger search; without one no finger is ever found for a roll.
  void setRollDetector(RollFingerDetector detector) { rollDetector_ = std::move(detector); }

  // At each capture start: both throttles start again with their next call.
  void clearCounters();
  // With each re-initialisation of the capture state: step and histories back to 0.
  void reset();
  // When the processing thread changes the acquisition state.
  void clearStep() { step_ = 0; }

  // True when the capture (state 1) or the roll (state 3) may start, and in any other state.
  // `frame` is the filtered frame or the part of it to judge; `unfiltered` is read only by the
  // roll search. `effectiveContrast` is steered when automatic contrast is on.
  bool decide(const DecisionSettings& settings, const imaging::GreyImage& frame, const imaging::GreyImage& unfiltered,
              int32_t& effectiveContrast);

  // The flat decision after the throttle and the measure: keeps the measures, counts the step
  // and judges stillness and presence.
  bool judgeFlatMeasures(const DecisionSettings& settings, const PresenceMeasures& measures,
                         int32_t& effectiveContrast);

  int32_t step() const { return step_; }
  const MeasureHistory& history() const { return history_; }
  const FrameTiming& flatTiming() const { return flatTiming_; }
  const FrameTiming& rollTiming() const { return rollTiming_; }

 private:
  // False while less than the period of frame time passed since the last analysis.
  bool throttle(FrameTiming& timing);
  bool rollDecision(const DecisionSettings& settings, const imaging::GreyImage& frame,
                    const imaging::GreyImage& unfiltered, int32_t& effectiveContrast);

  const platform::DeviceClock& clock_;
  RollFingerDetector rollDetector_;
  int32_t step_ = 0;
  MeasureHistory history_;
  FrameTiming flatTiming_, rollTiming_;
};

}  // namespace wx_sdk
