#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "segmentation/Imgfilter.h"

namespace vqt_segment {
namespace {

TEST(ImgFilter, TapCountsAndCoefficients) {
  struct Case {
    double spread;
    std::int32_t taps;
  };
  const Case cases[] = {{3.0, 13}, {1.8, 11}, {1.0, 7}, {2.0, 13}, {5.0, 13}, {0.5, 3}, {0.0, 0}, {-1.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spread);
    TImgFilter filter;
    ASSERT_TRUE(filter.Init(TImgFilter::kGaussian, c.spread));
    ASSERT_EQ(filter.tapCount(), c.taps);
    EXPECT_EQ(filter.coefficient(-1), 0.0);
    EXPECT_EQ(filter.coefficient(c.taps), 0.0);
    for (std::int32_t i = 0; i < c.taps; ++i) {
      const double x = i - c.taps / 2;
      EXPECT_DOUBLE_EQ(filter.coefficient(i), std::exp(-x * x / (2 * c.spread)));
    }
    if (c.taps > 0) {
      EXPECT_EQ(filter.coefficient(c.taps / 2), 1.0);  // unnormalised
    }
  }
  TImgFilter amputation;
  amputation.Init(TImgFilter::kGaussian, 3.0);
  EXPECT_NEAR(amputation.coefficient(0), 0.00248, 1e-5);
  EXPECT_NEAR(amputation.coefficient(12), 0.00248, 1e-5);
}

TEST(ImgFilter, NonPositiveSpreadKeepsThePreviousKernel) {
  TImgFilter filter;
  filter.Init(TImgFilter::kGaussian, 1.0);
  filter.Init(TImgFilter::kGaussian, 0.0);
  ASSERT_EQ(filter.tapCount(), 7);
  EXPECT_DOUBLE_EQ(filter.coefficient(0), std::exp(-9.0 / 2.0));
}

TEST(NumericHelpers, IntPowerAndStatistics) {
  EXPECT_EQ(intPower(2, 0), 1u);
  EXPECT_EQ(intPower(2, 1), 2u);
  EXPECT_EQ(intPower(2, -3), 1u);
  EXPECT_EQ(intPower(3, 4), 81u);
  EXPECT_EQ(intPower(2, 32), 0u);  // wraps
  const double values[] = {1, 2, 3};
  EXPECT_EQ(meanOf(values, 0), 0.0);
  EXPECT_DOUBLE_EQ(meanOf(values, 3), 2.0);
  EXPECT_DOUBLE_EQ(sampleStdDev(values, 3, 2.0), 1.0);
  EXPECT_EQ(sampleStdDev(values, 0, 2.0), 0.0);
}

TEST(NumericHelpers, PeaksAndLocalMaxima) {
  struct Case {
    std::vector<double> values;
    double floor;
    std::int32_t peaks;
  };
  const Case cases[] = {
      {{0, 5, 0, 5, 5, 0}, 0.0, 3},    // mean 2.5; a flat top counts at each position
      {{0, 5, 0, 5, 5, 0}, 6.0, 0},    // floor above every value
      {{0, 5, 0, 5, 5, 0}, 4.9, 3},    // floor raises the mean but stays below the tops
      {{1, 1, 1, 1}, 0.0, 0},          // nothing above the mean
      {{0, 9}, 0.0, 0},                // fewer than three values
      {{9, 0, 0, 0, 9}, 0.0, 0},       // ends never count
      {{0, 1, 2, 3, 10, 3, 2}, 0, 1},  // one rise, one top
  };
  for (const Case& c : cases) {
    EXPECT_EQ(countPeaks(c.values.data(), static_cast<std::int32_t>(c.values.size()), c.floor), c.peaks);
  }
  const double flat[] = {3, 3, 3};
  EXPECT_FALSE(isLocalMax(flat, 0));
  EXPECT_TRUE(isLocalMax(flat, 1));
  const double slope[] = {1, 2, 3};
  EXPECT_FALSE(isLocalMax(slope, 1));
}

TEST(NumericHelpers, PointRotation) {
  struct Case {
    PointD point;
    double angle;
    std::uint32_t cx, cy;
    PointD expected;
  };
  const Case cases[] = {
      {{10, 0}, std::numbers::pi / 2, 0, 0, {0, -10}},
      {{10, 0}, 0.0, 0, 0, {10, 0}},
      {{7, 3}, 0.0, 50, 40, {7, 3}},
      {{60, 40}, std::numbers::pi / 2, 50, 40, {50, 30}},
      {{60, 40}, std::numbers::pi, 50, 40, {40, 40}},
      {{50, 50}, -std::numbers::pi / 2, 50, 40, {40, 40}},
  };
  for (const Case& c : cases) {
    PointD out;
    rotatePoint(out, c.point, c.angle, c.cx, c.cy);
    EXPECT_NEAR(out.x, c.expected.x, 1e-9);
    EXPECT_NEAR(out.y, c.expected.y, 1e-9);
  }
}

TEST(NumericHelpers, BilinearSampling) {
  // 2 x 2 image: 0 10 / 100 200
  std::uint8_t top[] = {0, 10};
  std::uint8_t bottom[] = {100, 200};
  std::uint8_t* rows[] = {top, bottom};
  struct Case {
    std::uint32_t x, y;
    double fx, fy, expected;
  };
  const Case cases[] = {
      {0, 0, 0.0, 0.0, 0.0},  {0, 0, 0.5, 0.0, 5.0},      {0, 0, 0.0, 0.5, 50.0},
      {0, 0, 0.5, 0.5, 77.5}, {0, 0, 0.25, 0.75, 94.375},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(bilinearAt(rows, c.x, c.y, c.fx, c.fy), c.expected);
  // The last pixel of a 1 x 1 image: no neighbour exists, none is read (the sanitizer would see it).
  std::uint8_t only = 42;
  std::uint8_t* single[] = {&only};
  EXPECT_EQ(bilinearAt(single, 0, 0, 0.0, 0.0), 42.0);
}

TEST(NumericHelpers, DescendingSortIsStable) {
  double values[] = {1, 3, 2};
  sortDescending(values, 3);
  EXPECT_EQ(std::vector<double>(values, values + 3), (std::vector<double>{3, 2, 1}));
  // -0.0 and 0.0 compare equal: their order must not change.
  double zeros[] = {-0.0, 0.0, 5.0};
  sortDescending(zeros, 3);
  EXPECT_EQ(zeros[0], 5.0);
  EXPECT_TRUE(std::signbit(zeros[1]));
  EXPECT_FALSE(std::signbit(zeros[2]));
  sortDescending(values, 0);
}

TEST(IndexRangeVectors, AddressedFromLowToHighOverOneBlock) {
  IndexRangeVector<double> doubles = allocDoubleVector(-3, 4);
  ASSERT_FALSE(doubles.empty());
  EXPECT_EQ(doubles.low(), -3);
  EXPECT_EQ(doubles.high(), 4);
  for (long i = -3; i <= 4; ++i) doubles[i] = static_cast<double>(i) / 2;
  EXPECT_EQ(&doubles[-3], doubles.data()) << "element low is the first of the block";
  EXPECT_EQ(&doubles[4], doubles.data() + 7);
  EXPECT_EQ(doubles[1], 0.5);
  freeDoubleVector(doubles, -3, 4);
  EXPECT_TRUE(doubles.empty());

  IndexRangeVector<std::uint8_t> bytes = allocByteVector(10, 10);
  bytes[10] = 200;
  EXPECT_EQ(bytes.data()[0], 200);
  freeByteVector(bytes, 10, 10);
  EXPECT_TRUE(bytes.empty());
}

// A vector that cannot be had is reported on standard error and fails the routine that asked for
// it, never the process.
TEST(IndexRangeVectors, FailedAllocationIsReportedAndThrown) {
  struct Case {
    const char* what;
    std::function<void()> allocate;
    const char* text;
  };
  const Case cases[] = {
      {"doubles beyond the address space", [] { allocDoubleVector(-1, std::numeric_limits<long>::max() - 1); },
       "allocation failure in dvector()"},
      {"doubles, high below low", [] { allocDoubleVector(5, 4); }, "allocation failure in dvector()"},
      {"bytes over every index",
       [] { allocByteVector(std::numeric_limits<long>::min(), std::numeric_limits<long>::max()); },
       "allocation failure in ivector()"},
      {"bytes, high below low", [] { allocByteVector(0, -1); }, "allocation failure in ivector()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_THROW(c.allocate(), VectorAllocationFailure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Numerical Recipes run-time error...\n") + c.text + "\n");
  }
}

TEST(RowArrays, OneBlockWithRowsFollowingEachOther) {
  RowArray<std::uint8_t> array = alloc2D<std::uint8_t>(3, 5);
  ASSERT_FALSE(array.empty());
  EXPECT_EQ(array.rows()[0], array.block());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(array.rows()[i], array.block() + i * 5);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(array.block()[i], 0);
  RowArray<double> doubles = alloc2D<double>(2, 4);
  EXPECT_EQ(doubles.rows()[1], doubles.block() + 4);
  free2D(array);
  EXPECT_TRUE(array.empty());
  EXPECT_TRUE(alloc2D<std::uint8_t>(0, 5).empty());
}

// The pattern classifier's arrays: n zeros of 4 bytes each in the out argument, replacing what it
// held; a failed allocation leaves it empty and says nothing.
TEST(ClassifierArrays, ZeroFilledArraysOfFourByteValues) {
  ZeroedArray<std::int32_t> classes;
  allocZeroedArray(classes, 5, "classes");
  ASSERT_EQ(classes.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(classes[i], 0);
  classes[4] = 7;
  allocZeroedArray(classes, 6, "classes");
  ASSERT_EQ(classes.size(), 6u);
  EXPECT_EQ(classes[4], 0) << "a new array";
  ZeroedArray<float> features;
  allocZeroedArray(features, 0, "features");
  EXPECT_FALSE(features.empty()) << "no values is an array all the same";
  EXPECT_EQ(features.span().size(), 0u);
  for (long n : {-1L, std::numeric_limits<long>::max()}) {
    SCOPED_TRACE(n);
    allocZeroedArray(features, 3, "features");
    testing::internal::CaptureStderr();
    allocZeroedArray(features, n, "features");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(features.empty());
    EXPECT_EQ(features.size(), 0u);
  }
}

TEST(ClassifierArrays, RowsOfTheirOwnReleasedTogether) {
  SeparateRows<float> matrix = allocSeparateRows<float>(3, 4);
  ASSERT_FALSE(matrix.empty());
  EXPECT_EQ(matrix.count(), 3u);
  EXPECT_EQ(matrix.columns(), 4u);
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(matrix.rows()[r][c], 0.0f);
      // Every value of a row is its own (the sanitizer sees a write past a row's block).
      matrix.rows()[r][c] = static_cast<float>(10 * r + c);
    }
  }
  EXPECT_EQ(matrix.rows()[2][3], 23.0f);
  freeRowArray(matrix, 3);
  EXPECT_TRUE(matrix.empty());
  EXPECT_EQ(matrix.count(), 0u);
  EXPECT_TRUE(allocSeparateRows<std::int32_t>(0, 4).empty());
  EXPECT_TRUE(allocSeparateRows<std::int32_t>(2, std::numeric_limits<std::size_t>::max() / 2).empty())
      << "rows beyond the address space";
}

}  // namespace
}  // namespace vqt_segment
