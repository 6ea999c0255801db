// TSequence through the real sequence-check library, on synthetic fingers and slaps.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/tests/SequenceFixture.h"
#include "devices/tests/SlapFingerCut.h"
#include "simulators/SyntheticFingerprint.h"

namespace devices::sequence_tests {
namespace {

using simulators::FingerSpec;
using simulators::GreyImage;

constexpr int kMatch = 50000;

class SequenceLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    Library().Reset();
    sequence = std::make_unique<TSequence>();
    ASSERT_TRUE(sequence->vSequenceObjectExist()) << sequence->vLastMessage();
  }
  void TearDown() override { sequence.reset(); }

  int Load(int number, const GreyImage& image) {
    return sequence->SetFingerRAW(number, image.pixels.data(), image.width, image.height);
  }
  std::vector<unsigned char> Encoding(int number) {
    std::vector<unsigned char> encoding(kSequenceEncodingSize);
    EXPECT_EQ(sequence->GetEncoding(number, encoding.data(), encoding.size()), 0) << sequence->vLastMessage();
    return encoding;
  }

  std::unique_ptr<TSequence> sequence;
};

FingerSpec Clean(int side, std::uint64_t seed) {
  FingerSpec spec;
  spec.width = spec.height = side;
  spec.seed = seed;
  spec.noise = 0.05;
  return spec;
}

// Noisy, dry and faint at once: a print that still shows on the platen, but without one reliable
// minutia.
FingerSpec Degraded(int side, std::uint64_t seed) {
  FingerSpec spec = Clean(side, seed);
  spec.noise = 1.0;
  spec.dryness = 0.9;
  spec.low_contrast = 0.9;
  return spec;
}

// Another capture of the same master finger.
FingerSpec Recaptured(FingerSpec spec) {
  spec.impression = 2;
  spec.rotation = 6;
  spec.shift_x = 12;
  spec.shift_y = -8;
  spec.distortion = 0.3;
  spec.noise = 0.2;
  return spec;
}

TEST_F(SequenceLibrary, CleanFingersGetBetterClassesThanDegradedOnes) {
  for (int side : {416, 512}) {
    SCOPED_TRACE(side);
    ASSERT_EQ(Load(1, simulators::SyntheticFinger(Clean(side, 11))), 0) << sequence->vLastMessage();
    ASSERT_EQ(Load(2, simulators::SyntheticFinger(Degraded(side, 11))), 0) << sequence->vLastMessage();
    int clean = 0, degraded = 0;
    ASSERT_EQ(sequence->GetFingerNFIQScore(1, &clean), 0);
    ASSERT_EQ(sequence->GetFingerNFIQScore(2, &degraded), 0);
    EXPECT_LE(clean, 2);
    EXPECT_GE(degraded, 4);
    EXPECT_GT(sequence->ReturnFingerQualityScore(1), sequence->ReturnFingerQualityScore(2));
    EXPECT_GT(sequence->ReturnFingerNumberOfMinutia(1), 10);
    unsigned int width = 0, height = 0;
    ASSERT_EQ(sequence->GetFingerDimensions(1, &width, &height), 0);
    EXPECT_EQ(width, static_cast<unsigned int>(side));
  }
}

TEST_F(SequenceLibrary, EncodingsOfOneMasterMatchAndOfAnotherDoNot) {
  const FingerSpec master = Clean(500, 21);
  ASSERT_EQ(Load(1, simulators::SyntheticFinger(master)), 0);
  ASSERT_EQ(Load(2, simulators::SyntheticFinger(Recaptured(master))), 0);
  ASSERT_EQ(Load(3, simulators::SyntheticFinger(Clean(500, 22))), 0);
  const std::vector<unsigned char> first = Encoding(1), again = Encoding(2), other = Encoding(3);
  ASSERT_EQ(first.size(), 1200u);
  EXPECT_EQ(first[0], 'S');
  EXPECT_EQ(first[1], 'Q');
  EXPECT_NE(first, again);

  int genuine = 0, impostor = 0, orientation = 0;
  ASSERT_EQ(sequence->MatchEncodings(first.data(), first.size(), again.data(), again.size(), &genuine), 0);
  ASSERT_EQ(sequence->MatchEncodings(first.data(), first.size(), other.data(), other.size(), &impostor), 0);
  EXPECT_GT(genuine, kMatch);
  EXPECT_LT(impostor, kMatch);
  ASSERT_EQ(sequence->MatchEncodingsWithOrientation(first.data(), first.size(), again.data(), again.size(), &genuine,
                                                    &orientation),
            0);
  EXPECT_GT(genuine, kMatch);

  // The loaded images compare the same way.
  ASSERT_EQ(sequence->MatchDifferentFingers(1, 2, &genuine), 0);
  ASSERT_EQ(sequence->MatchDifferentFingers(1, 3, &impostor), 0);
  EXPECT_GT(genuine, kMatch);
  EXPECT_LT(impostor, kMatch);
}

