// The thin-line stages of template extraction on a binary image (0 ridge, 255 background):
// thinning, gap bridging, junction clean-up and minutia detection, with the crossing number
// and ridge tracing they share. `codes` is the pixel orientation image whose bit 7 marks
// background.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/RowImage.h"
#include "imaging/TemplateRecords.h"

namespace imaging {

inline constexpr int kCandidateCapacity = 1000;

struct MinutiaCandidate {
  std::uint16_t x = 0, y = 0;
  std::int16_t direction = 0;  // degrees; negative marks a rejected candidate
  std::uint8_t type = 0;       // 0 ending, 1 bifurcation
  std::uint8_t flowDeviation = 0;
};

// Steps from a 255 to a 0 neighbour around an interior pixel: 1 ending, 3 bifurcation.
int crossingNumber(const RowImage& image, int x, int y);

struct RidgeTrace {
  int steps = 0;
  int lastX = 0, lastY = 0;
  bool atJunction = false;  // stopped where the line branches
};
// Walks a ridge from (x, y), erasing what it walks (set to 255) and recording it in `erased`;
// the first `unchecked` pixels are walked whatever their crossing number (out of a fork).
RidgeTrace traceRidge(RowImage& image, int width, int height, int x, int y, int limit,
                      std::vector<std::pair<int, int>>& erased, int unchecked = 0);
void restorePixels(RowImage& image, const std::vector<std::pair<int, int>>& pixels);

// Table thinning to one-pixel lines, at most `passes` passes.
void thinRidges(RowImage& image, int width, int height, int passes);
void bridgeGaps(RowImage& image, int width, int height, const RowImage& codes);
void cleanJunctions(RowImage& image, int width, int height, const RowImage& codes);
std::vector<MinutiaCandidate> detectMinutiae(RowImage& image, int width, int height, const RowImage& codes);

}  // namespace imaging
