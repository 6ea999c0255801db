// The capture decision: its limits per mode, type and option, the measures that make a frame
// ready, stillness, the settling frames, contrast steering, the frame-time throttle, the roll-start
// decision, the roll change thumbnail, and the decision on synthetic slap frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/GreyImage.h"
#include "platform/DeviceClock.h"
#include "scanner_sdk/CaptureDecision.h"
#include "scanner_sdk/RollThumbnail.h"
#include "simulators/SyntheticFingerprint.h"

namespace wx_sdk {
namespace {

struct LimitCase {
  uint32_t type;
  int32_t mode, option;
  bool known;
  StillnessLimits still;
  PresenceLimits present;
};

TEST(DecisionLimits, TablesByModeTypeAndOption) {
  const std::vector<LimitCase> cases = {
      {50, 1, 0, true, {1000, 1, 10}, {1000, 1, 40}},
      {50, 9, 3, true, {2000, 3, 30}, {400, 1, 24}},
      {0, 1, 0, true, {200, 1, 4}, {1000, 1, 70}},
      {48, 9, 1, true, {300, 2, 8}, {800, 1, 56}},
      {50, 2, 2, true, {400, 3, 12}, {1200, 2, 42}},
      {0, 3, 3, true, {400, 3, 12}, {800, 1, 42}},
      {0, 4, 0, true, {200, 1, 4}, {5000, 4, 70}},
      {32, 4, 3, true, {400, 3, 12}, {2000, 1, 42}},
      {0, 8, 0, true, {1000, 1, 6}, {20000, 1, 70}},
      {50, 8, 2, true, {2000, 3, 14}, {12000, 1, 42}},
      {0, 5, 0, false, {}, {}},
      {0, 6, 0, false, {}, {}},
      {0, 7, 0, false, {}, {}},
      {0, 0, 0, false, {}, {}},
      {0, 10, 0, false, {}, {}},
      {0, 4, 4, false, {}, {}},
      {0, 4, -1, false, {}, {}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode) + " option " +
                 std::to_string(c.option));
    StillnessLimits still;
    PresenceLimits present;
    ASSERT_EQ(decisionLimits(c.type, c.mode, c.option, still, present), c.known);
    if (!c.known) continue;
    EXPECT_EQ(still.area, c.still.area);
    EXPECT_EQ(still.regions, c.still.regions);
    EXPECT_EQ(still.level, c.still.level);
    EXPECT_EQ(present.area, c.present.area);
    EXPECT_EQ(present.regions, c.present.regions);
    EXPECT_EQ(present.contrast, c.present.contrast);
  }
}

DecisionSettings flatSettings(int32_t mode, int32_t option, uint32_t type = 0) {
  DecisionSettings settings;
  settings.deviceType = type;
  settings.acquisitionState = kDecisionPreview;
  settings.modeIndex = mode;
  settings.captureOption = option;
  return settings;
}

PresenceMeasures measures(int32_t area, int32_t regions, int32_t level, int32_t low, int32_t high) {
  PresenceMeasures m;
  m.area = area;
  m.blobs = regions;
  m.meanGrey = level;
  m.minGrey = low;
  m.maxGrey = high;
  return m;
}

// The answer to the sixth analysed frame after five others of the same measures.
bool readyWhenSteady(const DecisionSettings& settings, const PresenceMeasures& m) {
  platform::ManualDeviceClock clock;
  CaptureDecision decision(clock);
  int32_t contrast = 0;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(decision.judgeFlatMeasures(settings, m, contrast));
  return decision.judgeFlatMeasures(settings, m, contrast);
}

struct ReadyCase {
  std::string name;
  DecisionSettings settings;
  PresenceMeasures measures;
  bool ready;
};

TEST(FlatDecision, MeasuresToReadyOrNot) {
  auto withCeiling = [](DecisionSettings s, int32_t ceiling) {
    s.decisionOption = ceiling;
    return s;
  };
  const std::vector<ReadyCase> cases = {
      {"four fingers, option 0", flatSettings(4, 0), measures(6000, 4, 160, 40, 120), true},
      {"three regions where four are asked", flatSettings(4, 0), measures(6000, 3, 160, 40, 120), false},
      {"area at the limit", flatSettings(4, 0), measures(5000, 4, 160, 40, 120), false},
      {"contrast at the limit", flatSettings(4, 0), measures(6000, 4, 160, 40, 110), false},
      {"option 3 takes one region", flatSettings(4, 3), measures(2001, 1, 160, 40, 83), true},
      {"option 3 area at the limit", flatSettings(4, 3), measures(2000, 1, 160, 40, 83), false},
      {"two fingers", flatSettings(2, 1), measures(1601, 2, 160, 40, 97), true},
      {"one finger on a slap scanner needs contrast 70", flatSettings(1, 0), measures(1001, 1, 160, 40, 81), false},
      {"one finger on type 50 needs contrast 40", flatSettings(1, 0, 50), measures(1001, 1, 160, 40, 81), true},
      {"full sensor", flatSettings(8, 0), measures(20001, 1, 160, 40, 111), true},
      {"modes 5 to 7 never pass", flatSettings(6, 3), measures(30000, 4, 160, 0, 200), false},
      {"under the contrast ceiling", withCeiling(flatSettings(4, 0), 80), measures(6000, 4, 41, 40, 120), true},
      {"over the contrast ceiling", withCeiling(flatSettings(4, 0), 79), measures(6000, 4, 160, 40, 120), false},
      {"level at half the contrast", withCeiling(flatSettings(4, 0), 80), measures(6000, 4, 40, 40, 120), false},
      {"full sensor skips the level test", withCeiling(flatSettings(8, 0), 80), measures(20001, 1, 40, 40, 120), true},
  };
  for (const ReadyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readyWhenSteady(c.settings, c.measures), c.ready);
  }
}

