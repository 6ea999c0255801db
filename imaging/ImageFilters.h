// Window filters and the exact arithmetic they share with the image algorithms. Windows are cut
// at the image border and a mean is the sum of the pixels inside divided by their number,
// rounding down. Every filter runs on running column and row sums over a ring of saved rows, so
// its cost does not depend on the radius, and works in place: each output depends only on
// unfiltered input.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imaging/RowImage.h"

namespace imaging {

// Integer quotients truncated towards zero through doubles, so that a row of them runs on
// vectors: numerators and denominators of int are exact doubles, and a quotient that is not whole
// lies at least 1 / |denominator| from the next integer, more than a double's rounding of it.
inline int truncatedQuotient(int numerator, int denominator) {
  return static_cast<int>(static_cast<double>(numerator) / static_cast<double>(denominator));
}

// The window sums of radius r along a row of `width` values, cut at the border, from the
// running totals of the row (`totals[i]` the sum of its first i values), into out[0..width).
template <class Total, class Sum>
void windowSumsOfRow(const Total* totals, int width, int r, Sum* out) {
  const int left = std::min(r, width);
  for (int x = 0; x < left; ++x)
    out[x] = static_cast<Sum>(totals[std::min<long long>(width, static_cast<long long>(x) + r + 1)] - totals[0]);
  for (int x = left; x < width - r - 1; ++x) out[x] = static_cast<Sum>(totals[x + r + 1] - totals[x - r]);
  for (int x = std::max(left, width - r - 1); x < width; ++x) out[x] = static_cast<Sum>(totals[width] - totals[x - r]);
}

// The running totals of `count` values, wrapping as 32-bit unsigned numbers: totals[0] is 0 and
// totals[i + 1] is totals[i] + values[i]. Differences of two of them, taken back as int, are the
// exact sums of the values between them wherever those fit an int.
void runningTotals(const std::int32_t* values, int count, std::uint32_t* totals);

// 3 x 3 mean (radius 1).
void meanFilter3x3(int width, int height, RowImage& image);
// Mean of any radius on a contiguous width x height array.
void boxMeanFilterFlat(int width, int height, std::uint8_t* pixels, int radius);
// Mean of any radius on a row image.
void boxMeanFilter(int width, int height, RowImage& image, int radius);
// Copies rowBytes bytes of each of rowCount rows; nothing when rowCount < 1.
void copyRowImage(int rowBytes, int rowCount, const RowImage& source, RowImage& destination);
// `mean` holds the box mean of `image` of the same radius on entry and receives the image
// stretched between mean - D and mean + D, D the local mean absolute deviation from the mean.
void localContrastStretch(int width, int height, const RowImage& image, RowImage& mean, int radius);
// The ridge enhancement of the image algorithms: `out` receives `image` stretched against its
// local mean and deviation of `radius`, then smoothed by two 3 x 3 mean passes.
void enhanceContrast(int width, int height, const RowImage& image, RowImage& out, int radius);

}  // namespace imaging
