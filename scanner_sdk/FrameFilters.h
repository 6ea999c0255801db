#pragma once
// Geometry and measurement of frames: the cubic row resampling, the resize of preview images, the
// crop of a camera window and the brightness check of the sensor.

#include <cstdint>

#include "imaging/GreyImage.h"

namespace wx_sdk {

// Each output row from the same source row: output column j samples the source at j x scale by
// cubic convolution. Empty when the source is empty or the output width below 1.
imaging::GreyImage resizeImage(const imaging::GreyImage& source, int outputWidth, float scale);

// area: each output pixel the mean of the source pixels it covers, so that fine ridges shrunk
// for display do not beat into moire (an enlargement is linear).
enum class ScaleInterpolation : int32_t { nearest = 0, linear = 1, area = 2 };
// Resizes the source to the destination's width and height (the destination's pixels are sized
// to them). False when either image is empty or malformed.
bool scaleImage(const imaging::GreyImage& source, imaging::GreyImage& destination, ScaleInterpolation interpolation);

enum CropResult : int32_t {
  kCropDone = 0,
  kCropRejected = -1,  // empty rectangle, or one that does not lie inside the source
};
// Copies the rectangle at (x, y) into the destination (sized to it).
int32_t cropImage(const imaging::GreyImage& source, int x, int y, int width, int height,
                  imaging::GreyImage& destination);

struct BrightnessSample {
  int32_t mean = 255;
  int32_t limit = 250;
  bool tooBright = false;  // the mean reached the limit
};
// Mean of a sparse grid of pixels (every 4th or 8th; 2nd or 4th on types 16 and 17, by step code).
BrightnessSample sampleBrightness(int stepCode, int32_t deviceType, const imaging::GreyImage& image);

}  // namespace wx_sdk
