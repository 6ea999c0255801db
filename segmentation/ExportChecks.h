// What the slap exports share: their argument checks, in the order they are made, and the
// per-finger box outputs they write.
#pragma once

#include <cstdint>

#include "segmentation/FingerBox.h"
#include "segmentation/SegmentMessages.h"

namespace vqt_segment {

inline constexpr std::uint32_t kMaxSide = 4096;
inline constexpr std::uint32_t kMinFingerSide = 256;

enum class SlapTypes { FourOrThumbs, OrUnknown, NotChecked };

// -1001 for the slap's size, -1002 for its type, -1003 for the finger size, -1004 for a null
// array or a null one of its first `buffers` entries; else 0.
inline std::int32_t checkSlapArguments(std::uint32_t slapWidth, std::uint32_t slapHeight, std::uint32_t slapType,
                                       SlapTypes types, std::uint8_t* const* fingerImages, int buffers,
                                       std::uint32_t fingerWidth, std::uint32_t fingerHeight) {
  if (slapWidth > kMaxSide || slapHeight > kMaxSide) return kSlapSizeOutOfBounds;
  const bool fourOrThumbs = slapType == kSlapRightFour || slapType == kSlapLeftFour || slapType == kSlapThumbs;
  if ((types == SlapTypes::FourOrThumbs && !fourOrThumbs) ||
      (types == SlapTypes::OrUnknown && !fourOrThumbs && slapType != kSlapUnknown)) {
    return kSlapTypeOutOfBounds;
  }
  if (fingerWidth > slapWidth || fingerHeight > slapHeight || fingerWidth < kMinFingerSide ||
      fingerHeight < kMinFingerSide) {
    return kOutputSizeOutOfBounds;
  }
  if (fingerImages == nullptr) return kNullOutputImage;
  for (int i = 0; i < buffers; ++i)
    if (fingerImages[i] == nullptr) return kNullOutputImage;
  return kSegmentOk;
}

// The caller's per-finger arrays of four entries each.
struct BoxOutputs {
  std::int32_t* centreX;
  std::int32_t* centreY;
  std::int32_t* boxWidth;
  std::int32_t* boxHeight;
  double* fingerAngle;
  std::int32_t* fingerError;
};

// Every one of the caller's per-finger arrays is there.
inline bool boxOutputsGiven(const BoxOutputs& out) {
  return out.centreX != nullptr && out.centreY != nullptr && out.boxWidth != nullptr && out.boxHeight != nullptr &&
         out.fingerAngle != nullptr && out.fingerError != nullptr;
}

// After checkSlapArguments: a null slap is refused as a slap of no size (-1001), a null output
// as a null output image (-1004); else 0.
inline std::int32_t checkSlapPointers(const std::uint8_t* slapImage, const BoxOutputs* out) {
  if (slapImage == nullptr) return kSlapSizeOutOfBounds;
  if (out != nullptr && !boxOutputsGiven(*out)) return kNullOutputImage;
  return kSegmentOk;
}

inline void writeBox(const FingerBoxRecord& r, int i, const BoxOutputs& out) {
  out.centreX[i] = r.cx;
  out.centreY[i] = r.cy;
  out.boxWidth[i] = r.w;
  out.boxHeight[i] = r.h;
  out.fingerAngle[i] = r.angle;
  out.fingerError[i] = r.err;
}

}  // namespace vqt_segment
