#include "segmentation/Imgfilter.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace vqt_segment {

bool TImgFilter::Init(std::int32_t kind, double spread) {
  if (spread > 0.0) {
    spread_ = spread;
    taps_ = static_cast<std::int32_t>(6.0 * spread);
    if (taps_ % 2 == 0) ++taps_;
    if (taps_ > kMaxTaps) taps_ = kMaxTaps;
  }
  coefficients_.assign(static_cast<std::size_t>(taps_) + 1, 0.0);
  for (std::int32_t i = 0; i < taps_; ++i) {
    const double x = i - taps_ / 2;
    coefficients_[i] = std::exp(-(x * x) / (2.0 * spread_));
  }
  return !coefficients_.empty();
}

double TImgFilter::coefficient(std::int32_t index) const {
  if (index < 0 || index >= taps_) return 0.0;
  return coefficients_[index];
}

void nrError(const char* text) {
  std::fprintf(stderr, "Numerical Recipes run-time error...\n%s\n", text);
  throw VectorAllocationFailure();
}

std::uint32_t intPower(std::uint32_t base, std::int32_t exponent) {
  std::uint32_t product = 1;
  for (std::int32_t i = 0; i < exponent; ++i) product *= base;
  return product;
}

double meanOf(const double* values, std::int32_t n) {
  if (n < 1) return 0.0;
  double sum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) sum += values[i];
  return sum / n;
}

double sampleStdDev(const double* values, std::int32_t n, double mean) {
  if (n < 1) return 0.0;
  double sum = 0.0;
  for (std::int32_t i = 0; i < n; ++i) sum += (values[i] - mean) * (values[i] - mean);
  return std::sqrt(sum / (n - 1));
}

bool isLocalMax(const double* values, std::int32_t i) {
  return i != 0 && values[i] >= values[i - 1] && values[i] >= values[i + 1];
}

std::int32_t countPeaks(const double* values, std::int32_t n, double floor) {
  if (n < 3) return 0;
  double threshold = meanOf(values, n);
  if (threshold < floor) threshold = floor;
  std::int32_t count = 0;
  for (std::int32_t i = 1; i <= n - 2; ++i) {
    if (values[i] > threshold && isLocalMax(values, i)) ++count;
  }
  return count;
}

PointRotation::PointRotation(double angle, std::uint32_t centreX, std::uint32_t centreY)
    : cos_(std::cos(angle)), sin_(std::sin(angle)), centreX_(centreX), centreY_(centreY) {}

void rotatePoint(PointD& out, PointD point, double angle, std::uint32_t centreX, std::uint32_t centreY) {
  out = PointRotation(angle, centreX, centreY).apply(point);
}

void sortDescending(double* values, std::int32_t n) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (std::int32_t i = 1; i < n; ++i) {
      if (values[i - 1] < values[i]) {
        std::swap(values[i - 1], values[i]);
        swapped = true;
      }
    }
  }
}

}  // namespace vqt_segment
