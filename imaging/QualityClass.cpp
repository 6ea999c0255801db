#include "imaging/QualityClass.h"

#include <algorithm>
#include <vector>

#include "imaging/NfiqQuality.h"

namespace imaging {

int fingerQuality(const std::uint8_t* image, int width, int height, int* qualityClass, QualityMeasures* measures) {
  if (!image || width < 1 || height < 1 || !qualityClass) return kQualityNoImage;
  // The central part of a large image, as wide and tall as the largest finger.
  const int w = std::min(width, kLargestRatedSide), h = std::min(height, kLargestRatedSide);
  const int x0 = (width - w) / 2, y0 = (height - h) / 2;
  std::vector<std::uint8_t> part(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    std::copy_n(image + static_cast<std::size_t>(y0 + y) * width + x0, w,
                part.data() + static_cast<std::size_t>(y) * w);
  NfiqResult nfiq;
  // A rating that cannot be made leaves the class at 5.
  int quality = 5;
  if (computeNfiq(part.data(), w, h, &nfiq) == kNfiqDone) quality = nfiq.decision.nfiqClass;
  QualityMeasures m;
  m.foregroundBlocks = static_cast<int>(nfiq.features.values[0]);
  m.minutiae = static_cast<int>(nfiq.features.values[1]);
  m.confidence = nfiq.decision.confidence;
  *qualityClass = quality;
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
