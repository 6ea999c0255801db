#pragma once
// The serial packet: start 02, control, sequence, data (data packets only), CRC low and high
// (data packets only), end 1B 03 (data packets only). Sequence, data and CRC bytes are escaped:
// 11 -> 1B 12, 13 -> 1B 14, 1B -> 1B 1B (11 and 13 are the line's XON and XOFF).

#include <cstddef>
#include <cstdint>

namespace kpt_tlrs232 {

constexpr uint8_t kStart = 0x02;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kEnd = 0x03;

constexpr uint8_t kTypeMask = 0x1F;
constexpr uint8_t kTypeData = 1;
constexpr uint8_t kTypeAck = 2;
constexpr uint8_t kTypeNack = 4;
constexpr uint8_t kFirstFlag = 0x40;
constexpr uint8_t kLastFlag = 0x20;
constexpr uint8_t kFromSensor = 0x80;

constexpr size_t kMaxPacketData = 1024;
// Every escaped byte may double: start, control, sequence, data, CRC, end.
constexpr size_t kMaxPacketBytes = 2 + 2 + 2 * kMaxPacketData + 4 + 2;

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR).
uint16_t Crc16(const uint8_t* bytes, size_t size);

// Writes the escaped form of one byte; returns 1 or 2.
size_t PutEscaped(uint8_t* out, uint8_t value);
// The byte that "1B x" stands for, or -1 when x is no escape.
int Unescape(uint8_t second);

// A data packet (size <= kMaxPacketData) into out (kMaxPacketBytes); returns its length.
size_t BuildDataPacket(uint8_t control, uint8_t sequence, const uint8_t* data, size_t size, uint8_t* out);
// An ACK or NACK packet (3 or 4 bytes) into out.
size_t BuildAnswerPacket(uint8_t control, uint8_t sequence, uint8_t* out);

}  // namespace kpt_tlrs232
