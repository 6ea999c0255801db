// The two-level image that the slap labelling and the finger refinements start from: a pixel
// is dark (0) where the mean of its 9 x 9 window is at most a factor times the mean of all
// window means, light (255) elsewhere and on the four-pixel frame.
#pragma once

#include <cstdint>

#include "segmentation/Fpimage.h"
#include "segmentation/Imgfilter.h"

namespace vqt_segment {

struct TwoLevelImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  RowArray<std::uint8_t> rows;  // 0 dark, 255 light
};

inline constexpr std::uint8_t kDark = 0;
inline constexpr std::uint8_t kLight = 255;

// The window means are divided by the full pixel count, not by the number of interior
// positions, as the thresholds were tuned that way. Raises std::bad_alloc when out of memory.
TwoLevelImage binariseByLocalMean(const TFPImage& image, double factor);

}  // namespace vqt_segment
