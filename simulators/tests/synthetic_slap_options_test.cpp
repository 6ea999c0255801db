// The slap and impression options made for the segmentation and matching tests: fingers pressed
// in pairs, fingers shown below the first joint, sharp optical ridges and hard impressions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

namespace simulators {
namespace {

SlapSpec Small(SlapKind kind) {
  SlapSpec spec;
  spec.kind = kind;
  spec.width = 800;
  spec.height = 750;
  spec.seed = 4;
  return spec;
}

// The gap between the prints of each pair of neighbours, in pixels (negative: they overlap).
std::vector<int> Gaps(const SyntheticSlapPrint& slap) {
  std::vector<int> gaps;
  for (std::size_t i = 0; i + 1 < slap.fingers.size(); ++i)
    gaps.push_back(slap.fingers[i + 1].box_x - (slap.fingers[i].box_x + slap.fingers[i].box_width));
  return gaps;
}

TEST(SyntheticSlapOptions, TouchingFingersMeetInPairs) {
  for (SlapKind kind : {SlapKind::RightFour, SlapKind::LeftFour}) {
    SlapSpec spec = Small(kind);
    const std::vector<int> apart = Gaps(SyntheticSlapWithTruth(spec));
    spec.touching = true;
    const std::vector<int> pressed = Gaps(SyntheticSlapWithTruth(spec));
    ASSERT_EQ(pressed.size(), 3u);
    // Index and middle, ring and little meet; the two pairs stay apart.
    EXPECT_LE(pressed[0], 0);
    EXPECT_LE(pressed[2], 0);
    EXPECT_GT(pressed[1], apart[1]);
    for (int gap : apart) EXPECT_GT(gap, 0);
  }
  SlapSpec thumbs = Small(SlapKind::TwoThumbs);
  thumbs.touching = true;
  EXPECT_LE(Gaps(SyntheticSlapWithTruth(thumbs))[0], 0);
}

TEST(SyntheticSlapOptions, FingersShownBelowTheJointAcrossItsCrease) {
  SlapSpec spec = Small(SlapKind::TwoThumbs);
  const SyntheticSlapPrint tips = SyntheticSlapWithTruth(spec);
  spec.below_joint = true;
  const SyntheticSlapPrint whole = SyntheticSlapWithTruth(spec);
  ASSERT_EQ(whole.fingers.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const SlapFingerTruth& f = whole.fingers[i];
    // The tip stays where it was; the joint lies 1.3 widths below it, and the thumb shows on
    // for as long again (about 900 pixels at 1500 high).
    EXPECT_NEAR(f.tip_x, tips.fingers[i].tip_x, 1e-6);
    EXPECT_NEAR(f.tip_y, tips.fingers[i].tip_y, 1e-6);
    const double joint = std::hypot(f.joint_x - f.tip_x, f.joint_y - f.tip_y);
    EXPECT_NEAR(joint, 1.3 * 0.22 * spec.width, 1);
    EXPECT_GT(f.box_height, 1.8 * joint * std::cos(f.angle * 3.14159265358979323846 / 180) - 20);
    // Bright right across the crease, print just above and below it.
    auto mean = [&](double along) {
      const double dx = (f.joint_x - f.tip_x) / joint, dy = (f.joint_y - f.tip_y) / joint;
      double sum = 0;
      int n = 0;
      for (int c = -40; c <= 40; ++c) {
        const int x = static_cast<int>(std::lround(f.joint_x + along * dx - c * dy));
        const int y = static_cast<int>(std::lround(f.joint_y + along * dy + c * dx));
        sum += whole.image.At(x, y);
        ++n;
      }
      return sum / n;
    };
    EXPECT_GT(mean(0), 225);
    EXPECT_LT(mean(-25), 190);
    EXPECT_LT(mean(25), 190);
  }
}

// A thumb's pattern lies on its first phalanx, well above the joint's crease at the phalanx's
// lower end, also on a platen about as high as wide (the scanners that show thumbs down past their
// joint); the master's minutiae all lie above the crease.
TEST(SyntheticSlapOptions, AThumbsPatternLiesOnItsFirstPhalanxAboveTheCrease) {
  int cores = 0;
  for (const std::uint64_t seed : {4, 5}) {
    SlapSpec spec = Small(SlapKind::TwoThumbs);
    spec.seed = seed;
    spec.below_joint = true;
    const SyntheticSlapPrint slap = SyntheticSlapWithTruth(spec);
    for (const SlapFingerTruth& f : slap.fingers) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", thumb " + std::to_string(f.position));
      const double length = std::hypot(f.joint_x - f.tip_x, f.joint_y - f.tip_y);
      // How far down from the tip towards the joint, in shares of the phalanx.
      const auto down = [&](double x, double y) {
        return ((x - f.tip_x) * (f.joint_x - f.tip_x) + (y - f.tip_y) * (f.joint_y - f.tip_y)) / (length * length);
      };
      for (const TruePoint& c : f.print.cores) {
        EXPECT_GT(down(c.x, c.y), 0.2);
        EXPECT_LT(down(c.x, c.y), 0.7);
        ++cores;
      }
      ASSERT_FALSE(f.print.minutiae.empty());
      for (const TrueMinutia& m : f.print.minutiae) EXPECT_LT(down(m.x, m.y), 1.0);
    }
  }
  EXPECT_GE(cores, 3);
}

