#pragma once
// Illumination correction of sensor frames: the smoothed calibration reference taken from a frame
// of the empty, lit platen, and the correction of frames against it in the sensor's read-out
// geometries.

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/GreyImage.h"

namespace wx_sdk {

// One 32-bit value a pixel, row-major, rows without gaps.
struct IntImage {
  int width = 0;
  int height = 0;
  std::vector<int32_t> values;
};

// How a frame's pixels meet the reference (the capture stage chooses one per frame).
enum FlatFieldKind : int32_t {
  kFlatHalfSize = 0,  // half-size frame against the full reference
  kFlatSameSize = 1,  // frame of the reference's geometry
  kFlatWindow = 2,    // frame inside the reference at an origin (also kind 7)
  kFlatBinned = 3,    // every second reference entry from an origin
  kFlatRollWindow = 7,
};

// Mean of each pixel's 3 x 3 neighbourhood, the window cut at the border: sum / 9 inside, / 6 on
// the edges, a shift by 2 at the corners (all truncated).
IntImage meanFilter3x3ToInt(const imaging::GreyImage& image);

struct FlatFieldReference {
  IntImage reference;  // no entry is 0 unless the whole frame is black
  int32_t mean = 0;    // integer mean of the frame's pixels
};
// The reference of a frame of the empty, lit sensor: its 3 x 3 mean, zeros replaced by the mean.
FlatFieldReference buildReference(const imaging::GreyImage& frame);

// Corrects the frame in place: p becomes min(limit, p x level / R) with R the pixel's reference
// entry (limit = level, or 255 when level is 0). x0, y0: origin in the reference for kinds 2, 3
// and 7. Kinds other than 0, 1, 2, 3 and 7 leave the frame as it is. False, with the frame
// untouched, when the reference does not cover the entries the kind reads.
bool flatFieldCorrect(int32_t kind, int32_t deviceType, imaging::GreyImage& frame, const IntImage& reference, int x0,
                      int y0, int level);

// Integer mean of a rectangle; nothing when the rectangle is empty or not inside the image.
std::optional<int32_t> meanOfIntRect(const IntImage& image, int x, int y, int width, int height);

}  // namespace wx_sdk
