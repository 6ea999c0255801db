#pragma once
// Measures of what lies on the platen, taken on a grid of every fourth pixel of every fourth row:
// the dark blobs below their surroundings, the textured blobs, and the platen check of the sensor
// calibration built on both. None keeps state or changes the frame.

#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"

namespace wx_sdk {

// Sums over the accepted blobs; area in grid cells, greys area-weighted, all three 255 when the
// area is 0.
struct PresenceMeasures {
  int32_t area = 0;
  int32_t blobs = 0;
  int32_t meanGrey = 255;
  int32_t minGrey = 255;
  int32_t maxGrey = 255;
};

// The analysis grid of a frame (every fourth pixel of every fourth row) and its blob mask, in
// which 0 marks a foreground cell and 255 a background cell.
struct BlobGrid {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> grey;
  std::vector<uint8_t> mask;
};

// The 4-connected foreground blobs of the mask, without those smaller than `minimumArea`, sparse
// in their box, line-like or wholly in an outer fifth of the grid; the measures of the rest from
// the grey values. The mask is left holding the accepted blobs only; when more than 511 blobs are
// alive at once the labelling fails (`labelled` false, mask untouched, measures as an empty
// platen).
PresenceMeasures labelBlobs(BlobGrid& grid, int32_t minimumArea, bool* labelled = nullptr);

// The analysis limits of the finger measure of the capture decision.
inline constexpr int32_t kFingerDarkLimit = 250;
inline constexpr int32_t kFingerMinimumArea = 160;

// Cells that lie below the mean of their wide neighbourhood where that neighbourhood is no brighter
// than `darkLimit`, labelled into blobs of at least `minimumArea` cells.
PresenceMeasures measureDarkBlobs(const imaging::GreyImage& frame, int32_t darkLimit, int32_t minimumArea);
// The per-frame measure of the capture decision: dark blobs at the finger limits.
PresenceMeasures measureFingerPresence(const imaging::GreyImage& frame);

struct SlapPresence {
  PresenceMeasures measures;
  int32_t fingers = 0;  // fingers the column search finds on the accepted blobs; 0 without blobs
};
// The finger measure plus the number of fingers the column search finds on the cleaned blob mask,
// searching angles -45 .. 45 degrees when `wideAngle` is set, else only 0.
SlapPresence measureSlapPresence(const imaging::GreyImage& frame, int32_t expectedFingers, bool wideAngle);

// Cells whose 9 x 9 neighbourhood on the grid varies by more than 300 (grey squared).
PresenceMeasures measureTexturedBlobs(const imaging::GreyImage& frame, int32_t minimumArea);

enum SurfaceResult : int32_t { kSurfaceClear = 0, kSurfaceDirt = 1, kSurfaceFinger = 2 };
// `frame` the smoothed, corrected frame and `second` the corrected copy taken before smoothing.
// Dark blobs no brighter than `brightLimit` are a finger; brighter ones of at least
// `minimumDirtArea` cells up to `maximumDirtGrey` are dirt; either counts only when the copy shows
// texture.
SurfaceResult checkSensorSurface(const imaging::GreyImage& frame, const imaging::GreyImage& second, int32_t darkLimit,
                                 int32_t brightLimit, int32_t minimumDirtArea, int32_t maximumDirtGrey);

}  // namespace wx_sdk
