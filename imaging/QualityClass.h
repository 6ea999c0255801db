// The quality class of one 8-bit finger image at 500 ppi: 1 (best) to 5 (worst), on the scale
// of the published NIST fingerprint image quality classes, written here from the template
// extractor's own output rather than from a trained network.
//
// What it measures. The extractor (imaging/TemplateExtraction.h) is run on the image, whether or
// not it would accept the finger, and four parts, each 0..1, are read from its feature set and
// the image under its foreground blocks (16 x 16 pixels with a measured ridge orientation):
//   - contact (weight 0.3): the number of foreground blocks against 450, about the area of a
//     fully pressed finger on a 500 x 500 image;
//   - ridge clarity (0.4): how much of the foreground's grey variance is pixel noise, that is
//     left after a 3 x 3 mean (ridges about ten pixels apart hardly pass it); a share of 0.03 or
//     less is fully clear, 0.09 or more not clear at all;
//   - minutiae (0.2): the sum of their reliabilities, a minutia's reliability being 1 - its
//     local flow deviation / 255, against 35;
//   - flow agreement (0.1): the share of foreground blocks whose orientation agrees with every
//     foreground neighbour to within 15 degrees.
// Their weighted sum is the value; 0.92 and above is class 1 and the class falls by one for every
// 0.08 below (under 0.68 class 5). Five or fewer minutiae, or no foreground at all (a blank
// image), is class 5 whatever else.
//
// How it was calibrated. The constants were set on the synthetic generator
// (simulators/SyntheticFingerprint.h) at 500 x 500: clean prints at middle pressure come out as
// class 1 or 2; sensor noise and light pressure raise the noise share step by step (a full
// range of noise falls to class 4, the lightest touch to 3); half the contact lost falls to
// class 4 through contact and minutiae; a print too dry to show ridges is class 5. The classes
// are therefore comparable between images of this system, not numerically with another
// implementation's.
#pragma once

#include <cstdint>

namespace imaging {

enum QualityCode : int {
  kQualityDone = 0,
  kQualityNoImage = -1,  // no pixels, or a side below 1
};

struct QualityMeasures {
  int minutiae = 0;
  double reliableMinutiae = 0;  // sum of reliabilities
  int foregroundBlocks = 0;
  double noiseShare = 1;     // 0..1 of the foreground's variance
  double flowAgreement = 0;  // 0..1
  double value = 0;          // 0..1, the class's underlying measure
};

// Rates a width x height image (rows back to back). Images wider or taller than the extractor
// takes are rated on their central part of that size. `qualityClass` and `measures` are
// written only on success.
int fingerQuality(const std::uint8_t* image, int width, int height, int* qualityClass,
                  QualityMeasures* measures = nullptr);

// The class as a score: 20 x (6 - class), that is 100, 80, 60, 40 or 20.
int computeQualityScore(const std::uint8_t* image, int width, int height, int* score);

// 100 -> 1, 80 -> 2, 60 -> 3, 40 -> 4, 20 -> 5, any other value -> 0.
int scoreToQualityClass(int score);

}  // namespace imaging
