#pragma once
// Which pixels of a captured frame belong to fingers. The decision is taken on 4 x 4-pixel
// blocks from how dark and how textured each block and its surroundings are, against a threshold
// that follows how dark the fingers press, then cleaned (small regions, convex shapes, weak
// border blocks) and brought back to full resolution through a cubic B-spline, with a soft band
// of eight one-pixel rings around the fingers.

#include <cstdint>

#include "imaging/GreyImage.h"
#include "imaging/RowImage.h"

namespace wx_sdk {

// Values of a finger mask (one byte per frame pixel).
inline constexpr std::uint8_t kMaskFinger = 0;
inline constexpr std::uint8_t kMaskInnerRing = 128;  // touches the finger
inline constexpr std::uint8_t kMaskOuterRing = 121;  // eighth ring
inline constexpr std::uint8_t kMaskBackground = 255;
inline constexpr int kMaskRings = 8;
inline constexpr int kHighestSeparationLevel = 250;

// The finger mask of `frame` (its texture frame has the same size); `mask` receives a frame-sized
// image. Hull mode makes the foreground one convex area; otherwise each finger's strip is made
// convex on its own. `level` (brought into 0..250) is how much evidence a block needs. Always 0.
int separateFingerArea(const imaging::GreyImage& frame, const imaging::GreyImage& texture, bool hullMode, int level,
                       imaging::GreyImage& mask);

// As separateFingerArea on a row-image copy of the frame, which it smooths in place once (two
// separations on one copy see it smoothed twice).
void separateFingerAreaInPlace(imaging::RowImage& frame, int width, int height, const imaging::GreyImage& texture,
                               bool hullMode, int level, imaging::GreyImage& mask);

// Fills in `grid` the convex hull of its foreground blocks (below 255) that carry `label` in
// `labels` (which may be `grid` itself with label 0). 1 when it filled a hull, 0 with nothing
// changed when there were fewer than two boundary points or the scan fell below two.
int fillConvexHull(imaging::RowImage& grid, const imaging::RowImage& labels, int width, int height, int label);

// Sets the segment between two points inside the image to `value`, both ends included.
void drawLine(imaging::RowImage& image, int width, int height, int x0, int y0, int x1, int y1, std::uint8_t value);

}  // namespace wx_sdk
