#pragma once
// The requests and replies of the USB server channel, written and read by the client and the
// server through the one bounds-checked reader and writer below. Numbers are big-endian.
//
// Requests: bytes 0-1 are 0x01 0x00 (0x00 0x00 for connect), byte 2 the opcode, then:
//   0x07 connect        client process id (4), 8 reserved                       15 bytes
//   0x08 device list    -                                                         3
//   0x09 information    4 reserved, a (4), b (4)                                 15
//   0x10 open           channel index (1), device name and its terminator        5 + name
//   0x11 lock           time-out (4)                                              7
//   0x12 unlock         -                                                         3
//   0x13 write frame    time-out (4), frame length (4), frame                    11 + frame
//   0x14 read frame     time-out (4)                                              7
//   0x15 reboot         time-out (4), reboot time-out (4), frame length (4), frame  15 + frame
//   0x16 close          20 reserved                                              23
// Replies: bytes 0-2 echo the request's and are not read; the status (signed, 4) at 3, then
//   device list: record count (1) at 7, bytes 8-14 not read, records from 15, each four
//                zero-terminated texts (instance identifier, serial number, description, port);
//   information: length N (4) at 7, N bytes from 11;  read frame: length F (4) at 7, F bytes from 11.
// The connect reply is exactly 24 bytes: liveness, running, send, receive, section, section
// size. On Linux the liveness is the server's process id, the four object values are the
// number of the channel whose object holds them all, and the size is that section's.

#include <cstdint>
#include <string>
#include <vector>

#include "sensor_kit/loader/SensorEnvelope.h"

namespace kpt_loader::server_wire {

using Bytes = std::vector<uint8_t>;

enum Opcode : uint8_t {
  kConnect = 0x07,
  kDeviceList = 0x08,
  kServerInfo = 0x09,
  kOpen = 0x10,
  kLock = 0x11,
  kUnlock = 0x12,
  kWriteFrame = 0x13,
  kReadFrame = 0x14,
  kWaitForReboot = 0x15,
  kClose = 0x16,
};

inline constexpr size_t kOpcodeAt = 2;
inline constexpr size_t kArgumentsAt = 3;
inline constexpr size_t kStatusAt = 3;
inline constexpr size_t kCountAt = 7;
inline constexpr size_t kRecordsAt = 15;
inline constexpr size_t kDataLengthAt = 7;
inline constexpr size_t kDataAt = 11;
inline constexpr uint32_t kConnectReplySize = 24;
// A connect reply longer than this is not read.
inline constexpr uint32_t kConnectReplyReadLimit = 64;
// The ceiling of a message either side accepts: a frame of the largest size and its request.
inline constexpr uint32_t kMaxMessage = kMaxEnvelopeFrame + 64;

class WireWriter {
 public:
  WireWriter& U8(uint8_t value);
  WireWriter& U32(uint32_t value);
  WireWriter& Data(const uint8_t* data, size_t length);
  WireWriter& Text(const std::string& text);  // with its terminator
  WireWriter& Zeros(size_t count);
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// Reads within the bytes really there; every getter is false when the field does not fit.
class WireReader {
 public:
  WireReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  explicit WireReader(const Bytes& bytes) : WireReader(bytes.data(), bytes.size()) {}
  bool U8(size_t at, uint8_t* value) const;
  bool U32(size_t at, uint32_t* value) const;
  bool I32(size_t at, int32_t* value) const;
  // count bytes at `at`.
  bool Span(size_t at, size_t count, const uint8_t** data) const;
  // A zero-terminated text at *at; *at moves past its terminator.
  bool Text(size_t* at, std::string* text) const;

 private:
  const uint8_t* data_;
  size_t length_;
};

// A request's first three bytes.
WireWriter Request(Opcode opcode);
// A reply's first seven bytes: the request's opcode and the status.
WireWriter Reply(Opcode opcode, int32_t status);

}  // namespace kpt_loader::server_wire
