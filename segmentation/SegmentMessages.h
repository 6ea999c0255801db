// The segmentation library's result codes and their fixed texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqt_segment {

enum SegmentResult : std::int32_t {
  kSegmentOk = 0,
  kMessageBufferUnusable = -3,
  kSlapSizeOutOfBounds = -1001,
  kSlapTypeOutOfBounds = -1002,
  kOutputSizeOutOfBounds = -1003,
  kNullOutputImage = -1004,
  kOutputCopyFailed = -1005,
  kCoreCopyFailed = -1006,
  kCoreUnspecified = -1007,
  kCoreSizeOutOfBounds = -1008,
  kInputReadFailed = -1009,
  kImageCreationFailed = -1010,
  kAmpSizeOutOfBounds = -1011,
  kSegmentV3Failed = -1012,
  kPatternFailed = -1013,
  kPatternFilesMissing = -1014,
  kThumbsFailed = -1015,
  kSegmentV4Failed = -1016,
  kQualityControlFailed = -1017,
  kAmpFlagsMismatch = -1018,
  kAmpNullImageArray = -1020,
  // Per image of the amputation check, n = 1 to 10: base - n.
  kAmpNullImageBase = -1020,
  kAmpCreateImageBase = -1030,
  kAmpReadImageBase = -1040,
  kAmpScoreImageBase = -1050,
};

inline constexpr std::size_t kMessageAreaSize = 100;
inline constexpr std::size_t kMessageCopyLimit = 99;

// Writes the text of code, zero-terminated, into a work area of kMessageAreaSize bytes.
void messageText(std::int32_t code, char (&area)[kMessageAreaSize]);

}  // namespace vqt_segment
