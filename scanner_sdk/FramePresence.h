#pragma once
// Measures of what lies on the platen, taken on a grid of every fourth pixel of every fourth row:
// the dark blobs below their surroundings, the textured blobs, and the platen check of the sensor
// calibration built on both. None keeps state or changes the frame.

#include <cstdint>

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

// Cells that lie below the mean of their wide neighbourhood where that neighbourhood is no brighter
// than `darkLimit`, labelled into blobs of at least `minimumArea` cells.
PresenceMeasures measureDarkBlobs(const imaging::GreyImage& frame, int32_t darkLimit, int32_t minimumArea);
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
