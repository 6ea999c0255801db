#pragma once
// EnrolledFingerDataBuffers, the caller's output of the two enrolment exports as both sides see
// it: 15 image slots, 12 encoding slots and 12 NFIQ slots, each given as a pointer (the image and
// encoding slots with a pointer to their capacity). Slots 0-9 take fingers 1-10, images 12-14 the
// right-four, left-four and thumbs slaps; slots 10 and 11 are only cleared. The bridge fills the
// slots; the integration library owns them.

#include <cstdint>

namespace vss {

inline constexpr int kImageSlots = 15;
inline constexpr int kTemplateSlots = 12;
inline constexpr int kFirstSlapSlot = 12;

struct EnrolledFingerDataBuffers {
  int32_t* const* imageSizes = nullptr;
  uint8_t* const* images = nullptr;
  int32_t* const* templateSizes = nullptr;
  uint8_t* const* templates = nullptr;
  int32_t* const* qualities = nullptr;
};

}  // namespace vss
