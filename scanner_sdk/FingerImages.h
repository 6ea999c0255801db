#pragma once
// The finger images cut out of a segmented slap: the size of each finger's image and its
// pixels, either the axis-parallel bounding box of the finger's quadrilateral (outside pixels
// 255) or the quadrilateral turned upright, with the finger's quality score.

#include <array>
#include <cstdint>

#include "imaging/SlapSegmentation.h"

namespace wx_sdk {

enum FingerImageCode : int {
  kFingerImageDone = 0,
  kFingerImageFailed = -1,  // index outside the fingers found, no buffer, or no quality
  kFingerImageNoContext = -10,
};

// True when (x, y) lies inside the quadrilateral p0, p1, p3, p2 (corners as x, y pairs in the
// order of SegmentationResult::boxes) or on its boundary.
bool pointInQuad(const std::array<int, 8>& corners, int x, int y);

// Width and height of finger `index`'s image; `rotate` non-zero turns it upright.
int fingerImageSize(const imaging::SegmentationContext* context, const imaging::SegmentationResult* result, int* width,
                    int* height, int index, int rotate);

// Cuts finger `index` out of the untouched slap copy of the context into `out` (width x height
// bytes, the size fingerImageSize gave) and rates it: `score` receives 20 x (6 - quality class).
int extractFingerImage(const imaging::SegmentationContext* context, const imaging::SegmentationResult* result,
                       std::uint8_t* out, int width, int height, int* score, int index, int rotate);

}  // namespace wx_sdk