TEST_F(SequenceLibrary, FingerMatchesFollowThePresenceRule) {
  const FingerSpec thumb = Clean(500, 31);
  int score = -1;
  ASSERT_EQ(Load(1, simulators::SyntheticFinger(thumb)), 0);
  EXPECT_EQ(sequence->MatchFingerScore(1, &score), kSeqNotLoaded);
  ASSERT_EQ(Load(11, simulators::SyntheticFinger(Recaptured(thumb))), 0);
  ASSERT_EQ(sequence->MatchFingerScore(1, &score), 0) << sequence->vLastMessage();
  EXPECT_GT(score, kMatch);
  int status = -1;
  ASSERT_EQ(sequence->MatchFingerStatus(1, &status), 0);

  ASSERT_EQ(Load(3, simulators::SyntheticFinger(Clean(500, 32))), 0);
  EXPECT_EQ(sequence->MatchFingerScore(3, &score), kSeqNotLoaded);
  simulators::SlapSpec slap;
  ASSERT_EQ(Load(13, simulators::SyntheticSlap(slap)), 0) << sequence->vLastMessage();
  EXPECT_EQ(sequence->MatchFingerScore(3, &score), 0) << sequence->vLastMessage();
  EXPECT_LT(score, kMatch);  // another finger altogether
  ASSERT_EQ(sequence->ClearFinger(13), 0);
  EXPECT_EQ(sequence->MatchFingerScore(3, &score), kSeqNotLoaded);
}

TEST_F(SequenceLibrary, ARightSlapGivesItsFourFingersInPlace) {
  simulators::SlapSpec spec;
  spec.kind = simulators::SlapKind::RightFour;
  const simulators::SyntheticSlapPrint slap = simulators::SyntheticSlapWithTruth(spec);
  ASSERT_EQ(Load(13, slap.image), 0) << sequence->vLastMessage();
  for (int number = 15; number <= 18; ++number) EXPECT_EQ(sequence->ReturnImagePresent(number), 1);
  EXPECT_EQ(sequence->ReturnImagePresent(19), 0);
  EXPECT_EQ(sequence->ReturnNumberSlapDigits(13), 4);

  // Each true box cut from the slap is the finger the library put under that finger's number.
  ASSERT_EQ(slap.fingers.size(), 4u);
  for (const simulators::SlapFingerTruth& finger : slap.fingers) {
    SCOPED_TRACE(finger.position);
    ASSERT_EQ(Load(1, CutFinger(slap, finger)), 0);
    const int own = TSequence::GetMatchingSlapNumber(finger.position);
    int ownScore = 0, bestOther = 0;
    for (int number = 15; number <= 18; ++number) {
      int score = 0;
      ASSERT_EQ(sequence->MatchDifferentFingers(1, number, &score), 0) << sequence->vLastMessage();
      if (number == own) {
        ownScore = score;
      } else {
        bestOther = std::max(bestOther, score);
      }
    }
    EXPECT_GT(ownScore, kMatch);
    EXPECT_GT(ownScore, bestOther);
  }
}

TEST_F(SequenceLibrary, TheQualityMapShowsThePrintOnItsBackground) {
  ASSERT_EQ(Load(1, simulators::SyntheticFinger(Clean(500, 41))), 0);
  constexpr int kSide = 64;
  std::vector<unsigned char> map(kSide * kSide * 4);
  ASSERT_EQ(sequence->GetQualityImageRAW(1, kSide, kSide, map.data(), map.size()), 0) << sequence->vLastMessage();
  auto pixel = [&](int x, int y) {
    const auto at = map.begin() + (y * kSide + x) * 4;
    return std::vector<unsigned char>(at, at + 4);
  };
  // The library's leading 255 comes last once the bytes are turned round.
  EXPECT_EQ(pixel(0, 0)[3], 255);
  EXPECT_EQ(pixel(kSide / 2, kSide / 2)[3], 255);
  EXPECT_NE(pixel(0, 0), pixel(kSide / 2, kSide / 2));
  int analysis = 0;
  ASSERT_EQ(sequence->GetQualityAnalysis(1, &analysis), 0);
  EXPECT_GT(analysis, 50);

  std::vector<unsigned char> key(kSide * kSide * 4);
  ASSERT_EQ(sequence->GetQualityKeyRAW(kSide, kSide, key.data(), key.size()), 0);
  EXPECT_EQ(key[3], 255);
}

TEST_F(SequenceLibrary, TheLibraryAnswersItsOwnQuestions) {
  EXPECT_FALSE(sequence->vDLLVersionString().empty());
  EXPECT_EQ(sequence->vLastReturnValue(), 0);
  EXPECT_EQ(sequence->vMatchCutoff(), 20000);
  int status = -1;
  ASSERT_EQ(sequence->SetFingerStatus(4, 1), 0);
  ASSERT_EQ(sequence->GetFingerStatus(4, &status), 0);
  EXPECT_EQ(status, 1);
  // Loading keeps the statuses.
  ASSERT_EQ(Load(4, simulators::SyntheticFinger(Clean(416, 51))), 0);
  EXPECT_EQ(sequence->ReturnFingerStatus(4), 1);
  EXPECT_EQ(sequence->ReturnFingerStatus(5), 0);
  // A number nothing was loaded under answers with the library's code, apart from the value.
  int code = 0;
  EXPECT_EQ(sequence->ReturnFingerNFIQScore(9, &code), 0);
  EXPECT_GT(code, 0);
  EXPECT_EQ(sequence->InitFingerPattern(0, "/nonexistent-pattern-folder"), AWSEQ_ERR_PATTERN_OPEN);
  EXPECT_FALSE(sequence->vFingerPaternInitialised());
}

}  // namespace
}  // namespace devices::sequence_tests
