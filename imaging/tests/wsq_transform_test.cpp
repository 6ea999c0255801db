#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "imaging/WsqTransform.h"
#include "imaging/WsqWide.h"

using imaging::wsq::Analyze;
using imaging::wsq::BuildDecomposition;
using imaging::wsq::Rect;
using imaging::wsq::StandardFilters;
using imaging::wsq::Synthesize;

namespace {

const std::vector<std::pair<int, int>> kSizes = {{500, 500}, {416, 416}, {512, 512}, {1600, 1000}, {501, 499},
                                                 {33, 17},   {7, 5},     {2, 3},     {1, 1}};

std::vector<float> RandomPlane(int width, int height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-128.0f, 128.0f);
  std::vector<float> plane(static_cast<std::size_t>(width) * height);
  for (float& v : plane) v = value(random);
  return plane;
}

bool SameRect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

TEST(WsqDecomposition, SubbandsTileTheImageOnce) {
  for (const auto& [width, height] : kSizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto d = BuildDecomposition(width, height);
    std::vector<int> owners(static_cast<std::size_t>(width) * height, 0);
    for (const Rect& r : d.subbands)
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) ++owners[static_cast<std::size_t>(y) * width + x];
    for (int n : owners) ASSERT_EQ(n, 1);
  }
}

TEST(WsqDecomposition, LayoutOfA500PixelSquare) {
  const auto d = BuildDecomposition(500, 500);
  EXPECT_TRUE(SameRect(d.subbands[0], {0, 0, 16, 16}));  // five lowpass halvings
  EXPECT_TRUE(SameRect(d.subbands[51], {125, 125, 125, 125}));
  EXPECT_TRUE(SameRect(d.subbands[52], {250, 0, 125, 125}));
  EXPECT_TRUE(SameRect(d.subbands[63], {375, 375, 125, 125}));
  EXPECT_TRUE(SameRect(d.half_scale, {0, 0, 250, 250}));
  EXPECT_TRUE(SameRect(d.quarter_scale, {0, 0, 125, 125}));
  // The region right of the lowest ones is 125 wide and came out of a highpass filter, so its
  // split puts the shorter highpass half (62) first, the lowpass half (63) second.
  EXPECT_TRUE(SameRect(d.subbands[19], {125, 0, 31, 32}));
  EXPECT_TRUE(SameRect(d.subbands[23], {187, 0, 31, 32}));
  EXPECT_TRUE(SameRect(d.subbands[24], {218, 0, 32, 32}));
}

TEST(WsqDecomposition, LowpassHalvesTakeTheOddSample) {
  const auto d = BuildDecomposition(501, 499);
  EXPECT_EQ(d.half_scale.width, 251);
  EXPECT_EQ(d.half_scale.height, 250);
  EXPECT_EQ(d.quarter_scale.width, 126);
  EXPECT_EQ(d.quarter_scale.height, 125);
}

