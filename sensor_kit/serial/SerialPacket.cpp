#include "sensor_kit/serial/SerialPacket.h"

#include <array>

namespace kpt_tlrs232 {
namespace {

// Two byte tables, one for each byte of the result, so the loop works on bytes only.
struct CrcTables {
  std::array<uint8_t, 256> high{};
  std::array<uint8_t, 256> low{};
};

constexpr CrcTables MakeTables() {
  CrcTables t;
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    t.high[i] = static_cast<uint8_t>(crc >> 8);
    t.low[i] = static_cast<uint8_t>(crc);
  }
  return t;
}

constexpr CrcTables kTables = MakeTables();

}  // namespace

uint16_t Crc16(const uint8_t* bytes, size_t size) {
  uint8_t high = 0, low = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t index = high ^ bytes[i];
    high = low ^ kTables.high[index];
    low = kTables.low[index];
  }
  return static_cast<uint16_t>((high << 8) | low);
}

size_t PutEscaped(uint8_t* out, uint8_t value) {
  switch (value) {
    case 0x11:
      out[0] = kEscape, out[1] = 0x12;
      return 2;
    case 0x13:
      out[0] = kEscape, out[1] = 0x14;
      return 2;
    case kEscape:
      out[0] = kEscape, out[1] = kEscape;
      return 2;
    default:
      out[0] = value;
      return 1;
  }
}

int Unescape(uint8_t second) {
  switch (second) {
    case 0x12:
      return 0x11;
    case 0x14:
      return 0x13;
    case kEscape:
      return kEscape;
    default:
      return -1;
  }
}

size_t BuildDataPacket(uint8_t control, uint8_t sequence, const uint8_t* data, size_t size, uint8_t* out) {
  size_t n = 0;
  out[n++] = kStart;
  out[n++] = control;
  n += PutEscaped(out + n, sequence);
  for (size_t i = 0; i < size; ++i) n += PutEscaped(out + n, data[i]);
  const uint16_t crc = Crc16(data, size);
  n += PutEscaped(out + n, static_cast<uint8_t>(crc));
  n += PutEscaped(out + n, static_cast<uint8_t>(crc >> 8));
  out[n++] = kEscape;
  out[n++] = kEnd;
  return n;
}

size_t BuildAnswerPacket(uint8_t control, uint8_t sequence, uint8_t* out) {
  out[0] = kStart;
  out[1] = control;
  return 2 + PutEscaped(out + 2, sequence);
}

}  // namespace kpt_tlrs232
