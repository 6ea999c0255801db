// The quality class of one 8-bit finger image at 500 ppi: 1 (best) to 5 (worst), the NIST
// fingerprint image quality class NFIQ 1.0 (imaging/NfiqQuality.h), as the slap-scanner SDK, the
// slap segmentation, the sequence checks and the capture reviews hand it out.
#pragma once

#include <cstdint>

namespace imaging {

// Images wider or taller are rated on their central part of this size.
inline constexpr int kLargestRatedSide = 1024;

enum QualityCode : int {
  kQualityDone = 0,
  kQualityNoImage = -1,  // no pixels, or a side below 1
};

struct QualityMeasures {
  int foregroundBlocks = 0;  // of the quality map
  int minutiae = 0;
  double confidence = 1.0;  // of the class
};

// Rates a width x height image (rows back to back). `qualityClass` and `measures` are written
// only on success.
int fingerQuality(const std::uint8_t* image, int width, int height, int* qualityClass,
                  QualityMeasures* measures = nullptr);

// The class as a score: 20 x (6 - class), that is 100, 80, 60, 40 or 20.
int computeQualityScore(const std::uint8_t* image, int width, int height, int* score);

// 100 -> 1, 80 -> 2, 60 -> 3, 40 -> 4, 20 -> 5, any other value -> 0.
int scoreToQualityClass(int score);

}  // namespace imaging
