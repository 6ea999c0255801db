#pragma once
// PackedTemplateRecord: one template as a flat byte string, as it crosses the flat sensor
// interface. Offset 0: the template type (one byte); 1: the template length L (u32, host byte
// order); 5: the template bytes. Records that follow each other start L + 5 bytes apart; the
// capture writes fixed slots instead (slot k at k x (M + 5) for a maximum template size M) and
// then copies at most M template bytes while the length field keeps L.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumeri_interface {

inline constexpr size_t kPackedTypeOffset = 0;
inline constexpr size_t kPackedLengthOffset = 1;
inline constexpr size_t kPackedHeaderSize = 5;
// The largest template a sensor makes (its fixed format); a longer length is not a template.
inline constexpr uint32_t kPackedMaxTemplate = 512;

struct PackedTemplateView {
  uint8_t type = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;  // bytes the record takes: header and template
};

// Reads the record at the start of `bytes`, of which `available` bytes are there; false when the
// header or the template it announces does not fit them, or the length is above
// kPackedMaxTemplate.
inline bool ReadPackedTemplate(const uint8_t* bytes, size_t available, PackedTemplateView* view) {
  if (bytes == nullptr || available < kPackedHeaderSize) return false;
  uint32_t length = 0;
  std::memcpy(&length, bytes + kPackedLengthOffset, sizeof length);
  if (length > kPackedMaxTemplate || length > available - kPackedHeaderSize) return false;
  view->type = bytes[kPackedTypeOffset];
  view->length = length;
  view->data = bytes + kPackedHeaderSize;
  view->size = kPackedHeaderSize + length;
  return true;
}

// Writes a record into `room` bytes at `out`: type, length, then as many template bytes as fit
// (at most length). Returns the bytes written; 0 when not even the header fits.
inline size_t WritePackedTemplate(uint8_t* out, size_t room, uint8_t type, uint32_t length, const uint8_t* data) {
  if (out == nullptr || room < kPackedHeaderSize) return 0;
  out[kPackedTypeOffset] = type;
  std::memcpy(out + kPackedLengthOffset, &length, sizeof length);
  const size_t copied = length < room - kPackedHeaderSize ? length : room - kPackedHeaderSize;
  if (copied != 0) std::memcpy(out + kPackedHeaderSize, data, copied);
  return kPackedHeaderSize + copied;
}

}  // namespace lumeri_interface
