// Refinements of a finger box at full resolution, both from dark-pixel projections of the box:
// where a 512-row finger ends going down, and which finger a too-wide box should keep.
#pragma once

#include <cstdint>
#include <vector>

#include "segmentation/Fpimage.h"
#include "segmentation/SlapBinarise.h"

namespace vqt_segment {

inline constexpr double kTrimThresholdFactor = 1.1;
inline constexpr double kTrimSigma = 2.2;
inline constexpr double kTrimDropLevel = 100.0;
inline constexpr std::uint32_t kTrimFirstRow = 400;
inline constexpr std::uint32_t kTrimMargin = 5;
inline constexpr std::uint32_t kTrimMinHeight = 400;
inline constexpr std::uint32_t kTrimMaxHeight = 512;

// [start, end), end exclusive.
struct ProfileSegment {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// Columns of a box, counted from its left edge.
struct BoxSpan {
  std::uint32_t offset = 0;
  std::uint32_t width = 0;
};

// 0 with the image's width and the height to keep (400 to 512), or -1 without outputs.
std::int32_t trimFingerHeight(TFPImage& finger, std::uint32_t& width, std::uint32_t& height);
// 0 with the offset from the box's left edge and the width of the rightmost finger, or -1.
std::int32_t narrowWideBox(const TFPImage& box, std::uint32_t& offset, std::uint32_t& width);

// The profile steps; they raise std::bad_alloc when out of memory, which the two above report as -1.
// The height to keep, from the smoothed dark-pixel count per row (weights kept in the finger).
std::uint32_t heightProfileCut(TFPImage& finger, const TwoLevelImage& b);
// Offset and width of the rightmost run of dark columns, 5 columns of margin each side; the
// whole box when the column counts never cross their mean.
BoxSpan widthProfileSegment(const TwoLevelImage& b);

// The first fall below the drop level from the first searched row on; the whole profile when
// there is none. Always one segment.
void findProfileDrop(const std::vector<double>& profile, std::uint32_t& segmentCount, ProfileSegment& segment);
// The rightmost run at or above the level; no segment when the profile never crosses it.
void findProfileRun(const std::vector<double>& profile, double level, std::uint32_t& segmentCount,
                    ProfileSegment& segment);

// Fills the image's smoothing weights (the library's Gaussian) and returns their number.
std::int32_t gaussianWeights(TFPImage& image, double sigma);

}  // namespace vqt_segment
