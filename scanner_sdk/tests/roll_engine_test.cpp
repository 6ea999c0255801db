// The roll engine fed scripted rolls of a synthetic finger: a contact strip of the finger that
// moves across the platen from frame to frame, as the skin unrolls onto it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "imaging/TemplateMatching.h"
#include "platform/DeviceClock.h"
#include "scanner_sdk/RollEngine.h"
#include "simulators/SyntheticFingerprint.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

// Exercises the roll engine in two ways. Scripted tests turn a list of finger positions into
// synthetic frames, feed them one by one under a hand-driven clock, and check the end code, the
// number of frames taken and the counters left in the state. Verdict tests skip the frames: they
// reset a state, write its counters and finger edges directly, and ask for the verdict. The state
// has to be reset before either path, since the reset sets the direction, starting edges and
// profile that the roll is judged by. A last test compares the assembled image with the finger it
// was rolled from.
constexpr int kWidth = 640, kHeight = 480;
constexpr int kLifted = -1;  // a frame with no finger on the platen
constexpr std::uint8_t kPlaten = 235;

// An impression of a master finger, made once per run.
const GreyImage& Master(std::uint64_t seed, std::uint64_t impression = 0) {
  // Lookup by [] inserts an empty image for a new key, and that emptiness triggers the generation
  // below. References into a std::map survive later insertions, so tests can hold several masters
  // at once.
  static std::map<std::pair<std::uint64_t, std::uint64_t>, GreyImage> made;
  GreyImage& image = made[{seed, impression}];
  if (image.Empty()) {
    simulators::FingerSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.seed = seed;
    spec.impression = impression;
    spec.noise = 0;
    image = simulators::SyntheticFinger(spec);
  }
  return image;
}

std::vector<std::uint8_t> Template(imaging::TemplateContext& context, const GreyImage& image) {
  // The buffer starts at the largest template size and is then cut to the size reported, because
  // callers pass the vector's own size on to the matcher.
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  int size = 0;
  EXPECT_EQ(imaging::extractTemplate(&context, image, buffer.data(), buffer.size(), &size), 0);
  buffer.resize(static_cast<std::size_t>(size));
  return buffer;
}

bool SameFinger(imaging::TemplateContext& context, const std::vector<std::uint8_t>& a,
                const std::vector<std::uint8_t>& b) {
  // Starts at 0 so that only an explicit decision of 1 counts as the same finger; the return code
  // of the call is not looked at.
  int matched = 0;
  imaging::matchTemplates(&context, a.data(), a.size(), b.data(), b.size(), imaging::kTemplateFormat,
                          imaging::kDefaultSecurityLevel, &matched, nullptr);
  return matched == 1;
}

// The platen with the master's skin touching it in a strip around `centre` (none for kLifted),
// between rows `top` and `bottom`, its skin `drift` rows lower than the master's, and with a smudge
// at its top right corner when `dirt` is set.
GreyImage RollFrame(const GreyImage& master, int centre, bool dirt = false, int top = 0, int bottom = kHeight,
                    int drift = 0) {
  GreyImage frame(kWidth, kHeight, kPlaten);
  // A lifted finger fails the condition at once and leaves a bare platen, but the smudge further
  // down is still drawn. That is how a dirty platen without a finger is made.
  for (int y = top; y < bottom && centre != kLifted; ++y)
    for (int x = std::max(0, centre - 90); x <= std::min(kWidth - 1, centre + 90); ++x) {
      // The contact strip is an ellipse 90 columns to either side of the centre and 200 rows above
      // and below row 240. At centre 300 its widest row spans columns 210 to 390.
      const double u = (x - centre) / 90.0, v = (y - kHeight / 2) / 200.0;
      // With a drift of 3, row 240 shows the master's row 237. The clamp repeats the master's
      // first or last row where the shifted row would fall outside the image.
      if (u * u + v * v <= 1) frame.At(x, y) = master.At(x, std::clamp(y - drift, 0, kHeight - 1));
    }
  // Squares of 3 pixels alternate between 60 and 200 in columns 560 to 623. The rightmost finger
  // in these scripts, at centre 440, ends at column 530, so finger and smudge stay apart.
  for (int y = 8; dirt && y < 72; ++y)
    for (int x = 560; x < 624; ++x) frame.At(x, y) = (x / 3 + y / 3) % 2 ? 60 : 200;
  return frame;
}

