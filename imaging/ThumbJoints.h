// A thumb's box reaches down to the thumb's first joint: the slap segmentation's box search, made
// for fingers, ends a thumb's box well above its joint.
#pragma once

#include <array>
#include <cstdint>

namespace imaging {

// Moves the joint side of `box` (corners 0 tip left, 1 tip right, 2 joint left, 3 joint right as
// x, y pairs in slap pixels) to the bright crease right across the thumb with print on both
// sides, searched at slants within 20 degrees of the box's; where no crease shows, to the usual
// length of 1.3 widths, never past the end of the print. The moved corners stay multiples of 4.
void reachThumbToJoint(const std::uint8_t* image, int width, int height, std::array<int, 8>& box);

}  // namespace imaging