// A wave across the columns lands in the subband of the top row whose place across the layout
// matches its frequency: the layout runs from 0 to half the sampling rate, left to right, also
// through the regions that come out of highpass filters.
TEST(WsqTransform, SubbandsLieInFrequencyOrder) {
  const int side = 512;
  const auto d = BuildDecomposition(side, side);
  // (twice the frequency in 1/32 of the sampling rate, expected subband)
  const std::vector<std::pair<double, int>> cases = {{1.5, 1}, {3, 4},   {5, 7},   {7, 8},   {9, 19},
                                                     {11, 20}, {13, 23}, {15, 24}, {20, 52}, {28, 53}};
  for (const auto& [position, expected] : cases) {
    SCOPED_TRACE(testing::Message() << "wave at " << position << "/64 cycles a pixel");
    std::vector<float> plane(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        plane[static_cast<std::size_t>(y) * side + x] =
            static_cast<float>(100 * std::cos(2 * M_PI * position / 64 * x));
    Analyze(plane.data(), side, d, StandardFilters());
    int strongest = -1;
    double most = 0;
    for (int k = 0; k < 64; ++k) {
      const Rect& r = d.subbands[k];
      double energy = 0;
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
          energy += plane[static_cast<std::size_t>(y) * side + x] * plane[static_cast<std::size_t>(y) * side + x];
      if (energy > most) {
        most = energy;
        strongest = k;
      }
    }
    EXPECT_EQ(strongest, expected);
  }
}

TEST(WsqTransform, SynthesisUndoesAnalysis) {
  for (const auto& [width, height] : kSizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    const auto d = BuildDecomposition(width, height);
    const std::vector<float> original = RandomPlane(width, height, static_cast<unsigned>(width * 31 + height));
    std::vector<float> plane = original;
    Analyze(plane.data(), width, d, StandardFilters());
    Synthesize(plane.data(), width, d, StandardFilters(), d.splits[0].rect);
    double worst = 0;
    for (std::size_t i = 0; i < plane.size(); ++i) worst = std::max(worst, std::fabs(double{plane[i]} - original[i]));
    EXPECT_LT(worst, 1e-3);
  }
}

// The AVX2 form of the filter loops and the plain one give the same coefficients and the same
// reconstruction to the bit, for the standard pair and for a pair of other lengths.
TEST(WsqTransform, WideAndPlainLoopsAgreeToTheBit) {
  imaging::wsq::FilterPair longer = StandardFilters();
  longer.lowpass.push_back(0.01f);
  longer.highpass.push_back(-0.02f);
  for (const auto* pair : {&StandardFilters(), static_cast<const imaging::wsq::FilterPair*>(&longer)}) {
    for (const auto& [width, height] : {std::pair{500, 500}, std::pair{501, 499}, std::pair{33, 17}, std::pair{7, 5}}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << ", " << pair->lowpass.size() << " lowpass taps");
      const auto d = BuildDecomposition(width, height);
      const std::vector<float> original = RandomPlane(width, height, static_cast<unsigned>(width + height));
      std::vector<float> analysed[2], synthesised[2];
      for (int wide = 0; wide < 2; ++wide) {
        imaging::wsq::UseWideLoops(wide != 0);
        analysed[wide] = original;
        Analyze(analysed[wide].data(), width, d, *pair);
        synthesised[wide] = analysed[wide];
        Synthesize(synthesised[wide].data(), width, d, *pair, d.splits[0].rect);
      }
      imaging::wsq::UseWideLoops(true);
      auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
        return std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
      };
      EXPECT_TRUE(same_bits(analysed[0], analysed[1]));
      EXPECT_TRUE(same_bits(synthesised[0], synthesised[1]));
    }
  }
}

// The decoder builds its synthesis from the pair in the stream; a pair with another gain or
// the opposite sign of highpass still reconstructs what it analysed.
TEST(WsqTransform, SynthesisFollowsTheGainOfThePair) {
  imaging::wsq::FilterPair pair = StandardFilters();
  for (float& c : pair.lowpass) c /= std::sqrt(2.0f);
  for (float& c : pair.highpass) c = -c;
  const int width = 61, height = 40;
  const auto d = BuildDecomposition(width, height);
  const std::vector<float> original = RandomPlane(width, height, 3);
  std::vector<float> plane = original;
  Analyze(plane.data(), width, d, pair);
  Synthesize(plane.data(), width, d, pair, d.splits[0].rect);
  for (std::size_t i = 0; i < plane.size(); ++i) ASSERT_NEAR(plane[i], original[i], 1e-3);
}

TEST(WsqTransform, PartialSynthesisGivesTheLowpassImage) {
  const int width = 301, height = 200;
  const auto d = BuildDecomposition(width, height);
  for (const auto& [region, gain] : {std::pair{d.half_scale, 2.0}, std::pair{d.quarter_scale, 4.0}}) {
    std::vector<float> plane(static_cast<std::size_t>(width) * height, 10.0f);
    Analyze(plane.data(), width, d, StandardFilters());
    Synthesize(plane.data(), width, d, StandardFilters(), region);
    for (int y = 0; y < region.height; ++y)
      for (int x = 0; x < region.width; ++x)
        ASSERT_NEAR(plane[static_cast<std::size_t>(y) * width + x], 10.0 * gain, 1e-3);
  }
}
