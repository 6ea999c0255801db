// Fake-finger detection: the level table, the presence state on scripted centre darkness, the
// records of frames of both sizes, the ring, the profile operations, and live and fake synthetic
// fingers judged at a level.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/GreyImage.h"
#include "scanner_sdk/FakeFinger.h"
#include "simulators/SyntheticFakeFinger.h"
#include "simulators/SyntheticFingerprint.h"

namespace wx_sdk {
namespace {

const std::array<int16_t, 5> kModel = {100, 100, 100, 100, 100};

// Status differences giving the ratio `q` on the three judged words (0 on the two others).
std::array<float, 5> judgedRatios(float q) { return {0, 100 * q, 100 * q, 100 * q, 0}; }

// A white frame whose centre square holds `darkness` in total, one level per pixel.
imaging::GreyImage centreDarkness(int darkness) {
  imaging::GreyImage frame(kLfdSide, kLfdSide);
  for (int i = 0; i < darkness; ++i) frame.At(200 + i % 100, 200 + i / 100) = 254;
  return frame;
}

simulators::FingerSpec fingerSpec(uint64_t seed) {
  simulators::FingerSpec spec;
  spec.seed = seed;
  spec.noise = 0;
  return spec;
}

// The platen white, as the corrected frames show it.
imaging::GreyImage whitened(imaging::GreyImage image) {
  for (uint8_t& p : image.pixels) p = p >= 250 ? 255 : static_cast<uint8_t>(p * 255 / 250);
  return image;
}

imaging::GreyImage liveFinger(uint64_t seed = 1) { return whitened(simulators::SyntheticFinger(fingerSpec(seed))); }
imaging::GreyImage fakeFinger(uint64_t seed = 1) { return whitened(simulators::SyntheticFakeFinger(fingerSpec(seed))); }

// The finger in the middle of a type-50 frame.
imaging::GreyImage onWideFrame(const imaging::GreyImage& finger) {
  imaging::GreyImage frame(936, 560);
  const int dx = (frame.width - finger.width) / 2, dy = (frame.height - finger.height) / 2;
  for (int y = 0; y < finger.height; ++y) std::copy_n(finger.Row(y), finger.width, frame.Row(y + dy) + dx);
  return frame;
}

// A small dark dome in the middle: a finger touching with its tip only.
imaging::GreyImage fingerTip() {
  imaging::GreyImage image(kLfdSide, kLfdSide);
  for (int y = 170; y <= 330; ++y) {
    for (int x = 170; x <= 330; ++x) {
      const double r2 = ((x - 250) * (x - 250) + (y - 250) * (y - 250)) / 6400.0;
      if (r2 < 1) image.At(x, y) = static_cast<uint8_t>(255 - std::lround(150 * (1 - r2)));
    }
  }
  return image;
}

TEST(LfdLevels, TableAndAcceptedLevels) {
  struct LevelCase {
    int64_t level;
    bool accepted;
  };
  for (const LevelCase& c :
       std::vector<LevelCase>{{-1, false}, {0, true}, {1, true}, {6, true}, {7, false}, {4294967295LL, false}}) {
    EXPECT_EQ(isLfdLevel(c.level), c.accepted) << c.level;
  }
  const LfdLevelRow& five = lfdLevelRow(5);
  EXPECT_FLOAT_EQ(five.ratioThreshold, 0.82f);
  EXPECT_FLOAT_EQ(five.rowLeadWeight, 0.05f);
  EXPECT_FLOAT_EQ(five.rowTrailWeight, 300.0f);
  EXPECT_FLOAT_EQ(five.columnWeight, 0.5f);
  EXPECT_FLOAT_EQ(lfdLevelRow(4).rowTrailWeight, 132.0f);
  EXPECT_FLOAT_EQ(lfdLevelRow(9).rowTrailWeight, 0.0f);
}

TEST(LfdPresence, CentreDarknessSetsAndClearsTheFinger) {
  struct Step {
    int darkness;
    bool present;
    int32_t peak;
    int history;
  };
  struct Script {
    std::string name;
    std::vector<Step> steps;
  };
  const std::vector<Script> scripts = {
      {"300 is not yet a finger, 301 is", {{300, false, 300, 0}, {301, true, 301, 1}}},
      {"at a peak of 800, 250 stays and 239 lifts",
       {{800, true, 800, 1}, {250, true, 800, 2}, {240, true, 800, 3}, {239, false, 0, 0}}},
      {"at a peak of 2000, 300 lifts", {{2000, true, 2000, 1}, {300, false, 0, 0}}},
      {"below 200 always lifts", {{301, true, 301, 1}, {199, false, 0, 0}}},
      {"without a finger a low frame keeps the peak", {{250, false, 250, 0}, {100, false, 250, 0}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    FakeFingerDetector detector;
    for (const Step& step : script.steps) {
      SCOPED_TRACE(step.darkness);
      detector.addFrame(centreDarkness(step.darkness), judgedRatios(1), kModel);
      EXPECT_EQ(detector.fingerPresent(), step.present);
      EXPECT_EQ(detector.peakCentreDarkness(), step.peak);
      EXPECT_EQ(detector.historySize(), step.history);
    }
  }
}

TEST(LfdRecords, FramesAreMeasuredAt500By500) {
  // A wide frame dark on its left half lands dark on the left half of the measured square.
  imaging::GreyImage wide(936, 560);
  for (int y = 0; y < 560; ++y) {
    for (int x = 0; x < 468; ++x) wide.At(x, y) = 200;
  }
  FakeFingerDetector detector;
  detector.addFrame(wide, judgedRatios(1), kModel);
  ASSERT_EQ(detector.historySize(), 1);
  const LfdRecord& record = detector.newest();
  EXPECT_EQ(record.columnCounts[100], 440u);
  EXPECT_EQ(record.columnCounts[400], 0u);
  EXPECT_EQ(record.columnCounts[10], 0u);  // outside the window
  EXPECT_NEAR(record.rowCounts[250], 220, 2);
  EXPECT_NEAR(record.columnProfile[150], 55, 1);
  EXPECT_FLOAT_EQ(record.statusRatios[1], 1.0f);

  // A 500 x 500 frame is measured as it is, to the column.
  imaging::GreyImage square(kLfdSide, kLfdSide);
  for (int y = 0; y < kLfdSide; ++y) {
    for (int x = 0; x < 300; ++x) square.At(x, y) = 200;
  }
  detector.addFrame(square, judgedRatios(1), kModel);
  EXPECT_EQ(detector.newest().columnCounts[299], 440u);
  EXPECT_EQ(detector.newest().columnCounts[300], 0u);
  EXPECT_EQ(darkPixelCount(detector.newest()), 440.0 * 270);

  // A model value of 0 gives a ratio of 0, not an infinity.
  detector.addFrame(square, judgedRatios(1), {100, 0, 100, 100, 100});
  EXPECT_FLOAT_EQ(detector.newest().statusRatios[1], 0.0f);
  EXPECT_FLOAT_EQ(detector.newest().statusRatios[2], 1.0f);
}

TEST(LfdRecords, AColumnNeedsTenDarkPixelsForItsMean) {
  auto withColumn = [](int darkPixels) {
    imaging::GreyImage frame = centreDarkness(5000);
    for (int y = 0; y < darkPixels; ++y) frame.At(50, 100 + y) = 0;
    FakeFingerDetector detector;
    detector.addFrame(frame, judgedRatios(1), kModel);
    return detector.newest();
  };
  const LfdRecord none = withColumn(0), nine = withColumn(9), ten = withColumn(10);
  EXPECT_EQ(nine.columnCounts[50], 9u);
  EXPECT_EQ(nine.columnProfile, none.columnProfile);
  EXPECT_GT(ten.columnProfile[50], none.columnProfile[50] + 1);
}

TEST(LfdRecords, TheRingKeeps999Records) {
  FakeFingerDetector detector;
  const imaging::GreyImage frame = centreDarkness(5000);
  for (int i = 0; i < 999; ++i) detector.addFrame(frame, judgedRatios(1), kModel);
  EXPECT_EQ(detector.historySize(), 999);
  detector.addFrame(frame, judgedRatios(1), kModel);
  EXPECT_EQ(detector.historySize(), 999);
  detector.clearHistory();
  EXPECT_EQ(detector.historySize(), 0);
  EXPECT_TRUE(detector.fingerPresent());  // the presence state outlives the history
}

TEST(LfdProfiles, SmoothingAndDips) {
  std::vector<double> flat(kLfdSide, 40.0);
  smoothProfile(flat.data(), kLfdSide);
  for (double v : flat) EXPECT_NEAR(v, 40.0, 1e-9);
  // A bump keeps its place: the two passes cancel each other's shift.
  std::vector<double> bump(kLfdSide, 0.0);
  for (int i = 150; i < 350; ++i) bump[i] = 100.0 * std::sin((i - 150) * M_PI / 200.0);
  smoothProfile(bump.data(), kLfdSide);
  EXPECT_NEAR(std::max_element(bump.begin(), bump.end()) - bump.begin(), 249, 2);

  auto recordOf = [](const std::vector<double>& columns, const std::vector<double>& rows) {
    LfdRecord record;
    std::copy(columns.begin(), columns.end(), record.columnProfile.begin());
    std::copy(rows.begin(), rows.end(), record.rowProfile.begin());
    return record;
  };
  std::vector<double> hump(kLfdSide, 0.0), twoHumps(kLfdSide, 0.0), leadHeavy(kLfdSide, 0.0);
  for (int i = 100; i < 400; ++i) {
    hump[i] = 100 - std::abs(i - 250) / 3.0;
    twoHumps[i] = 50 + std::abs(i - 250) / 3.0;
    leadHeavy[i] = 100 - (i - 100) / 4.0;
  }
  ProfileDips dips = profileDips(recordOf(hump, twoHumps));
  EXPECT_FALSE(dips.columnLead);
  EXPECT_FALSE(dips.columnTrail);
  EXPECT_TRUE(dips.rowLead);
  EXPECT_TRUE(dips.rowTrail);
  dips = profileDips(recordOf(leadHeavy, std::vector<double>(kLfdSide, 0.0)));
  EXPECT_TRUE(dips.columnLead);
  EXPECT_FALSE(dips.columnTrail);
  EXPECT_FALSE(dips.rowLead);
  EXPECT_FALSE(dips.rowTrail);
}

TEST(LfdVerdicts, NothingRecordedIsFake) {
  FakeFingerDetector detector;
  for (uint32_t level = 1; level <= kLfdHighestLevel; ++level) EXPECT_EQ(detector.judge(level), kLfdFake);
  detector.addFrame(liveFinger(), judgedRatios(1), kModel);
  EXPECT_EQ(detector.judge(4), kLfdLive);
  // Lifting the finger empties the history.
  detector.addFrame(imaging::GreyImage(kLfdSide, kLfdSide), judgedRatios(1), kModel);
  EXPECT_EQ(detector.judge(4), kLfdFake);
}

TEST(LfdVerdicts, LiveAndFakeSyntheticFingersAtALevel) {
  struct VerdictCase {
    std::string name;
    bool fake;
    bool wide;
    int frames;
    std::array<float, 5> differences;
    uint32_t level;
    LfdVerdict expected;
  };
  const std::vector<VerdictCase> cases = {
      {"live finger, level 4", false, false, 5, judgedRatios(0.8f), 4, kLfdLive},
      {"live finger on a type-50 frame, level 4", false, true, 5, judgedRatios(0.8f), 4, kLfdLive},
      {"live finger, level 6", false, false, 5, judgedRatios(0.9f), 6, kLfdLive},
      {"live finger, flat ratios at level 4", false, false, 5, judgedRatios(0.7f), 4, kLfdFake},
      {"ratio equal to the threshold", false, false, 1, judgedRatios(0.76f), 4, kLfdFake},
      {"one ratio of three above", false, false, 3, {0, 0, 0, 90, 0}, 4, kLfdLive},
      {"words 0 and 4 take no part", false, false, 3, {90, 0, 0, 0, 90}, 4, kLfdFake},
      {"level 1 passes any ratio above 0", false, false, 5, judgedRatios(0.01f), 1, kLfdLive},
      {"level 1 with ratio 0", false, false, 5, judgedRatios(0.0f), 1, kLfdFake},
      {"fake finger, level 4", true, false, 5, judgedRatios(0.9f), 4, kLfdFake},
      {"fake finger on a type-50 frame, level 4", true, true, 5, judgedRatios(0.9f), 4, kLfdFake},
      {"fake finger, level 1: the trail dip alone scores 1", true, false, 5, judgedRatios(0.9f), 1, kLfdFake},
  };
  const imaging::GreyImage live = liveFinger(), fake = fakeFinger();
  const imaging::GreyImage wideLive = onWideFrame(live), wideFake = onWideFrame(fake);
  const ProfileDips fakeDips = [&] {
    FakeFingerDetector probe;
    probe.addFrame(fake, judgedRatios(1), kModel);
    return profileDips(probe.newest());
  }();
  ASSERT_TRUE(fakeDips.rowTrail);
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFingerDetector detector;
    const imaging::GreyImage& frame = c.wide ? (c.fake ? wideFake : wideLive) : (c.fake ? fake : live);
    for (int i = 0; i < c.frames; ++i) detector.addFrame(frame, c.differences, kModel);
    EXPECT_EQ(detector.judge(c.level), c.expected);
  }
}

TEST(LfdVerdicts, OnlyTheCurrentPlacementCounts) {
  // A fake pressed and rolled off to its tip, then a live finger: the tip frames mark where the
  // placement began, so the fake frames before it do not count.
  const imaging::GreyImage live = liveFinger(2), fake = fakeFinger(2), tip = fingerTip();
  FakeFingerDetector withTip, withoutTip;
  for (int i = 0; i < 20; ++i) {
    withTip.addFrame(fake, judgedRatios(0.9f), kModel);
    withoutTip.addFrame(fake, judgedRatios(0.9f), kModel);
  }
  for (int i = 0; i < 2; ++i) withTip.addFrame(tip, judgedRatios(0.9f), kModel);
  for (int i = 0; i < 5; ++i) {
    withTip.addFrame(live, judgedRatios(0.9f), kModel);
    withoutTip.addFrame(live, judgedRatios(0.9f), kModel);
  }
  ASSERT_EQ(withTip.historySize(), 27);
  EXPECT_EQ(withTip.judge(4), kLfdLive);
  EXPECT_EQ(withoutTip.judge(4), kLfdFake);
}

}  // namespace
}  // namespace wx_sdk
