#pragma once
// One USB bus of bulk pipes carried over a Unix stream socket, so that a simulated device can
// stand behind the same transfer calls as a real one. Each message is one bulk transfer or one
// pipe operation; a short transfer, a stall (no answer), a failed transfer and a time-out are real
// events on the socket.
//
// Message: a 16-byte header, all fields little-endian, then `length` payload bytes.
//
//   offset 0   u8   kind (BulkKind)
//   offset 1   u8   pipe index (0 for "\PIPE_0x00", 1 for "\PIPE_0x01")
//   offset 2   u8   status (BulkStatus; 0 in host messages)
//   offset 3   u8   0
//   offset 4   u32  sequence number, chosen by the host, echoed by the device
//   offset 8   u32  payload length (at most kMaxBulkPayload)
//   offset 12  u32  value: bytes asked (Read), bytes taken (WriteDone), otherwise 0
//
// The host sends Write (payload = the bytes) and waits for WriteDone; it sends Read and waits
// for ReadDone (payload = the bytes, possibly fewer than asked). A device that has nothing to
// send keeps the Read pending. Cancel drops the pending Read of a pipe without an answer; Reset
// clears a stalled pipe and any bytes the device still held for it, and is answered by ResetDone.
// Answers whose sequence number is not the one awaited belong to cancelled transfers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/DeviceClock.h"

namespace platform {

enum class BulkKind : uint8_t {
  Write = 1,
  WriteDone = 2,
  Read = 3,
  ReadDone = 4,
  Cancel = 5,
  Reset = 6,
  ResetDone = 7,
};

enum class BulkStatus : uint8_t { Ok = 0, Failed = 1 };

inline constexpr std::size_t kBulkHeaderSize = 16;
// Above the largest single transfer any scanner makes (one 1 MiB chunk) with room to spare.
inline constexpr uint32_t kMaxBulkPayload = 16u << 20;

struct BulkMessage {
  BulkKind kind = BulkKind::Write;
  uint8_t pipe = 0;
  BulkStatus status = BulkStatus::Ok;
  uint32_t sequence = 0;
  uint32_t value = 0;
  std::vector<uint8_t> payload;
};

struct BulkHeader {
  BulkKind kind;
  uint8_t pipe;
  BulkStatus status;
  uint32_t sequence;
  uint32_t length;
  uint32_t value;
};
// The header in `bytes` (at least kBulkHeaderSize), or nothing for an unknown kind, status or
// pipe, a non-zero reserved byte or a payload above kMaxBulkPayload.
std::optional<BulkHeader> decodeBulkHeader(std::span<const uint8_t> bytes);

// Blocking socket helpers. Both give up at the deadline on `clock` and on a closed or failed
// socket. A message is written and read whole: once its header has arrived, the rest follows.
enum class BulkIo { Done, TimedOut, Broken };
BulkIo writeBulkMessage(int fd, const BulkMessage& message, const DeviceClock& clock, int64_t deadline);
BulkIo readBulkMessage(int fd, BulkMessage& message, const DeviceClock& clock, int64_t deadline);
// readBulkMessage in two steps, for a reader that puts the payload where it wants it: the next
// message's header, then its payload of exactly `into.size()` bytes (the header's length), which
// must follow it. A payload left unread puts the stream out of step.
BulkIo readBulkHeader(int fd, BulkHeader& header, const DeviceClock& clock, int64_t deadline);
BulkIo readBulkPayload(int fd, std::span<uint8_t> into);

}  // namespace platform
