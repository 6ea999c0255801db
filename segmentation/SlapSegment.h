// The library's own slap segmentation: finger-shaped dark regions found on a quarter-resolution
// copy become finger boxes at full resolution, which are trimmed, narrowed, scored and checked
// for topology before up to four finger images are handed back. A four-finger hand turned past
// 20 degrees takes its boxes from the rotated-box search instead (imaging/SlapSegmentation.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "segmentation/FingerBox.h"
#include "segmentation/Fpimage.h"

namespace vqt_segment {

inline constexpr std::uint32_t kDecimation = 4;
inline constexpr std::int32_t kBoxMargin = 10;
inline constexpr std::int32_t kBoxMinSide = 256;
inline constexpr std::int32_t kBoxMaxSide = 512;
inline constexpr std::int32_t kLatentScore = 80;
inline constexpr std::uint32_t kLatentGrey = 180;
inline constexpr std::size_t kMaxWorkedCandidates = 16;

// The working slap: its pixels and the slap type the last segmentation found.
class TSlapImage : public TFPImage {
 public:
  TSlapImage(std::uint32_t width, std::uint32_t height) : TFPImage(width, height) {}
  std::int32_t detectedSlapType() const { return detectedSlapType_; }
  void setDetectedSlapType(std::int32_t type) { detectedSlapType_ = type; }

 private:
  std::int32_t detectedSlapType_ = kSlapUnknown;
};

using FingerImageSlots = std::array<std::unique_ptr<TFPImage>, 4>;
using FingerBoxSlots = std::array<FingerBoxRecord*, 4>;

// The slap is at least 256 on each side. For each finger handed back, slot k of fingerImages
// gets a new image and slot k of boxes (when not null) a copy of its record; slots beyond the
// number found stay as they were. useContrastMap is accepted and changes nothing. 0, or the
// labelling's negative code with no output written.
std::int32_t segmentSlapBoxes(TSlapImage& slap, FingerImageSlots& fingerImages, const FingerBoxSlots& boxes,
                              std::int32_t expectedFingers, std::int32_t& foundFingers, std::int32_t slapType,
                              std::int32_t& detectedSlapType, bool useContrastMap);

// Where a finger of side `side` starts on a canvas side: one pixel short of centring it; 0 for a
// finger as large as the canvas, or nearly.
inline std::uint32_t centringOffset(std::uint32_t canvas, std::uint32_t side) {
  return canvas > side + 2 ? ((canvas - side) >> 1) - 1 : 0;
}

// Copies the w x h region at (top, left) onto a canvas of 255 and gives it to the destination
// (assignRows' size rule). -2 for a refused size, -1 when the source is both narrower and lower
// than the region, else 0; a source without pixels leaves the destination unchanged.
std::int32_t cropRegion(const TFPImage& source, std::uint32_t w, std::uint32_t h, std::uint32_t top, std::uint32_t left,
                        TFPImage& destination);

}  // namespace vqt_segment
