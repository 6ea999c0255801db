#pragma once
// The rolled-capture step of one rolling scanner: for each frame of a rolling capture it finds the
// finger, settles the roll direction (given, or seen from the finger's motion), starts the roll
// engine on the finger's edges and feeds it every frame. The rolled image it builds is finished
// once, when the roll has ended, at the size of the scanner's rolled images. One object per
// scanner (its own composite frame), used on its processing thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/GreyImage.h"
#include "platform/DeviceClock.h"
#include "scanner_sdk/CaptureDecision.h"
#include "scanner_sdk/RollEngine.h"

namespace wx_sdk {

// Results of one step beside the roll engine's codes.
enum RollStepCode : int32_t {
  kRollContinues = -401,  // frame taken, the roll goes on
  kRollFinished = -402,   // the roll ended well; the composite holds it
  kNoRollStarted = -202,  // the finger lay still and no roll started
};

// The direction setting that lets the finger's motion choose the roll direction.
inline constexpr int32_t kRollDirectionFromMotion = 3;

// What one step reads of the capture settings.
struct RollStepSettings {
  int32_t rollDirection = 2;  // 0, 1; 2 and 3 choose by where the finger lies (3: by its motion)
  int32_t rollProfile = 2;
  std::array<int32_t, 5> rollProfileValues{};
  bool autoCapture = false;
  bool autoContrast = false;
  int32_t frameIntervalMs = 0;  // the mean frame interval the capture decision measured
};

// The finishing filters of a captured or rolled image.
struct FinishingFilters {
  bool autoContrast = false;
  int32_t contrastLevel = 0;
  bool advancedContrast = false;
  bool noiseReduction = false;
  int32_t noiseReductionLevel = 100;
  bool contrastEnhancement = false;
  int32_t sensorClass = 0;
};

// Background suppression and flattening as the settings ask, then the contrast enhancement;
// `unfiltered` is the image before the frame filters, of the same size.
void applyFinishingFilters(const FinishingFilters& filters, imaging::GreyImage& image,
                           const imaging::GreyImage& unfiltered);

// The roll engine's finger search, for the capture decision that waits for a roll.
RollFinger detectRollFinger(const imaging::GreyImage& frame, const imaging::GreyImage& unfiltered,
                            const std::array<int32_t, 5>& profileValues);

class RolledCapture {
 public:
  explicit RolledCapture(const platform::DeviceClock& clock) : clock_(clock) {}

  // At each capture start and whenever a roll is started anew: nothing seen of the finger yet.
  void resetDirection();
  // One frame (filtered) and its unfiltered copy. `rollFrames` counts the frames the engine took
  // (0 before it started); `effectiveContrast` is set by a manual start with automatic contrast;
  // `startSound` plays the roll-start sound. kRollContinues, kRollFinished, kRollTooShort for an
  // engine that ended on its first frames, kRollNoFinger, kOutOfMemory or the engine's end code.
  int32_t step(const RollStepSettings& settings, const imaging::GreyImage& frame, const imaging::GreyImage& unfiltered,
               int32_t& rollFrames, int32_t& effectiveContrast, const std::function<void()>& startSound);
  // The engine's verdict on the roll so far (0 before it started).
  int32_t verdict() const { return rollVerdict(state_.get()); }
  // Whether the finger has moved since the engine started (false before it started).
  bool moved() const { return rollMoved(state_.get()); }
  // Brings the composite to `width` x `height`, runs the finishing filters on it and frees the
  // work image. Once per roll.
  void finish(const FinishingFilters& filters, int32_t width, int32_t height);
  const imaging::GreyImage& composite() const { return composite_; }
  // The engine of the last roll started (null before the first).
  const RollState* engine() const { return state_.get(); }

 private:
  // A new engine and work images for frames of that size; false when memory ran out.
  bool allocateRoll(int width, int height);
  // The newest frame, copy and finger position take the newest place; the oldest goes.
  void pushDirection(const imaging::GreyImage& frame, const imaging::GreyImage& unfiltered, int position);
  void startEngine(const RollStepSettings& settings, int direction, const RollFrameAnalysis& finger);

  const platform::DeviceClock& clock_;
  std::unique_ptr<RollState> state_;
  imaging::GreyImage composite_, work_;
  // The last three frames of the direction search, oldest first.
  std::array<imaging::GreyImage, 3> directionFrames_, directionRaws_;
  std::array<int, 3> directionPositions_{-1, -1, -1};
  int directionCount_ = 0;
  int firstDirection_ = -1, secondDirection_ = -1, startPosition_ = -1;
};

}  // namespace wx_sdk
