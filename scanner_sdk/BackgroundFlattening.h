#pragma once
// The two clean-ups of a captured frame that rest on its finger mask: background suppression
// (everything outside the fingers white, the band around them fading towards white) and
// background flattening (the platen grey behind the fingers is estimated and every pixel is
// re-mapped through a tone curve indexed by that local background, so that ridges keep their
// contrast under a bright or a dim platen). The frame is changed in place; the texture frame
// (same size) is only read.

#include <array>
#include <cstdint>

#include "imaging/GreyImage.h"

namespace wx_sdk {

// The tone curve of flattening: [background grey][texture pixel] -> output grey. Each row is
// non-decreasing, each column non-increasing; rows up to 104 are 5 x (p - 49) within 0..255,
// rows above have their upper knee at b - 10 and a lower knee rising to 115, straight between
// the knees up to about 176 and increasingly convex above.
using FlattenCurveTable = std::array<std::array<std::int32_t, 256>, 256>;
const FlattenCurveTable& FlattenCurve();

// Percent of a pixel's darkness kept in band ring value 128 - k (k = 0..7).
int bandWeight(std::uint8_t ringValue);

// Each returns 0.
int suppressBackground(imaging::GreyImage& frame, const imaging::GreyImage& texture, bool hullMode, int level);
int flattenBackground(imaging::GreyImage& frame, const imaging::GreyImage& texture, int level);
int flattenAndSuppressBackground(imaging::GreyImage& frame, const imaging::GreyImage& texture, bool hullMode,
                                 int firstLevel, int secondLevel);

}  // namespace wx_sdk
