#pragma once
// The join of a rolled finger's stripe (kept from the earlier frames next to where the finger
// touched) onto a new frame: how far each horizontal band of the stripe moved against the frame,
// sideways movement turned into vertical movement along the local ridge direction, the stripe
// warped column by column to meet the frame and cross-faded into it on its far side. The frame
// and its texture frame are warped and blended alike; all measurements use the frame alone.

#include <cstdint>

#include "imaging/GreyImage.h"

namespace wx_sdk {

// How well a seam joined.
enum SeamGrade : int {
  kSeamClean = 0,
  kSeamCentreUnmatched = 1,  // a central band found no match; blended without warping
  kSeamCentreMovedFar = 3,   // the central bands moved too far; blended without warping
  kSeamStretched = 5,        // joined, but the central bands moved noticeably
};

// Which side of the seam column the stripe lies on.
enum class SeamSide {
  BeforeColumn,  // frame columns column - s .. column - 1: the finger moves towards smaller x
  FromColumn,    // frame columns column .. column + s - 1: the finger moves towards larger x
};

// Ridge orientation per pixel: 0..119 in steps of 1.5 degrees (0 along the rows, 60 along the
// columns), 127 where no direction stands out. `codes` receives an image of the same size.
int ridgeOrientationMap(const imaging::GreyImage& image, imaging::GreyImage& codes);

struct SeamInput {
  const imaging::GreyImage& stripe;         // s x h
  const imaging::GreyImage& textureStripe;  // s x h
  // The frame's quarter-scale finger mask from the last accepted stitch (0 finger, 255 not).
  const imaging::GreyImage& savedMask;
  const imaging::GreyImage& frame;  // W x h
  const imaging::GreyImage& textureFrame;
  int column = 0;
  SeamSide side = SeamSide::BeforeColumn;
};

// Blends the stripe pair onto the frame pair into `outStripe` and `outTextureStripe` (s x h
// each) and grades the seam.
SeamGrade blendRollSeam(const SeamInput& in, imaging::GreyImage& outStripe, imaging::GreyImage& outTextureStripe);

}  // namespace wx_sdk
