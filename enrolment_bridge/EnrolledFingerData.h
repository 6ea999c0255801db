#pragma once
// The bridge's side of EnrolledFingerDataBuffers: the slots cleared, their capacities checked and
// the last enrolment copied out into them.

#include <cstddef>
#include <cstdint>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/EnrolledFingerDataBuffers.h"

namespace vss {

// Clears every slot over the capacity its caller gave: 0, or the memory-test code of the first
// slot family that cannot be written (-20006 images, -20017 encodings, -20012 NFIQ values).
int32_t ClearEnrolledFingerData(const EnrolledFingerDataBuffers& buffers);

// 0 when every slot that an enrolment may fill holds the bytes it copies; else -20005 for an
// image slot and -20010 for an encoding slot too small.
int32_t CheckEnrolledFingerDataSizes(const EnrolledFingerDataBuffers& buffers);

// Copies the result of the last enrolment into the slots: each available finger's image,
// encoding and NFIQ value, and each available slap whole (the slap scanner's thumbs slap too: it
// comes at the scanner's full frame, as its four-finger slaps do). Slots of what is not
// available keep what they held.
void CopyOutEnrolment(const TdmIdentix& dm, const EnrolledFingerDataBuffers& buffers);

}  // namespace vss
