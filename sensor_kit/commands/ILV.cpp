#include "sensor_kit/commands/ILV.h"

#include <cstring>

namespace {

constexpr uint8_t kExtended = 0xFE;
constexpr uint8_t kHigh = 0xFF;
constexpr uint32_t kLongLength = 0xFFFF;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Write16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Write32(uint8_t* p, uint32_t v) {
  Write16(p, v);
  Write16(p + 2, v >> 16);
}

bool IsExtended(const uint8_t* frame) { return frame[0] == kExtended; }
uint32_t ExtraIdBytes(const uint8_t* frame) { return IsExtended(frame) ? 2 : 0; }

// The stored length as written: the 16-bit field, or the 32-bit one after 0xFFFF.
uint32_t StoredLength(const uint8_t* frame) {
  const uint8_t* field = frame + ILV_IdentifierSize(frame);
  const uint32_t short_length = Read16(field);
  return short_length == kLongLength ? Read32(field + 2) : short_length;
}

}  // namespace

extern "C" {

uint32_t ILV_IdentifierSize(const uint8_t* frame) { return frame[0] == kHigh ? 2 : 1; }

uint32_t ILV_LengthSize(const uint8_t* frame) {
  return Read16(frame + ILV_IdentifierSize(frame)) == kLongLength ? 6 : 2;
}

uint32_t ILV_HeaderSize(const uint8_t* frame) {
  return ILV_IdentifierSize(frame) + ILV_LengthSize(frame) + ExtraIdBytes(frame);
}

int ILV_Init(uint8_t* buffer, uint32_t* length, uint16_t identifier) {
  if (identifier >= 0xFF00) {
    const uint8_t header[] = {kHigh, static_cast<uint8_t>(identifier), 0, 0};
    std::memcpy(buffer, header, sizeof header);
    *length = sizeof header;
  } else if (identifier >= 254) {
    const uint8_t header[] = {kExtended, 2, 0, static_cast<uint8_t>(identifier), static_cast<uint8_t>(identifier >> 8)};
    std::memcpy(buffer, header, sizeof header);
    *length = sizeof header;
  } else {
    const uint8_t header[] = {static_cast<uint8_t>(identifier), 0, 0};
    std::memcpy(buffer, header, sizeof header);
    *length = sizeof header;
  }
  return ILV_OK;
}

int ILV_SetLength(uint8_t* buffer, uint32_t capacity, uint32_t* frameLength, uint32_t valueLength) {
  const uint64_t stored = static_cast<uint64_t>(valueLength) + ExtraIdBytes(buffer);
  if (stored > UINT32_MAX) return ILV_ERR_CAPACITY;
  uint8_t* field = buffer + ILV_IdentifierSize(buffer);
  const bool long_form = Read16(field) == kLongLength;
  if (!long_form && stored < kLongLength) {
    Write16(field, static_cast<uint32_t>(stored));
  } else if (!long_form) {
    if (static_cast<uint64_t>(*frameLength) + 4 > capacity) return ILV_ERR_CAPACITY;
    uint8_t* after = field + 2;
    std::memmove(after + 4, after, *frameLength - static_cast<uint32_t>(after - buffer));
    Write16(field, kLongLength);
    Write32(field + 2, static_cast<uint32_t>(stored));
    *frameLength += 4;
  } else if (stored >= kLongLength) {
    Write32(field + 2, static_cast<uint32_t>(stored));
  } else {
    uint8_t* after = field + 6;
    const uint32_t present = *frameLength - static_cast<uint32_t>(after - buffer);
    const uint32_t moved = present < stored ? present : static_cast<uint32_t>(stored);
    Write16(field, static_cast<uint32_t>(stored));
    std::memmove(field + 2, after, moved);
    *frameLength -= 4;
  }
  return ILV_OK;
}

int ILV_AddValue(uint8_t* buffer, uint32_t capacity, uint32_t* frameLength, const void* source, uint32_t count) {
  const uint32_t old_length = ILV_GetLength(buffer);
  const uint64_t new_length = static_cast<uint64_t>(old_length) + count;
  // The header may grow by 4 bytes when the value passes the 16-bit length.
  const uint64_t grow = (ILV_LengthSize(buffer) == 2 && new_length + ExtraIdBytes(buffer) >= kLongLength) ? 4 : 0;
  if (new_length > UINT32_MAX - 2 || static_cast<uint64_t>(*frameLength) + count + grow > capacity) {
    return ILV_ERR_CAPACITY;
  }
  ILV_SetLength(buffer, capacity, frameLength, static_cast<uint32_t>(new_length));
  if (count != 0) std::memcpy(buffer + *frameLength, source, count);
  *frameLength += count;
  return ILV_OK;
}

int ILV_AddIlv(IlvBuffer* target, uint16_t identifier, const IlvBuffer* initial, uint32_t* total) {
  uint8_t header[5];
  uint32_t length = 0;
  ILV_Init(header, &length, identifier);
  if (target == nullptr || target->data == nullptr || length > target->capacity) return ILV_ERR_CAPACITY;
  std::memcpy(target->data, header, length);
  if (initial != nullptr && initial->capacity != 0) {
    const int result = ILV_AddValue(target->data, target->capacity, &length, initial->data, initial->capacity);
    if (result != ILV_OK) return result;
  }
  if (total != nullptr) *total = length;
  return ILV_OK;
}

int ILV_AddData(IlvBuffer* target, uint32_t count, const void* source, uint32_t* total) {
  if (target == nullptr || target->data == nullptr) return ILV_ERR_CAPACITY;
  uint32_t length = 0;
  if (ILV_CheckWithin(target->data, target->capacity, &length) != ILV_OK) return ILV_ERR_CAPACITY;
  const int result = ILV_AddValue(target->data, target->capacity, &length, source, count);
  if (result != ILV_OK) return result;
  if (total != nullptr) *total = length;
  return ILV_OK;
}

uint16_t ILV_GetIdentifier(const uint8_t* frame) {
  if (frame[0] == kHigh) return static_cast<uint16_t>(0xFF00 | frame[1]);
  if (IsExtended(frame)) return Read16(frame + 1 + ILV_LengthSize(frame));
  return frame[0];
}

uint32_t ILV_GetLength(const uint8_t* frame) {
  const uint32_t stored = StoredLength(frame);
  const uint32_t extra = ExtraIdBytes(frame);
  return stored < extra ? 0 : stored - extra;
}

uint8_t* ILV_GetValue(uint8_t* frame) { return frame + ILV_HeaderSize(frame); }

uint32_t ILV_GetTotalSize(const uint8_t* frame) { return ILV_HeaderSize(frame) + ILV_GetLength(frame); }

int ILV_Parse(uint8_t* frame, uint16_t* identifier, uint32_t* valueLength, uint8_t** value) {
  *identifier = ILV_GetIdentifier(frame);
  *valueLength = ILV_GetLength(frame);
  *value = ILV_GetValue(frame);
  return ILV_OK;
}

int ILV_ReadValue(const uint8_t* frame, uint32_t* position, void* destination, uint32_t count) {
  const uint64_t end = static_cast<uint64_t>(*position) + count;
  if (end > ILV_GetLength(frame)) return ILV_READ_SHORT;
  if (count != 0) std::memcpy(destination, frame + ILV_HeaderSize(frame) + *position, count);
  *position += count;
  return ILV_OK;
}

int ILV_CheckWithin(const uint8_t* frame, uint32_t available, uint32_t* total) {
  if (frame == nullptr || available < 3) return ILV_ERR_SIZE;
  const uint32_t id_size = ILV_IdentifierSize(frame);
  if (available < id_size + 2) return ILV_ERR_SIZE;
  if (available < ILV_HeaderSize(frame)) return ILV_ERR_SIZE;
  // An extended frame's stored length counts its two identifier bytes.
  if (IsExtended(frame) && StoredLength(frame) < 2) return ILV_ERR_SIZE;
  const uint64_t size = static_cast<uint64_t>(ILV_HeaderSize(frame)) + ILV_GetLength(frame);
  if (size > available) return ILV_ERR_SIZE;
  if (total != nullptr) *total = static_cast<uint32_t>(size);
  if (IsExtended(frame) && ILV_GetIdentifier(frame) < 256) return ILV_ERR_EXTENDED_ID;
  return ILV_OK;
}

int ILV_Check(const uint8_t* frame, uint32_t size) {
  uint32_t total = 0;
  const int result = ILV_CheckWithin(frame, size, &total);
  if (result == ILV_ERR_SIZE || total != size) return ILV_ERR_SIZE;
  return result;
}

int ILV_GetStatus(const uint8_t* value, uint32_t valueLength, uint8_t* status, int32_t* embeddedError) {
  if (status != nullptr) *status = 0;
  if (embeddedError != nullptr) *embeddedError = 0;
  if (value == nullptr || valueLength < 1) return ILV_ERR_SIZE;
  if (status != nullptr) *status = value[0];
  if (value[0] == 0) return ILV_OK;
  if (valueLength < 5) return ILV_ERR_SIZE;
  if (embeddedError != nullptr) *embeddedError = static_cast<int32_t>(Read32(value + 1));
  return ILV_OK;
}

}  // extern "C"
