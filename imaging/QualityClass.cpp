#include "imaging/QualityClass.h"

#include <algorithm>
#include <array>
#include <vector>

#include "imaging/RidgeStructure.h"

namespace imaging {
namespace {

// Ridge area (in blocks of full quality) at which the value is 1, and the least value of the
// classes 1 to 4 (imaging/QualityClass.h says how they were set).
constexpr double kFullRidgeArea = 300;
constexpr std::array<double, 4> kClassFrom = {0.8, 0.57, 0.37, kLeastFingerRidgeArea / kFullRidgeArea};

int ClassOf(double value) {
  for (int c = 1; c < 5; ++c)
    if (value >= kClassFrom[static_cast<std::size_t>(c - 1)]) return c;
  return 5;
}

}  // namespace

int fingerQuality(const std::uint8_t* image, int width, int height, int* qualityClass, QualityMeasures* measures) {
  if (!image || width < 1 || height < 1 || !qualityClass) return kQualityNoImage;
  // The central part of a large image, as wide and tall as the largest finger.
  const int w = std::min(width, kLargestRatedSide), h = std::min(height, kLargestRatedSide);
  const int x0 = (width - w) / 2, y0 = (height - h) / 2;
  std::vector<std::uint8_t> part(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::copy_n(image + static_cast<std::size_t>(y0 + y) * width + x0, w,
                part.data() + static_cast<std::size_t>(y) * w);
  const RidgeStructure r = measureRidgeStructure(part.data(), w, h);
  QualityMeasures m;
  m.foregroundBlocks = r.foregroundBlocks;
  m.clarity = r.clarity;
  m.ridgeArea = r.ridgeArea;
  m.value = std::min(1.0, r.ridgeArea / kFullRidgeArea);
  *qualityClass = ClassOf(m.value);
  if (measures) *measures = m;
  return kQualityDone;
}

int computeQualityScore(const std::uint8_t* image, int width, int height, int* score) {
  if (!score) return kQualityNoImage;
  int quality = 0;
  const int code = fingerQuality(image, width, height, &quality);
  if (code == kQualityDone) *score = 20 * (6 - quality);
  return code;
}

int scoreToQualityClass(int score) {
  switch (score) {
    case 100:
      return 1;
    case 80:
      return 2;
    case 60:
      return 3;
    case 40:
      return 4;
    case 20:
      return 5;
    default:
      return 0;
  }
}

}  // namespace imaging
