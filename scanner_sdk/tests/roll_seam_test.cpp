// The seam of a rolled finger: its grades from known band shifts, its output, and the ridge
// orientation it measures with.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "scanner_sdk/RollSeam.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

constexpr int kHeight = 441;  // 21 bands of 21 rows, side by side

std::uint8_t Noise(int x, int y) {
  std::uint32_t v = static_cast<std::uint32_t>(x + 1000) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  return static_cast<std::uint8_t>(v >> 24);
}

struct Pair {
  GreyImage frame, stripe;
};

// A frame whose band k shows the noise moved right by shifts[k], and the stripe of s columns at
// `column` (on the given side) of the unmoved noise.
Pair ShiftedBands(const std::vector<int>& shifts, int width, int s, int column, SeamSide side) {
  Pair p{GreyImage(width, kHeight), GreyImage(s, kHeight)};
  for (int y = 0; y < kHeight; ++y) {
    const int dx = shifts[static_cast<std::size_t>(std::min(y / 21, 20))];
    for (int x = 0; x < width; ++x) p.frame.At(x, y) = Noise(x - dx, y);
    const int first = side == SeamSide::BeforeColumn ? column - s : column;
    for (int x = 0; x < s; ++x) p.stripe.At(x, y) = Noise(first + x, y);
  }
  return p;
}

GreyImage FingerMask(int width, std::uint8_t value) { return GreyImage((width + 3) / 4, (kHeight + 3) / 4, value); }

SeamGrade Blend(const Pair& p, const GreyImage& mask, int column, SeamSide side, GreyImage& out) {
  GreyImage outTexture;
  const SeamGrade grade = blendRollSeam({p.stripe, p.stripe, mask, p.frame, p.frame, column, side}, out, outTexture);
  EXPECT_EQ(out.pixels, outTexture.pixels) << "both images are blended alike";
  return grade;
}

TEST(RollSeam, IdenticalStripeJoinsUnchanged) {
  for (SeamSide side : {SeamSide::BeforeColumn, SeamSide::FromColumn}) {
    const Pair p = ShiftedBands(std::vector<int>(21, 0), 200, 40, 100, side);
    GreyImage out;
    EXPECT_EQ(Blend(p, FingerMask(200, 0), 100, side, out), kSeamClean);
    EXPECT_EQ(out.pixels, p.stripe.pixels);
    // Without finger under the saved mask no band is searched: grade 0 as well.
    EXPECT_EQ(Blend(p, FingerMask(200, 255), 100, side, out), kSeamClean);
  }
}

TEST(RollSeam, GradeFollowsTheCentralShifts) {
  struct {
    std::vector<int> central;  // bands 7..13; the outer bands repeat the nearest
    SeamGrade grade;
  } const cases[] = {
      {{4, 4, 4, 4, 5, 6, 4}, kSeamClean},           // mean length squared 141 / 7 = 20
      {{4, 5, 5, 4, 5, 5, 4}, kSeamStretched},       // 148 / 7 = 21
      {{6, 7, 7, 5, 7, 7, 6}, kSeamCentreMovedFar},  // 293 / 7 = 41
  };
  for (const auto& test : cases) {
    std::vector<int> shifts(21);
    for (int k = 0; k < 21; ++k) shifts[k] = test.central[static_cast<std::size_t>(std::clamp(k - 7, 0, 6))];
    const Pair p = ShiftedBands(shifts, 200, 40, 80, SeamSide::FromColumn);
    GreyImage out;
    ASSERT_EQ(Blend(p, FingerMask(200, 0), 80, SeamSide::FromColumn, out), test.grade) << test.central[3];
    if (test.grade != kSeamCentreMovedFar) continue;
    // Moved too far: the stripe is cross-faded unwarped into the frame from column 3s / 4 on.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < 40; ++x) {
        const int v = p.stripe.At(x, y), f = p.frame.At(80 + x, y);
        ASSERT_EQ(out.At(x, y), x < 30 ? v : ((x - 30) * f + (40 - x) * v) / 10) << x << "," << y;
      }
  }
}

TEST(RollSeam, BestCostOf5000FailsTheBand) {
  // A black stripe over a frame of 71 with a run of 70: once smoothed, 41 of the 141 columns
  // differ by 70 and 100 by 71, a mean square of exactly 5000 wherever the run lies inside.
  for (const auto& [run, grade] : {std::pair{39, true}, std::pair{40, false}}) {
    const int s = 141, column = 150;
    Pair p{GreyImage(450, kHeight, 71), GreyImage(s, kHeight, 0)};
    for (int y = 0; y < kHeight; ++y)
      for (int x = column + 50; x < column + 50 + run; ++x) p.frame.At(x, y) = 70;
    GreyImage out;
    const SeamGrade result = Blend(p, FingerMask(450, 0), column, SeamSide::FromColumn, out);
    EXPECT_EQ(result == kSeamCentreUnmatched, grade) << run;
  }
}

TEST(RidgeOrientation, DirectionOfTheRidges) {
  struct {
    bool horizontal;
    int code;
  } const cases[] = {{true, 0}, {false, 60}};
  for (const auto& test : cases) {
    GreyImage image(64, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        image.At(x, y) = static_cast<std::uint8_t>(128 + 100 * std::sin((test.horizontal ? y : x) * 0.785));
    GreyImage codes;
    EXPECT_EQ(ridgeOrientationMap(image, codes), 0);
    const int code = codes.At(32, 32);
    EXPECT_LE(std::min(std::abs(code - test.code), 120 - std::abs(code - test.code)), 1) << code;
  }
  GreyImage flat(32, 32, 200), codes;
  ridgeOrientationMap(flat, codes);
  EXPECT_EQ(codes.At(16, 16), 127);
}

}  // namespace
}  // namespace wx_sdk