// Both ends are included when the distance is a multiple of the step: 230 to 430 by 20 gives 11
// centres. The sign of the step must match the direction, otherwise the list is empty, and a step
// of 0 never finishes once `from` is at or beyond `to`.
std::vector<int> Steps(int from, int to, int step) {
  std::vector<int> centres;
  for (int c = from; step > 0 ? c <= to : c >= to; c += step) centres.push_back(c);
  return centres;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds one scripted roll. `frames` and `slideChecked` add up over calls of Run and are not
// cleared by it, so a test takes a new Roll for each script.
struct Roll {
  platform::ManualDeviceClock clock;
  // The state is given the address of `clock`, so the clock has to be declared first: members are
  // built in order and destroyed in reverse, which keeps it alive as long as the state.
  std::unique_ptr<RollState> state = createRollState(kWidth, kHeight, &clock);
  GreyImage rolled, rolledTexture;
  bool pacing = true;
  int frames = 0;                  // frames taken with 0
  std::vector<bool> slideChecked;  // per frame: the slide check took its quarter images
  std::vector<int> drift;          // per frame: rows the skin slid down (none: 0)

  // Starts the roll on the first frame as the capture thread does, then feeds every frame until
  // the engine ends the roll; its end code, or 0 when it never ended.
  // `partlyLifted` frames show the strip without its tip and its lowest part.
  int Run(const GreyImage& master, const std::vector<int>& centres, int direction, bool dirt = false, int profile = 1,
          const std::vector<std::size_t>& partlyLifted = {}) {
    RollFrameAnalysis a;
    const RollSettings settings = rollProfileSettings(profile);
    const GreyImage first = RollFrame(master, centres[0], dirt);
    // The result code is left aside because a smudged platen reports kRollDirtyPlaten even with a
    // finger on it, and such rolls must still start. Only the finger's presence and its box matter
    // here, so the first centre must not be kLifted.
    analyseRollFrame(first, first, settings, a);
    EXPECT_TRUE(a.fingerPresent);
    // The analysis works on a quarter-size image, so its box edges are multiplied by 4 to get
    // platen pixels: an edge at 35 becomes column 140.
    resetRollState(state.get(), direction, 4 * a.box[0], 4 * a.box[1], settings, profile, pacing, 50);
    for (std::size_t i = 0; i < centres.size(); ++i) {
      const bool lifted = std::find(partlyLifted.begin(), partlyLifted.end(), i) != partlyLifted.end();
      // A partly lifted frame keeps rows 170 to 379 of a strip that otherwise reaches from row 40
      // to row 440. Frames past the end of `drift` are drawn without any slide.
      const GreyImage frame = RollFrame(master, centres[i], dirt, lifted ? 170 : 0, lifted ? 380 : kHeight,
                                        i < drift.size() ? drift[i] : 0);
      // Time moves only here, so consecutive frames are exactly 50 ms apart whatever the speed of
      // the machine. The paced slide check depends on this.
      clock.advanceMs(50);
      const int code = processRollFrame(*state, frame, frame, rolled, rolledTexture);
      // Recorded before the end code is tested, so the frame that ends a roll has an entry here
      // although it is not counted in `frames`.
      slideChecked.push_back(state->previousGrey.pixels == state->currentGrey.pixels);
      if (code != kRollGoOn) return code;
      ++frames;
    }
    return kRollGoOn;
  }
};

TEST(RollFrameAnalysis, FingerDirtAndEmptyPlaten) {
  const GreyImage& master = Master(3);
  RollFrameAnalysis a;
  GreyImage quarter, mask;
  std::vector<RowExtent> rows;
  const GreyImage frame = RollFrame(master, 300);
  EXPECT_EQ(analyseRollFrame(frame, frame, rollProfileSettings(1), a, &quarter, &mask, &rows), kRollGoOn);
  EXPECT_TRUE(a.fingerPresent);
  EXPECT_NEAR(4 * a.centre, 300, 8);
  EXPECT_NEAR(4 * a.box[0], 210, 12);
  EXPECT_NEAR(4 * a.box[1], 390, 12);
  EXPECT_EQ(quarter.width, kWidth / 4);
  // The mask is 0 on the finger and 255 off it. Quarter-size row 60 corresponds to row 240, where
  // the strip is widest.
  EXPECT_EQ(mask.At(a.centre, kHeight / 8), 0);
  EXPECT_EQ(mask.At(5, 5), 255);
  const RowExtent middle = rows[kHeight / 8];
  EXPECT_LT(middle.first, a.centre);
  EXPECT_GT(middle.second, a.centre);
  EXPECT_LT(a.meanGrey, 209);

  const GreyImage dirty = RollFrame(master, 300, true);
  // Dirt beside a finger changes the code but not the finger's detection; the same smudge alone
  // must not pass for a finger, as the next frame checks.
  EXPECT_EQ(analyseRollFrame(dirty, dirty, rollProfileSettings(1), a), kRollDirtyPlaten);
  EXPECT_TRUE(a.fingerPresent);
  const GreyImage empty = RollFrame(master, kLifted, true);
  EXPECT_EQ(analyseRollFrame(empty, empty, rollProfileSettings(1), a), kRollNoFinger);
  EXPECT_FALSE(a.fingerPresent);
  // The smudge's pattern spread over the whole platen gets a code of its own, distinct from the
  // one for dirt beside a finger.
  GreyImage covered(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) covered.At(x, y) = (x / 3 + y / 3) % 2 ? 60 : 200;
  EXPECT_EQ(analyseRollFrame(covered, covered, rollProfileSettings(1), a), kRollSensorDirty);
}

TEST(RollEngine, ScriptedRolls) {
  const GreyImage& master = Master(3);
  // Sweep is measured between outer edges: centres 230 to 430 cover columns 140 to 520, which is
  // 380 pixels. The same step back of 24 ends an accepted roll after that sweep, but is a wrong
  // direction when the centre has moved only 120. The ending frame is not counted, so 11 centres
  // followed by 406 give 11 frames. A jump of 170 does not end the roll by itself: its frame is
  // taken, and the verdict comes at the lift.
  struct {
    const char* what;
    int direction;
    std::vector<int> centres;
    bool dirt;
    int code;
    int frames;  // taken before the end
    int profile = 1;
  } const cases[] = {
      {"lifted after 60 pixels", kRollTowardsLargerX, Join(Steps(230, 290, 20), {kLifted}), false, kRollTooShort, 4},
      {"lifted after 60 pixels, dirty platen", kRollTowardsLargerX, Join(Steps(230, 290, 20), {kLifted}), true,
       kRollTooShort, 4},
      {"back 24 after sweeping 380", kRollTowardsLargerX, Join(Steps(230, 430, 20), {406}), false, kRollAccepted, 11},
      {"back 24 after 120", kRollTowardsLargerX, Join(Steps(230, 350, 20), {326}), false, kRollWrongDirection, 7},
      {"put down again near the start", kRollTowardsLargerX,
       Join({230, 254, 230}, Join(Steps(250, 430, 20), {kLifted})), false, kRollAccepted, 13},
      {"put down again too far back", kRollTowardsLargerX, {230, 250, 270, 150}, false, kRollWrongDirection, 3},
      {"rolled the other way", kRollTowardsSmallerX, Join(Steps(430, 230, -20), {kLifted}), false, kRollAccepted, 11},
      // 170 pixels in one frame: beyond the first jump limit of profile 2, not of profile 1.
      {"jump of 170", kRollTowardsLargerX, {230, 250, 270, 440, kLifted}, false, kRollTooFast, 4, 2},
      {"jump of 170", kRollTowardsLargerX, {230, 250, 270, 440, kLifted}, false, kRollAccepted, 4, 1},
      {"slowly the wrong way", kRollTowardsLargerX, Join(Steps(430, 330, -10), {kLifted}), false, kRollWrongDirection,
       11},
  };
  for (const auto& test : cases) {
    Roll roll;
    EXPECT_EQ(roll.Run(master, test.centres, test.direction, test.dirt, test.profile), test.code)
        << test.what << ", profile " << test.profile;
    EXPECT_EQ(roll.frames, test.frames) << test.what;
    if (test.dirt) {
      // Each frame taken on a dirty platen is counted once; the closing lifted frame, dirty as
      // well, adds nothing.
      EXPECT_EQ(roll.state->dirtyFrames, test.frames) << test.what;
    }
  }
}

TEST(RollEngine, RestartStartsTheRollAgain) {
  const GreyImage& master = Master(3);
  Roll roll;
  EXPECT_EQ(roll.Run(master, {230, 254, 230}, kRollTowardsLargerX), kRollGoOn);
  // Stepping back 24 pixels close to the start begins the roll anew, so of the three frames fed
  // only the last one counts, as the first of the new roll.
  EXPECT_EQ(roll.state->framesSeen, 1);
  EXPECT_NEAR(roll.state->startCentre, 230, 6);
  EXPECT_EQ(isRollLongEnough(roll.state.get()), 0);
}

TEST(RollEngine, SecondRollForgetsTheFirst) {
  const GreyImage& master = Master(3);
  Roll roll;
  EXPECT_EQ(roll.Run(master, Join(Steps(230, 430, 20), {kLifted}), kRollTowardsLargerX), kRollAccepted);
  // Reuses the same state with the other direction and profile. The edges 340 and 520 are those of
  // a finger at centre 430, and -1 stands for a centre not yet seen.
  resetRollState(roll.state.get(), kRollTowardsSmallerX, 340, 520, rollProfileSettings(2), 2, true, 50);
  EXPECT_EQ(roll.state->lastCentre, -1);
  EXPECT_EQ(roll.state->previousCentre, -1);
  EXPECT_EQ(roll.state->earlierCentre, -1);
  EXPECT_EQ(roll.state->framesSeen, 0);
  EXPECT_EQ(roll.state->moderateJumps + roll.state->bigJumps, 0);
}

TEST(RollEngine, StillFramesNeitherStitchNorEndTheRoll) {
  const GreyImage& master = Master(3);
  Roll roll;
  std::vector<int> centres = Steps(230, 430, 20);
  // The sweep already ends at 430, so these 60 frames, three seconds of them, show no movement at
  // all.
  centres.insert(centres.end(), 60, 430);
  EXPECT_EQ(roll.Run(master, centres, kRollTowardsLargerX), kRollGoOn);
  // Eleven positions give ten stitches, because the first frame is copied whole and the still ones
  // add none.
  EXPECT_EQ(roll.state->framesStitched, 10);
  EXPECT_EQ(roll.state->difficultRun, 0);
  EXPECT_EQ(isRollLongEnough(roll.state.get()), 1);
  // The verdict can be asked for while the roll is still going on.
  EXPECT_EQ(rollVerdict(roll.state.get()), kRollAccepted);
}

TEST(RollEngine, PartlyLiftedFingerFailsProfile3Only) {
  const GreyImage& master = Master(3);
  const std::vector<int> centres = Join(Steps(230, 430, 20), {kLifted});
  // Frames 5 and 6 lose their tip and lowest part in both runs and are counted as lifted in both.
  // Only the judgement differs by profile, and the missing skin must not be booked as dryness.
  for (const auto& [profile, code] : {std::pair{3, kRollPartLifted}, std::pair{1, kRollAccepted}}) {
    Roll roll;
    EXPECT_EQ(roll.Run(master, centres, kRollTowardsLargerX, false, profile, {5, 6}), code) << profile;
    EXPECT_EQ(roll.state->liftedFrames, 2) << profile;
    EXPECT_EQ(roll.state->dryFrames, 0) << profile;
  }
}

TEST(RollEngine, PacedSlideCheckRunsEveryQuarterSecond) {
  const GreyImage& master = Master(3);
  for (bool pacing : {true, false}) {
    Roll roll;
    roll.pacing = pacing;
    EXPECT_EQ(roll.Run(master, Steps(230, 430, 20), kRollTowardsLargerX), kRollGoOn);
    // Frame 0 is copied whole; the stitches from frame 1 on are 50 ms apart.
    std::vector<bool> expected(11, !pacing);
    expected[0] = false;
    // At 50 ms a frame, a quarter second is five frames: the check runs at frame 1, then at frame
    // 6, and would next be due at frame 11, one past the last.
    if (pacing) expected[1] = expected[6] = true;
    EXPECT_EQ(roll.slideChecked, expected) << pacing;
  }
}

TEST(RollEngine, VerdictFromTheCounters) {
  auto state = createRollState(64, 64);
  ASSERT_TRUE(state);
  // The rows sit on either side of the limits: profile 3 accepts 5 dry frames of 10 and refuses 6,
  // and profile 1 accepts 2 failed stitches and refuses 3. `partial` and `run` stay 0 throughout.
  struct {
    int profile, frames, dry, lifted, failed, partial, run, shifts, moderate, big;
    int code;
  } const cases[] = {
      {1, 10, 0, 0, 0, 0, 0, 0, 0, 0, kRollAccepted},
      {1, 10, 9, 0, 0, 0, 0, 0, 0, 0, kRollAccepted},  // dryness fails profile 3 only
      {3, 10, 6, 0, 0, 0, 0, 0, 0, 0, kRollTooDry},
      {3, 10, 5, 0, 0, 0, 0, 0, 0, 0, kRollAccepted},
      {3, 10, 0, 1, 0, 0, 0, 0, 0, 0, kRollPartLifted},
      {1, 10, 0, 1, 0, 0, 0, 0, 0, 0, kRollAccepted},
      {1, 10, 0, 0, 2, 0, 0, 0, 0, 0, kRollAccepted},  // tolerated by profile 1
      {2, 10, 0, 0, 2, 0, 0, 0, 0, 0, kRollShifted},
      {1, 10, 0, 0, 3, 0, 0, 0, 0, 0, kRollShifted},
      {1, 10, 0, 0, 0, 0, 0, 3, 0, 0, kRollShifted},
      {1, 10, 0, 0, 0, 0, 0, 1, 1, 0, kRollAccepted},  // one moderate jump in profile 1
      {2, 10, 0, 0, 0, 0, 0, 0, 1, 0, kRollTooFast},
      {1, 10, 0, 0, 0, 0, 0, 0, 0, 1, kRollTooFast},
      {1, 10, 0, 0, 0, 0, 0, 11, 1, 0, kRollShifted},  // sliding outweighs the jumps
  };
  for (const auto& t : cases) {
    // A roll that swept 400 pixels.
    resetRollState(state.get(), kRollTowardsLargerX, 0, 100, rollProfileSettings(t.profile), t.profile, false, 50);
    state->longEnough = 1;
    state->currentLeft = 300;
    state->currentRight = 400;
    state->framesSeen = t.frames;
    state->dryFrames = t.dry;
    state->liftedFrames = t.lifted;
    state->failedStitches = t.failed;
    state->partialStitches = t.partial;
    state->difficultRun = t.run;
    state->shiftEvents = t.shifts;
    state->moderateJumps = t.moderate;
    state->bigJumps = t.big;
    // The pointer difference prints the row's index in the table when a case fails.
    EXPECT_EQ(rollVerdict(state.get()), t.code) << &t - cases;
  }
  EXPECT_EQ(rollVerdict(nullptr), 0);
  EXPECT_FALSE(createRollState(0, 10));
}

// A roll that did not sweep the finger across the platen is judged by how far it went, whatever
// its counters: the finger's edges where it started and where they are now.
TEST(RollEngine, VerdictOfARollThatDidNotRoll) {
  auto state = createRollState(64, 64);
  ASSERT_TRUE(state);
  // Sweep runs from the trailing edge at the start to the leading edge now. Towards larger x, a
  // right edge of 400 gives 400 - 100 = 300, too short, and 500 gives 400, accepted. Towards
  // smaller x, a left edge of -100 gives 300 + 100 = 400. Two frames are too few even for that
  // sweep.
  struct {
    const char* what;
    int direction, longEnough, frames, currentLeft, currentRight;  // started at 100 .. 300
    int code;
    bool moved;
  } const cases[] = {
      {"still", kRollTowardsLargerX, 0, 80, 100, 300, kRollTooShort, false},
      {"30 pixels", kRollTowardsLargerX, 0, 10, 130, 330, kRollTooShort, true},
      {"long enough, 300 pixels swept", kRollTowardsLargerX, 1, 10, 200, 400, kRollTooShort, true},
      {"two frames", kRollTowardsLargerX, 1, 2, 300, 500, kRollTooShort, true},
      {"swept 400", kRollTowardsLargerX, 1, 10, 300, 500, kRollAccepted, true},
      {"40 pixels back", kRollTowardsLargerX, 0, 200, 60, 260, kRollWrongDirection, true},
      {"towards smaller x, 40 pixels back", kRollTowardsSmallerX, 0, 200, 140, 340, kRollWrongDirection, true},
      {"towards smaller x, swept 400", kRollTowardsSmallerX, 1, 10, -100, 100, kRollAccepted, true},
  };
  for (const auto& t : cases) {
    resetRollState(state.get(), t.direction, 100, 300, rollProfileSettings(1), 1, false, 50);
    state->longEnough = t.longEnough;
    state->framesSeen = t.frames;
    state->currentLeft = t.currentLeft;
    state->currentRight = t.currentRight;
    EXPECT_EQ(rollVerdict(state.get()), t.code) << t.what;
    EXPECT_EQ(rollMoved(state.get()), t.moved) << t.what;
  }
  EXPECT_FALSE(rollMoved(nullptr));
}

TEST(RollEngine, RolledFingerMatchesItsFlatImpression) {
  const GreyImage& master = Master(5);
  auto context = imaging::createTemplateContext();
  // Impression 1 of seed 5 is the same finger pressed differently from the rolled master, while
  // seed 6 is another finger. The match must accept the first and refuse the second.
  const auto flat = Template(*context, Master(5, 1)), stranger = Template(*context, Master(6, 1));
  for (int direction : {kRollTowardsLargerX, kRollTowardsSmallerX}) {
    Roll roll;
    // One value for each of the 11 centres; the lifted frame after them falls back to 0.
    roll.drift = {0, 1, 2, 3, 3, 2, 1, 0, -1, -2, -1};  // the skin stretches a little as it rolls
    const std::vector<int> centres = direction == kRollTowardsLargerX ? Steps(230, 430, 20) : Steps(430, 230, -20);
    ASSERT_EQ(roll.Run(master, Join(centres, {kLifted}), direction), kRollAccepted) << direction;
    // Every part of the swept skin shows the master, as far as the skin had slid in its frame.
    long difference = 0, count = 0;
    // This window lies inside the area the strip passes over between centres 230 and 430, so bare
    // platen does not enter the average.
    for (int y = 100; y < 380; ++y)
      for (int x = 240; x < 420; ++x, ++count) {
        int nearest = 255;
        // The offsets -2 to 3 are the range of `drift`. A pixel may come from any frame that
        // touched it, so it is compared with the master at each possible slide and the closest
        // grey counts.
        for (int d = -2; d <= 3; ++d) nearest = std::min(nearest, std::abs(roll.rolled.At(x, y) - master.At(x, y - d)));
        difference += nearest;
      }
    EXPECT_LT(difference / count, 12) << direction;
    const auto rolled = Template(*context, roll.rolled);
    EXPECT_TRUE(SameFinger(*context, rolled, flat)) << direction;
    EXPECT_FALSE(SameFinger(*context, rolled, stranger)) << direction;
  }
}

}  // namespace
}  // namespace wx_sdk