struct StillCase {
  std::string name;
  PresenceMeasures newest;
  bool ready;
};

TEST(FlatDecision, StillnessComparesWithTheFrameThreeBack) {
  const PresenceMeasures base = measures(6000, 4, 160, 40, 120);
  const std::vector<StillCase> cases = {
      {"area moved 199", measures(6199, 4, 160, 40, 120), true},
      {"area moved 200", measures(5800, 4, 160, 40, 120), false},
      {"one region more", measures(6000, 5, 160, 40, 120), true},
      {"two regions more", measures(6000, 6, 160, 40, 120), false},
      {"level moved 3", measures(6000, 4, 157, 40, 120), true},
      {"level moved 4", measures(6000, 4, 164, 40, 120), false},
  };
  for (const StillCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualDeviceClock clock;
    CaptureDecision decision(clock);
    int32_t contrast = 0;
    for (int i = 0; i < 5; ++i) decision.judgeFlatMeasures(flatSettings(4, 0), base, contrast);
    EXPECT_EQ(decision.judgeFlatMeasures(flatSettings(4, 0), c.newest, contrast), c.ready);
    EXPECT_EQ(decision.history().areaHistory[0], c.newest.area);
    EXPECT_EQ(decision.history().areaHistory[3], base.area);
  }
}

TEST(FlatDecision, SettlingStepsAndReset) {
  platform::ManualDeviceClock clock;
  CaptureDecision decision(clock);
  const PresenceMeasures ready = measures(6000, 4, 160, 40, 120);
  int32_t contrast = 0;
  std::vector<bool> answers;
  for (int i = 0; i < 7; ++i) answers.push_back(decision.judgeFlatMeasures(flatSettings(4, 0), ready, contrast));
  EXPECT_EQ(answers, (std::vector<bool>{false, false, false, false, false, true, true}));
  EXPECT_EQ(decision.step(), 7);
  decision.clearStep();
  EXPECT_FALSE(decision.judgeFlatMeasures(flatSettings(4, 0), ready, contrast));
  decision.reset();
  EXPECT_EQ(decision.step(), 0);
  EXPECT_EQ(decision.history().areaHistory[0], 0);
}

TEST(FlatDecision, ContrastSteering) {
  // Level 200 (target 25) from 0. The first analysed frame is not still (the older measures are
  // still 0) and the next four settle; then three rising steps answer false, and once a quarter
  // of the excess comes off the frame is judged.
  platform::ManualDeviceClock clock;
  CaptureDecision decision(clock);
  DecisionSettings settings = flatSettings(4, 0);
  settings.autoContrast = true;
  const PresenceMeasures ready = measures(6000, 4, 200, 40, 120);
  int32_t contrast = 0;
  std::vector<int32_t> seen;
  std::vector<bool> answers;
  for (int i = 0; i < 10; ++i) {
    answers.push_back(decision.judgeFlatMeasures(settings, ready, contrast));
    seen.push_back(contrast);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0, 0, 0, 10, 20, 30, 29, 28}));
  EXPECT_EQ(answers, (std::vector<bool>{false, false, false, false, false, false, false, false, true, true}));

  struct SteerCase {
    int32_t level, from, to;
    bool judged;
  };
  for (const SteerCase& c : std::vector<SteerCase>{
           {160, 0, 5, true}, {149, 30, 0, true}, {200, 28, 28, true}, {200, 60, 52, true}, {200, 14, 24, false}}) {
    SCOPED_TRACE(c.level);
    int32_t value = c.from;
    EXPECT_EQ(steerContrast(c.level, value), c.judged);
    EXPECT_EQ(value, c.to);
  }
}

