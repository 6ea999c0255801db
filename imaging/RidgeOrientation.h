// Ridge flow measures of template extraction: the direction rule between two points, ridge
// orientation per block and per pixel from four directional variations, cores and deltas, and
// smoothing along the ridges. Orientation codes are 0..119 in steps of 1.5 degrees from +x
// towards +y (rows grow downwards), 127 not measurable, bit 7 a background mark.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/RowImage.h"
#include "imaging/TemplateRecords.h"

namespace imaging {

inline constexpr std::uint8_t kBackgroundBit = 0x80;

// Degrees 0..359 of a minutia at P whose ridge runs towards Q (pointing from Q through P).
int directionRule(int px, int py, int qx, int qy);
// Difference of two orientation codes folded into 0..60.
int foldedCodeDifference(int a, int b);

struct Orientation {
  int code;
  int strength;  // 0 one clear direction .. 255 none
};
// The code and strength from the four directional variations: horizontal A, falling diagonal
// B, vertical C and rising diagonal D, already normalised; strength 255 when the largest is at
// most `weak_limit`.
Orientation chooseOrientation(long a, long b, long c, long d, long weak_limit);

// Working rows of the four directional variations, kept by the caller so that repeated measures
// reuse their memory.
using VariationPlanes = std::array<std::vector<std::int32_t>, 4>;

struct BlockField {
  int columns = 0, rows = 0;
  std::vector<std::uint8_t> code;      // columns x rows
  std::vector<std::uint8_t> strength;  // small: one clear ridge direction
};

// Block orientation of the 16 x 16 blocks of `image`; weak blocks get strength 255.
BlockField blockOrientation(const RowImage& image, int width, int height, const ExtractionSettings& settings);

// Per-pixel orientation over the 25 x 25 window: codes into `codes` (their background bit kept),
// strengths into `strength`, which may be `image` itself.
void pixelOrientation(const RowImage& image, int width, int height, const ExtractionSettings& settings, RowImage& codes,
                      RowImage& strength, VariationPlanes& planes);
// The codes alone, where the strengths are not wanted.
void pixelOrientationCodes(const RowImage& image, int width, int height, const ExtractionSettings& settings,
                           RowImage& codes, VariationPlanes& planes);

struct RawSingularPoint {
  int column = 0, row = 0;
  int kind = 0;  // Poincare index: 1 core, -1 delta
};
std::vector<RawSingularPoint> rawSingularPoints(const BlockField& field);
// Pixel position and direction of each group of raw points, against the pixel orientation.
void refineSingularPoints(const std::vector<RawSingularPoint>& raw, const RowImage& codes, int width, int height,
                          SingularPointList& refined);

// Smooths each pixel along the orientation in `codes` (low 7 bits); `only`, when given, limits
// the smoothing to the pixels where it is non-zero. Reads unsmoothed values throughout.
void orientedSmoothing(RowImage& image, int width, int height, const RowImage& codes,
                       const std::vector<std::uint8_t>* only = nullptr);
// Switches the smoothing's AVX2 form on (the default, where the processor has it) or off; for
// tests that show both give the same.
void useWideSmoothing(bool use);

// The pixels of the straight line from (x0, y0) towards (x1, y1), without the end point, as the
// extraction walks them: along the longer axis with a rounding accumulator.
std::vector<std::pair<int, int>> linePixels(int x0, int y0, int x1, int y1);

}  // namespace imaging
