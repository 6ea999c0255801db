// The rolled-capture step on synthetic frames: how it settles the roll direction from where the
// finger lies or from its motion, when it starts the engine, and the contrast of a manual start.

#include <gtest/gtest.h>

#include <vector>

#include "platform/DeviceClock.h"
#include "scanner_sdk/RolledCapture.h"
#include "scanner_sdk/ScanDevice.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

constexpr int kWidth = 640, kHeight = 600;
constexpr int kLifted = -1;

// A textured finger (two greys in 4-pixel squares) in an ellipse around column `centre`.
GreyImage Finger(int centre, int dark = 100, int light = 180) {
  GreyImage frame(kWidth, kHeight, 235);
  for (int y = 0; y < kHeight && centre != kLifted; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double u = (x - centre) / 90.0, v = (y - kHeight / 2) / 250.0;
      if (u * u + v * v <= 1) frame.At(x, y) = static_cast<std::uint8_t>((x / 4 + y / 4) % 2 ? dark : light);
    }
  return frame;
}

struct Step {
  platform::ManualDeviceClock clock;
  RolledCapture roll{clock};
  RollStepSettings settings;
  int32_t rollFrames = 0, contrast = -1;
  int sounds = 0;

  Step(int32_t direction, bool autoCapture) {
    settings.rollDirection = direction;
    settings.rollProfile = 1;
    settings.rollProfileValues = {230, 209, 20, 67, 82};
    settings.autoCapture = autoCapture;
    roll.resetDirection();
  }
  int32_t Feed(const GreyImage& frame) {
    clock.advanceMs(50);
    return roll.step(settings, frame, frame, rollFrames, contrast, [this] { ++sounds; });
  }
  // Feeds the centres; the rollFrames after each.
  std::vector<int32_t> FeedAll(const std::vector<int>& centres) {
    std::vector<int32_t> counts;
    for (int c : centres) {
      EXPECT_EQ(Feed(Finger(c)), kRollContinues) << "centre " << c;
      counts.push_back(rollFrames);
    }
    return counts;
  }
};

TEST(RolledCaptureStep, DirectionFromTheFingersMotionStartsTheRollWhereItTurns) {
  Step step(kRollDirectionFromMotion, true);
  // Placed at 320, moved 120 to larger x: the first direction; then it turns and rolls back.
  const std::vector<int32_t> counts = step.FeedAll({320, 320, 320, 360, 400, 440, 420, 380});
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 3})) << "the three frames of the turn are fed";
  EXPECT_EQ(step.sounds, 1);
  ASSERT_NE(step.roll.engine(), nullptr);
  EXPECT_EQ(step.roll.engine()->direction, kRollTowardsSmallerX);
  EXPECT_EQ(step.Feed(Finger(340)), kRollContinues);
  EXPECT_EQ(step.rollFrames, 4);

  // Moves that stay within 30 pixels of the placement choose no direction.
  Step near(kRollDirectionFromMotion, true);
  EXPECT_EQ(near.FeedAll({320, 330, 340, 330, 320, 330, 340}), (std::vector<int32_t>(7, 0)));
  EXPECT_EQ(near.sounds, 0);

  // Lifted for three frames between the two moves: the first is forgotten, so the second is a
  // first direction again and nothing starts.
  Step lifted(kRollDirectionFromMotion, true);
  lifted.FeedAll({320, 320, 320, 360, 400, 440, kLifted, kLifted, kLifted, 440, 440, 400, 360, 320});
  EXPECT_EQ(lifted.rollFrames, 0);
  EXPECT_EQ(lifted.sounds, 0);
}

TEST(RolledCaptureStep, GivenDirectionsAndTheManualStart) {
  struct Case {
    int32_t direction;
    int centre;
    int engineDirection;
  };
  // Direction 2 rolls away from the side the finger lies on; 0 and 1 are kept.
  for (const Case& c : {Case{2, 200, kRollTowardsLargerX}, Case{2, 440, kRollTowardsSmallerX},
                        Case{0, 440, kRollTowardsLargerX}, Case{1, 200, kRollTowardsSmallerX}}) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << " centre " << c.centre);
    Step step(c.direction, true);
    EXPECT_EQ(step.Feed(Finger(c.centre)), kRollContinues);
    EXPECT_EQ(step.rollFrames, 1);
    EXPECT_EQ(step.sounds, 0) << "an automatic start has played its sound already";
    ASSERT_NE(step.roll.engine(), nullptr);
    EXPECT_EQ(step.roll.engine()->direction, c.engineDirection);
  }

  // A manual start needs a finger; with automatic contrast its grey sets the contrast.
  Step empty(0, false);
  EXPECT_EQ(empty.Feed(Finger(kLifted)), kRollNoFinger);
  EXPECT_EQ(empty.rollFrames, 0);
  struct Grey {
    int dark, light;
    bool pale;  // above the grey where the contrast starts rising
  };
  for (const Grey& g : {Grey{60, 100, false}, Grey{140, 160, true}}) {
    Step step(0, false);
    step.settings.autoContrast = true;
    const GreyImage frame = Finger(240, g.dark, g.light);
    RollFrameAnalysis finger;
    analyseRollFrame(frame, frame, rollProfileSettings(1), finger);
    EXPECT_EQ(finger.meanGrey > 110, g.pale);
    EXPECT_EQ(step.Feed(frame), kRollContinues);
    EXPECT_EQ(step.contrast, g.pale ? (finger.meanGrey - 110) / 2 : 0) << "mean grey " << finger.meanGrey;
    EXPECT_EQ(step.sounds, 1);
  }
}

TEST(RolledCaptureStep, TheRollEndsWithTheEngineAndIsFinishedToTheImageSize) {
  Step step(0, true);
  EXPECT_EQ(step.FeedAll({200, 240, 280}), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(step.Feed(Finger(kLifted)), kRollTooShort);
  step.roll.finish({}, 400, 600);
  EXPECT_EQ(step.roll.composite().width, 400);
  EXPECT_EQ(step.roll.composite().height, 600);
  // A roll whose first frame shows no finger, only a covered platen, is too short.
  Step first(0, true);
  GreyImage covered(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) covered.At(x, y) = (x / 3 + y / 3) % 2 ? 60 : 200;
  EXPECT_EQ(first.Feed(covered), kRollTooShort);
  EXPECT_EQ(first.rollFrames, 0);
}

}  // namespace
}  // namespace wx_sdk
