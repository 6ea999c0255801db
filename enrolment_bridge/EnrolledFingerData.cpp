#include "enrolment_bridge/EnrolledFingerData.h"

#include <algorithm>
#include <cstring>

#include "enrolment_bridge/BridgeCodes.h"

namespace vss {

namespace {

// Clears `count` slotBuffers over their capacities; false when a slot cannot be written.
bool ClearSlots(uint8_t* const* slotBuffers, int32_t* const* sizes, int count) {
  if (slotBuffers == nullptr || sizes == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (sizes[i] == nullptr || *sizes[i] < 0) return false;
    if (*sizes[i] == 0) continue;
    if (slotBuffers[i] == nullptr) return false;
    std::memset(slotBuffers[i], 0, static_cast<std::size_t>(*sizes[i]));
  }
  return true;
}

bool Holds(int32_t* const* sizes, int slot, std::size_t bytes) {
  return static_cast<std::size_t>(*sizes[slot]) >= bytes;
}

}  // namespace

int32_t ClearEnrolledFingerData(const EnrolledFingerDataBuffers& buffers) {
  if (!ClearSlots(buffers.images, buffers.imageSizes, kImageSlots)) return kImageBufferMemoryTestFailed;
  if (!ClearSlots(buffers.templates, buffers.templateSizes, kTemplateSlots)) return kInvalidTemplateBuffer;
  int32_t* const* qualities = buffers.qualities;
  if (qualities == nullptr || std::any_of(qualities, qualities + kTemplateSlots, [](int32_t* q) { return !q; }))
    return kQualityBufferMemoryTestFailed;
  for (int i = 0; i < kTemplateSlots; ++i) *qualities[i] = 0;
  return kSuccess;
}

int32_t CheckEnrolledFingerDataSizes(const EnrolledFingerDataBuffers& buffers) {
  for (int finger = 0; finger < kFingerCount; ++finger) {
    if (!Holds(buffers.imageSizes, finger, kFingerImageSize)) return kImageBufferTooSmall;
    if (!Holds(buffers.templateSizes, finger, kEncodingSize)) return kTemplateBufferTooSmall;
  }
  for (int slap = 0; slap < kSlapCount; ++slap)
    if (!Holds(buffers.imageSizes, kFirstSlapSlot + slap, kSlapImageSize)) return kImageBufferTooSmall;
  return kSuccess;
}

void CopyOutEnrolment(const TdmIdentix& dm, const EnrolledFingerDataBuffers& buffers) {
  for (int finger = 0; finger < kFingerCount; ++finger) {
    if (dm.fingerAvailable[finger] == 0) continue;
    std::memcpy(buffers.images[finger], dm.fingerImages[finger], kFingerImageSize);
    std::memcpy(buffers.templates[finger], dm.fingerEncodings[finger], kEncodingSize);
    *buffers.qualities[finger] = dm.nfiqValues[finger];
  }
  for (int slap = 0; slap < kSlapCount; ++slap) {
    if (dm.slapAvailable[slap] == 0) continue;
    std::memcpy(buffers.images[kFirstSlapSlot + slap], dm.slapImages[slap], kSlapImageSize);
  }
}

}  // namespace vss
