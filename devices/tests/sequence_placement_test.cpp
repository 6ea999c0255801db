// TSequence's placement tests and swaps through the real sequence-check library. The rolled
// images are the fingers cut from synthetic slaps, the flat thumbs two captures of synthetic
// thumbs, so that every rolled finger matches its own flat image and no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include "devices/tests/SequenceFixture.h"
#include "devices/tests/SlapFingerCut.h"
#include "simulators/SyntheticFingerprint.h"

namespace devices::sequence_tests {
namespace {

using simulators::GreyImage;

// Genuine pairs of these images score above 150000, others below 60000.
constexpr int kCutoff = 100000;
constexpr int kSlapWidth = 800;
constexpr int kSlapHeight = 500;
constexpr int kLoadFailure = AWSEQ_ERR_OUT_OF_MEMORY;

// How the operator placed the fingers: the finger whose rolled image lies in each box 1 to 10,
// and whether the flat thumbs were exchanged. The slaps are always in place.
struct Placement {
  const char* name;
  std::array<int, 10> rolled;
  bool flatThumbsExchanged;
  // hands exchanged, right reversed, left reversed, thumbs exchanged
  std::array<bool, 4> verdict;
};

void PrintTo(const Placement& placement, std::ostream* out) { *out << placement.name; }

// The component with both slaps loaded and the images to place, made once for all the cases.
struct Scene {
  TSequence sequence;
  std::map<int, GreyImage> rolled;  // by finger
  std::array<GreyImage, 2> flatThumbs;

  Scene() {
    simulators::SlapSpec right;
    right.width = kSlapWidth;
    right.height = kSlapHeight;
    right.seed = 3;
    simulators::SlapSpec left = right;
    left.kind = simulators::SlapKind::LeftFour;
    left.seed = 4;
    for (const simulators::SlapSpec& spec : {right, left}) {
      const simulators::SyntheticSlapPrint slap = simulators::SyntheticSlapWithTruth(spec);
      for (const simulators::SlapFingerTruth& finger : slap.fingers) rolled[finger.position] = CutFinger(slap, finger);
      sequence.SetFingerRAW(spec.kind == simulators::SlapKind::RightFour ? 13 : 14, slap.image.pixels.data(),
                            slap.image.width, slap.image.height);
    }
    for (int thumb : {1, 6}) {
      simulators::FingerSpec spec;
      spec.width = spec.height = kSlapWidth / 4;
      spec.seed = 60 + thumb;
      spec.noise = 0.05;
      flatThumbs[thumb == 1 ? 0 : 1] = simulators::SyntheticFinger(spec);
      spec.impression = 2;
      spec.rotation = 6;
      spec.shift_x = 6;
      spec.distortion = 0.3;
      spec.noise = 0.2;
      rolled[thumb] = simulators::SyntheticFinger(spec);
    }
    sequence.SetMatchCutoff(kCutoff);
  }
};

class SequencePlacement : public ::testing::TestWithParam<Placement> {
 protected:
  void SetUp() override {
    Library().Reset();
    static Scene scene;
    scene_ = &scene;
    sequence_ = &scene.sequence;
    ASSERT_TRUE(sequence_->vSequenceObjectExist());
    ASSERT_EQ(sequence_->ReturnNumberSlapDigits(13), 4);
    ASSERT_EQ(sequence_->ReturnNumberSlapDigits(14), 4);
    ASSERT_EQ(scene.rolled.size(), 10u);
  }
  void TearDown() override { Library().Reset(); }

  void Arrange(const Placement& placement) {
    for (int box = 1; box <= 10; ++box) {
      const GreyImage& image = scene_->rolled.at(placement.rolled[box - 1]);
      ASSERT_EQ(sequence_->SetFingerRAW(box, image.pixels.data(), image.width, image.height), 0)
          << sequence_->vLastMessage();
      ASSERT_EQ(sequence_->SetFingerStatus(box, 0), 0);
    }
    for (int side = 0; side < 2; ++side) {
      const GreyImage& flat = scene_->flatThumbs[placement.flatThumbsExchanged ? 1 - side : side];
      ASSERT_EQ(sequence_->SetFingerRAW(11 + side, flat.pixels.data(), flat.width, flat.height), 0);
    }
  }
  // Each rolled finger's score against its flat image: the library's view of the set.
  std::array<int, 10> Scores() {
    std::array<int, 10> scores{};
    for (int finger = 1; finger <= 10; ++finger) sequence_->MatchFingerScore(finger, &scores[finger - 1]);
    return scores;
  }