// The share of the print's pixels that lie between ridge and valley: the width of the edges.
double EdgeShare(const imaging::GreyImage& image) {
  int print = 0, between = 0;
  for (std::uint8_t v : image.pixels) {
    if (v >= 230) continue;
    ++print;
    between += v > 60 && v < 190;
  }
  return print > 0 ? static_cast<double>(between) / print : 1.0;
}

TEST(SyntheticSlapOptions, SharpRidgesHaveHardEdges) {
  FingerSpec spec;
  spec.width = spec.height = 300;
  const double soft = EdgeShare(SyntheticFinger(spec));
  spec.sharp_ridges = true;
  EXPECT_LT(EdgeShare(SyntheticFinger(spec)), 0.7 * soft);
  SlapSpec slap = Small(SlapKind::RightFour);
  const double softSlap = EdgeShare(SyntheticSlap(slap));
  slap.sharp_ridges = true;
  EXPECT_LT(EdgeShare(SyntheticSlap(slap)), 0.85 * softSlap);
}

TEST(SyntheticImpressions, HardImpressionsOfTheSameMaster) {
  FingerSpec master;
  master.width = master.height = 300;
  master.seed = 17;
  const std::vector<FingerSpec> set = HardImpressions(master, 5);
  ASSERT_EQ(set.size(), 5u);
  const std::vector<FingerSpec> again = HardImpressions(master, 5);
  const std::uint64_t identity = SyntheticFingerWithTruth(master).truth.master;
  for (std::size_t i = 0; i < set.size(); ++i) {
    SCOPED_TRACE(i);
    const FingerSpec& s = set[i];
    EXPECT_EQ(s.impression, again[i].impression);
    EXPECT_EQ(s.rotation, again[i].rotation);
    EXPECT_GE(std::abs(s.rotation), 20);
    EXPECT_LE(std::abs(s.rotation), 45);
    const double shift = std::hypot(s.shift_x, s.shift_y);
    EXPECT_GE(shift, 40 - 1e-9);
    EXPECT_LE(shift, 90 + 1e-9);
    EXPECT_GT(s.partial, 0);
    EXPECT_GT(s.distortion, 0);
    // One heavy degradation each, in turn.
    const double heavy[] = {s.dryness, s.wetness, s.motion_blur, s.low_contrast, s.noise};
    EXPECT_GE(heavy[i % 5], 0.6);
    EXPECT_EQ(SyntheticFingerWithTruth(s).truth.master, identity);
  }
}

}  // namespace
}  // namespace simulators