TEST(FlatDecision, WaitingFramesSteerOnlyWithBothSwitchesAndAFinger) {
  struct WaitCase {
    bool automatic;
    int32_t regions;
    int32_t contrast;
  };
  for (const WaitCase& c : std::vector<WaitCase>{{true, 1, 5}, {false, 1, 0}, {true, 0, 0}}) {
    SCOPED_TRACE(c.automatic);
    platform::ManualDeviceClock clock;
    CaptureDecision decision(clock);
    DecisionSettings settings = flatSettings(4, 0);
    settings.autoContrast = true;
    settings.automaticContrast = c.automatic;
    int32_t contrast = 0;
    // Too small to be ready; level 160 steers to 5 at once.
    EXPECT_FALSE(decision.judgeFlatMeasures(settings, measures(100, c.regions, 160, 40, 120), contrast));
    EXPECT_EQ(contrast, c.contrast);
  }
}

TEST(CaptureDecision, OtherStatesAnswerAtOnce) {
  platform::ManualDeviceClock clock;
  CaptureDecision decision(clock);
  const imaging::GreyImage white(64, 64);
  int32_t contrast = 0;
  for (uint32_t state : {0u, 2u, 4u}) {
    DecisionSettings settings = flatSettings(4, 0);
    settings.acquisitionState = state;
    EXPECT_TRUE(decision.decide(settings, white, white, contrast));
  }
  EXPECT_EQ(decision.step(), 0);
  EXPECT_FALSE(decision.flatTiming().started);
}

TEST(CaptureDecision, ThrottleAnalysesEvery80MsOfFrameTime) {
  platform::ManualDeviceClock clock;
  CaptureDecision decision(clock);
  const imaging::GreyImage white(64, 64);
  const DecisionSettings settings = flatSettings(4, 0);
  int32_t contrast = 0;
  auto analysedCalls = [&](int calls) {
    std::vector<int> analysed;
    for (int call = 1; call <= calls; ++call) {
      const int32_t before = decision.step();
      decision.decide(settings, white, white, contrast);
      if (decision.step() != before) analysed.push_back(call);
      clock.advanceMs(20);
    }
    return analysed;
  };
  // The first capture: the interval mean grows as the history of five fills.
  decision.clearCounters();
  EXPECT_EQ(analysedCalls(11), (std::vector<int>{1, 7, 11}));
  EXPECT_EQ(decision.flatTiming().meanMs, 20);
  // The next capture on 20 ms frames: its first call, then every fourth.
  decision.clearCounters();
  EXPECT_EQ(analysedCalls(9), (std::vector<int>{1, 5, 9}));
  EXPECT_FALSE(decision.rollTiming().started);
}

// A roll finger search that reports what the test scripts.
struct ScriptedRollFinger {
  std::vector<RollFinger> answers;
  std::size_t next = 0;
  RollFinger operator()(const imaging::GreyImage&, const imaging::GreyImage&, const std::array<int32_t, 5>&) {
    return next < answers.size() ? answers[next++] : RollFinger{};
  }
};

TEST(RollDecision, ConsecutiveFingerFramesByGreyAndContrast) {
  struct RollCase {
    int32_t grey;
    int needed;
    int32_t contrast;
  };
  for (const RollCase& c : std::vector<RollCase>{{150, 4, 20}, {90, 2, 0}, {201, 8, 45}, {100, 4, 0}, {200, 4, 45}}) {
    SCOPED_TRACE(c.grey);
    platform::ManualDeviceClock clock;
    CaptureDecision decision(clock);
    ScriptedRollFinger script;
    // A lost finger in the middle starts the count again.
    script.answers.push_back({true, c.grey});
    script.answers.push_back({false, 255});
    for (int i = 0; i < c.needed; ++i) script.answers.push_back({true, c.grey});
    auto shared = std::make_shared<ScriptedRollFinger>(script);
    decision.setRollDetector([shared](const auto& f, const auto& u, const auto& p) { return (*shared)(f, u, p); });
    DecisionSettings settings = flatSettings(4, 0);
    settings.acquisitionState = kDecisionRollWait;
    settings.autoContrast = true;
    const imaging::GreyImage frame(64, 64);
    int32_t contrast = -1;
    std::vector<bool> answers;
    for (std::size_t i = 0; i < script.answers.size(); ++i) {
      answers.push_back(decision.decide(settings, frame, frame, contrast));
      // Long frames: every call is analysed.
      clock.advanceMs(400);
    }
    std::vector<bool> expected(script.answers.size(), false);
    expected.back() = true;
    EXPECT_EQ(answers, expected);
    EXPECT_EQ(decision.step(), c.needed);
    EXPECT_EQ(contrast, c.contrast);
  }
  platform::ManualDeviceClock clock;
  CaptureDecision withoutSearch(clock);
  DecisionSettings settings = flatSettings(4, 0);
  settings.acquisitionState = kDecisionRollWait;
  int32_t contrast = 0;
  EXPECT_FALSE(withoutSearch.decide(settings, imaging::GreyImage(8, 8), imaging::GreyImage(8, 8), contrast));
}

