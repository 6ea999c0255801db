#include "segmentation/AmpScore.h"

#include <algorithm>

#include "segmentation/Imgfilter.h"

namespace vqt_segment {
namespace {

// Peaks of the derivative response along one line of n pixels read with a stride.
std::int32_t LinePeaks(const std::uint8_t* start, std::size_t stride, std::uint32_t n, const double* derivative,
                       std::int32_t taps) {
  if (n == 0) return 0;
  IndexRangeVector<double> response = allocDoubleVector(0, static_cast<long>(n) - 1);
  std::fill_n(response.data(), n, 0.0);
  const std::uint32_t half = static_cast<std::uint32_t>(taps / 2);
  for (std::uint32_t x = half; x + half < n; ++x) {
    double sum = 0.0;
    for (std::int32_t j = 0; j < taps; ++j) sum += derivative[j] * start[(x + j - half) * stride];
    response[x] = sum;
  }
  return countPeaks(response.data(), static_cast<std::int32_t>(n), kAmpResponseFloor);
}

}  // namespace

std::int32_t ridgePresenceScore(const TFPImage& image) {
  const std::uint32_t w = image.width(), h = image.height();
  if (image.getRows() == nullptr) return 0;
  TImgFilter filter;
  filter.Init(TImgFilter::kGaussian, kAmpEdgeSpread);
  const std::int32_t taps = filter.tapCount();
  // The Gaussian times the distance from its centre: an odd kernel, positive on a rise.
  IndexRangeVector<double> derivative = allocDoubleVector(0, taps - 1);
  for (std::int32_t j = 0; j < taps; ++j) derivative[j] = filter.coefficient(j) * (j - taps / 2);
  std::int32_t score = 0;
  for (std::int32_t k = 1; k <= kAmpSampleLines; ++k) {
    const double fraction = k / (kAmpSampleLines + 1.0);
    const auto row = static_cast<std::uint32_t>(fraction * h);
    const auto column = static_cast<std::uint32_t>(fraction * w);
    score += LinePeaks(image.getRows()[row], 1, w, derivative.data(), taps);
    score += LinePeaks(image.getRows()[0] + column, w, h, derivative.data(), taps);
  }
  return score;
}

std::uint32_t meanGreyLevel(const TFPImage& image) {
  const std::uint32_t w = image.width(), h = image.height();
  if (image.getRows() == nullptr) return 0;
  std::uint64_t sum = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) sum += image.getRows()[y][x];
  return static_cast<std::uint32_t>(sum / (static_cast<std::uint64_t>(w) * h));
}

}  // namespace vqt_segment