  Scene* scene_ = nullptr;
  TSequence* sequence_ = nullptr;
};

constexpr std::array<int, 10> kInPlace = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
constexpr std::array<int, 10> kHandsExchanged = {6, 7, 8, 9, 10, 1, 2, 3, 4, 5};

// Only placements whose verdict follows from genuine against impostor scores: where a verdict
// would compare two impostor scores it is the library's chance, not the method's.
const Placement kPlacements[] = {
    {"InPlace", kInPlace, false, {false, false, false, false}},
    {"HandsExchanged", kHandsExchanged, false, {true, false, false, false}},
    {"RightReversed", {5, 4, 3, 2, 1, 6, 7, 8, 9, 10}, false, {false, true, false, false}},
    {"LeftReversed", {1, 2, 3, 4, 5, 10, 9, 8, 7, 6}, false, {false, false, true, false}},
    {"ThumbsExchanged", kInPlace, true, {false, false, false, true}},
    {"HandsExchangedRightReversed", {6, 7, 8, 9, 10, 5, 4, 3, 2, 1}, false, {true, true, false, false}},
    {"HandsExchangedLeftReversed", {10, 9, 8, 7, 6, 1, 2, 3, 4, 5}, false, {true, false, true, false}},
    {"HandsAndThumbsExchanged", kHandsExchanged, true, {true, false, false, true}},
};

TEST_P(SequencePlacement, BothTestsNameThePlacementAndLeaveTheImagesInPlace) {
  const Placement& placement = GetParam();
  Arrange(placement);
  const HeldImages before = HeldBy(*sequence_);
  const std::array<int, 10> scores = Scores();

  std::array<bool, 4> moved{}, cached{};
  ASSERT_EQ(sequence_->TestInvalidPlacement(&moved[0], &moved[1], &moved[2], &moved[3]), 0)
      << sequence_->vLastMessage();
  EXPECT_EQ(moved, placement.verdict);
  EXPECT_EQ(HeldBy(*sequence_), before);
  EXPECT_EQ(Scores(), scores);

  ASSERT_EQ(sequence_->TestInvalidPlacement3(&cached[0], &cached[1], &cached[2], &cached[3], kCutoff), 0)
      << sequence_->vLastMessage();
  EXPECT_EQ(sequence_->vLastMethod(), "TestInvalidPlacement");
  EXPECT_EQ(cached, placement.verdict);
  EXPECT_EQ(HeldBy(*sequence_), before);
}

INSTANTIATE_TEST_SUITE_P(Placements, SequencePlacement, ::testing::ValuesIn(kPlacements),
                         [](const ::testing::TestParamInfo<Placement>& info) { return info.param.name; });

// A load or a score that fails part-way through the test: the code comes back, no flag is
// written and every image and status is where it was.
TEST_F(SequencePlacement, AFailureMidWayLeavesTheSetAsItWas) {
  Arrange(kPlacements[1]);
  ASSERT_EQ(sequence_->SetFingerStatus(8, 1), 0);  // a missing finger keeps its status too
  const HeldImages before = HeldBy(*sequence_);
  const std::array<int, 10> scores = Scores();
  struct Injection {
    const char* entry;
    int finger;       // whose scores are counted; 0 for a load
    int failingCall;  // counted from the test's start
    int code;
  };
  // The 15th load lies inside the first exchange of the hands; the right thumb's third score
  // comes after both hands were reversed and the flat thumbs exchanged.
  const Injection injections[] = {{"AwSeqSetFingerRaw", 0, 15, kLoadFailure},
                                  {"AwSeqMatchScore", 1, 3, AWSEQ_ERR_NO_IMAGE}};
  for (const Injection& injection : injections) {
    SCOPED_TRACE(injection.entry);
    int calls = 0;
    if (injection.finger == 0) {
      Library().Script(&AwSeqSetFingerRaw, "AwSeqSetFingerRaw",
                       [&](AwSeqHandle handle, int number, const unsigned char* pixels, int rows, int columns) {
                         // The component tries a failed load once more: both attempts fail.
                         ++calls;
                         if (calls == injection.failingCall || calls == injection.failingCall + 1)
                           return injection.code;
                         return Library().Real<int>("AwSeqSetFingerRaw", handle, number, pixels, rows, columns);
                       });
    } else {
      Library().Script(&AwSeqMatchScore, "AwSeqMatchScore", [&](AwSeqHandle handle, int finger, int* score) {
        if (finger == injection.finger && ++calls == injection.failingCall) return injection.code;
        return Library().Real<int>("AwSeqMatchScore", handle, finger, score);
      });
    }
    std::array<bool, 4> flags = {true, true, true, true};
    const int code = sequence_->TestInvalidPlacement(&flags[0], &flags[1], &flags[2], &flags[3]);
    Library().Reset();
    EXPECT_EQ(code, injection.code);
    EXPECT_GE(calls, injection.failingCall);
    EXPECT_EQ(flags, (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(HeldBy(*sequence_), before);
    EXPECT_EQ(Scores(), scores);
  }
}

TEST_F(SequencePlacement, ARolledFingerGivesWayToItsFlatImage) {
  Arrange(kPlacements[0]);
  int rolledScore = 0;
  ASSERT_EQ(sequence_->MatchFingerScore(3, &rolledScore), 0);
  constexpr int kSide = 256;
  std::vector<unsigned char> flat(kSide * kSide);
  ASSERT_EQ(sequence_->SwapRolledForFlat(3, kSide, kSide, flat.data(), flat.size()), 0) << sequence_->vLastMessage();
  const unsigned char* kept = nullptr;
  int width = 0, height = 0;
  ASSERT_EQ(sequence_->GetSourceImagePointer(3, &kept, &width, &height), 0);
  EXPECT_EQ(width, kSide);
  EXPECT_TRUE(std::equal(flat.begin(), flat.end(), kept));
  EXPECT_LT(*std::min_element(flat.begin(), flat.end()), 128);  // a print, not a white page
  int flatScore = 0;
  ASSERT_EQ(sequence_->MatchFingerScore(3, &flatScore), 0);
  EXPECT_GE(flatScore, kCutoff);
  EXPECT_EQ(sequence_->ReturnFingerStatus(3), 0);
}

}  // namespace
}  // namespace devices::sequence_tests
