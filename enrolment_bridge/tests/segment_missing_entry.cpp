// A segmentation library that lacks one of the two entries the enrolment bridge binds. The bridge
// frees such a library again without calling the entry that is there.

#include <stdint.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

#ifndef LEAVE_OUT_Segment_SlapImage4
EXPORT int32_t Segment_SlapImage4() { return -1001; }
#endif

#ifndef LEAVE_OUT_VQTSegment_GetLastMessage
EXPORT int32_t VQTSegment_GetLastMessage() { return -3; }
#endif
