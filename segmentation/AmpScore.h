// How much ridge structure a finger image holds, and its mean brightness. A real fingertip
// crosses many strong dark-to-light edges along a few sample lines; an empty, smeared or
// amputated position crosses few.
#pragma once

#include <cstdint>

#include "segmentation/Fpimage.h"

namespace vqt_segment {

inline constexpr double kAmpEdgeSpread = 3.0;
inline constexpr double kAmpResponseFloor = 200.0;
inline constexpr std::int32_t kAmpSampleLines = 5;

// Rising edges counted along five rows and five columns at k/6 of the size; 0 or more.
std::int32_t ridgePresenceScore(const TFPImage& image);
// Sum of the pixels over their number, rounded down; 0 for an image with no pixels.
std::uint32_t meanGreyLevel(const TFPImage& image);

}  // namespace vqt_segment