TEST(CaptureDecision, SyntheticSlapBecomesReadyAndAnEmptyPlatenNever) {
  simulators::SlapSpec spec;
  spec.seed = 3;
  spec.width = 1000;
  spec.height = 640;
  const imaging::GreyImage slap = simulators::SyntheticSlap(spec);
  const imaging::GreyImage empty(slap.width, slap.height);
  const PresenceMeasures m = measureFingerPresence(slap);
  ASSERT_GT(m.area, 2000);
  for (const imaging::GreyImage* frame : {&slap, &empty}) {
    platform::ManualDeviceClock clock;
    CaptureDecision decision(clock);
    decision.clearCounters();
    int32_t contrast = 0;
    int answeredAt = 0;
    for (int call = 1; call <= 8 && answeredAt == 0; ++call) {
      if (decision.decide(flatSettings(4, 3), *frame, *frame, contrast)) answeredAt = call;
      clock.advanceMs(400);
    }
    EXPECT_EQ(answeredAt, frame == &slap ? 6 : 0);
  }
}

imaging::GreyImage scripted(int width, int height, uint8_t grey = 200) {
  return imaging::GreyImage(width, height, grey);
}

TEST(RollThumbnail, ComparesEveryFourthPixelOfEveryFourthRow) {
  RollThumbnail thumbnail;
  const imaging::GreyImage base = scripted(400, 300);
  EXPECT_EQ(thumbnail.compare(base), kRollNoThumbnail);
  thumbnail.store(base);
  EXPECT_EQ(thumbnail.thumbnail().width, 100);
  EXPECT_EQ(thumbnail.thumbnail().height, 75);

  struct Step {
    std::string name;
    int changed;  // grid pixels changed
    int by;       // grey levels
    bool onGrid;
    RollChange expected;
  };
  const std::vector<Step> steps = {
      {"unchanged", 0, 0, true, kRollStill},
      {"19 pixels by 16", 19, 16, true, kRollStill},
      {"20 pixels by 16", 20, 16, true, kRollMoved},
      {"20 pixels by 15", 20, 15, true, kRollStill},
      {"20 pixels darker by 16", 20, -16, true, kRollMoved},
      {"400 pixels off the grid", 400, 50, false, kRollStill},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    imaging::GreyImage frame = base;
    for (int i = 0; i < s.changed; ++i) {
      const int x = 4 * (i % 100) + (s.onGrid ? 0 : 1), y = 4 * (i / 100);
      frame.At(x, y) = static_cast<uint8_t>(200 + s.by);
    }
    EXPECT_EQ(thumbnail.compare(frame), s.expected);
  }
  // The same quarter size compares; another does not.
  EXPECT_EQ(thumbnail.compare(scripted(403, 303)), kRollStill);
  EXPECT_EQ(thumbnail.compare(scripted(404, 300)), kRollNoThumbnail);
  // A stored frame of another size replaces the thumbnail.
  thumbnail.store(scripted(800, 600, 100));
  EXPECT_EQ(thumbnail.compare(base), kRollNoThumbnail);
  EXPECT_EQ(thumbnail.compare(scripted(800, 600, 100)), kRollStill);
  thumbnail.clear();
  EXPECT_EQ(thumbnail.compare(scripted(800, 600, 100)), kRollNoThumbnail);
}

TEST(RollThumbnail, RollingSequenceCountsStillFrames) {
  // A finger band moving across, then resting: the counter of still frames the processing thread
  // keeps rises only while the band rests.
  RollThumbnail thumbnail;
  auto band = [](int left) {
    imaging::GreyImage frame(320, 240);
    for (int y = 40; y < 200; ++y) {
      for (int x = left; x < left + 60; ++x) frame.At(x, y) = 60;
    }
    return frame;
  };
  const std::vector<int> positions = {40, 48, 56, 64, 64, 64, 64, 72};
  std::vector<int> stillFrames;
  int still = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const imaging::GreyImage frame = band(positions[i]);
    if (i > 0) still = thumbnail.compare(frame) == kRollStill ? still + 1 : 0;
    thumbnail.store(frame);
    stillFrames.push_back(still);
  }
  EXPECT_EQ(stillFrames, (std::vector<int>{0, 0, 0, 0, 1, 2, 3, 0}));
}

}  // namespace
}  // namespace wx_sdk
