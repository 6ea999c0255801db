// Whole-image rotation and the copy of a turned rectangle, both sampling bilinearly and
// giving white (255) where the sample falls outside the source.
#pragma once

#include <cstdint>

#include "segmentation/Fpimage.h"

namespace vqt_segment {

// Turns the image in place about (width / 2, height / 2): output (x, y) shows the source at
// centre + R(angle) x ((x, y) - centre). Angle in radians.
void rotateImage(TFPImage& image, double angle);

// Fills h rows of w bytes: destination (r, c) shows the source at
// (x0, y0) + c x (cos a, -sin a) + r x (sin a, cos a); the centre only enters through rounding.
// The corner may lie off the image (a box reaching over the edge).
void copyRotatedRegion(const TFPImage& source, std::uint8_t* const* destination, double angle, std::uint32_t w,
                       std::uint32_t h, std::uint32_t centreX, std::uint32_t centreY, std::int32_t x0, std::int32_t y0);

// Both operations take four pixels at a time where the processor has AVX2, with the same bytes
// as one at a time. Switches that on (the default) or off; for tests that show both give the same.
void useWideRotation(bool use);

}  // namespace vqt_segment
