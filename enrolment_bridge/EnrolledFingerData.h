#pragma once
// EnrolledFingerDataBuffers, the caller's output of the two enrolment exports: 15 image slots,
// 12 encoding slots and 12 NFIQ slots, each given as a pointer (the image and encoding slots
// with a pointer to their capacity). Slots 0-9 take fingers 1-10, images 12-14 the right-four,
// left-four and thumbs slaps; slots 10 and 11 are only cleared.

#include <cstddef>
#include <cstdint>

#include "enrolment_bridge/Dmidentixu.h"

namespace vss {

inline constexpr int kImageSlots = 15;
inline constexpr int kTemplateSlots = 12;
inline constexpr int kFirstSlapSlot = 12;
// What the slap scanner's two-thumb slap copies out, in place of a whole raw slap.
inline constexpr std::size_t kVelloqThumbsSlapBytes = 810'000;

struct EnrolledFingerDataBuffers {
  int32_t* const* imageSizes = nullptr;
  uint8_t* const* images = nullptr;
  int32_t* const* templateSizes = nullptr;
  uint8_t* const* templates = nullptr;
  int32_t* const* qualities = nullptr;
};

// Clears every slot over the capacity its caller gave: 0, or the memory-test code of the first
// slot family that cannot be written (-20006 images, -20017 encodings, -20012 NFIQ values).
int32_t ClearEnrolledFingerData(const EnrolledFingerDataBuffers& buffers);

// 0 when every slot that an enrolment may fill holds the bytes it copies (`thumbsSlapBytes` for
// image slot 14); else -20005 for an image slot and -20010 for an encoding slot too small.
int32_t CheckEnrolledFingerDataSizes(const EnrolledFingerDataBuffers& buffers, std::size_t thumbsSlapBytes);

// Copies the result of the last enrolment into the slots: each available finger's image,
// encoding and NFIQ value, and each available slap (`thumbsSlapBytes` of the thumbs slap).
// Slots of what is not available keep what they held.
void CopyOutEnrolment(const TdmIdentix& dm, const EnrolledFingerDataBuffers& buffers, std::size_t thumbsSlapBytes);

}  // namespace vss
