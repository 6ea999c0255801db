#pragma once
// The command exchange with a scanner over its two bulk pipes: a command packet goes out on the
// write pipe, optionally followed by data, and the scanner answers on the read pipe with an
// optional 16-byte reply and optional data. Transfers go in chunks of the device type; every
// exchange holds the device lock for its whole run, retries included.

#include <array>
#include <cstddef>
#include <cstdint>

#include "scanner_sdk/CommandPacket.h"
#include "scanner_sdk/ScanDevice.h"

namespace wx_sdk {

enum Opcode : uint32_t {
  kOpRollFrame = 0,
  kOpWriteRegister = 2,
  kOpPreviewFrame = 5,  // also the half-size full-sensor frame, and the single-frame read of type 50
  kOpLeds = 6,
  kOpConfigPage = 8,
  kOpFirmware = 9,
  kOpCaptureFrame = 10,
  kOpPlaySound = 11,
  kOpWavSound = 12,
  kOpSensor = 13,
  kOpKeyStatus = 14,
  kOpCaptureWindow = 16,
  kOpPreviewWindow = 17,
  kOpRollWindow = 18,
  kOpLcd = 19,
  kOpModelRecord = 23,
  kOpDeviceInfo = 32,
};

// The 16-byte reply header: four little-endian words.
using ReplyWords = std::array<uint32_t, 4>;
inline constexpr std::size_t kReplyBytes = 16;

struct ChunkParameters {
  std::size_t chunkSize;
  int64_t writeTimeoutMs;  // per chunk
  int64_t readTimeoutMs;   // per chunk
};
ChunkParameters chunkParameters(uint32_t deviceType);

// While it lives, every bus transfer its thread starts ends by `deadline` (a counter reading of the
// device clock; 0: no bound of its own), and no attempt starts after it, beside the device's own
// bound (ScanDevice::transfersDeadline): for the calls of a caller's thread that must keep within
// its time, as the device-wide bound holds the capture's threads too. Bounds of one thread nest,
// the earliest holding.
class ThreadTransfersBound {
 public:
  explicit ThreadTransfersBound(int64_t deadline);
  ~ThreadTransfersBound();
  ThreadTransfersBound(const ThreadTransfersBound&) = delete;
  ThreadTransfersBound& operator=(const ThreadTransfersBound&) = delete;

 private:
  int64_t outer_;
};

// 0 asks for the device type's own count: 5 for type 50, 1 for the others.
int32_t resolveRetries(uint32_t deviceType, int32_t retries);

int32_t sendChunked(ScanDevice& device, const uint8_t* buffer, std::size_t length);
int32_t receiveChunked(ScanDevice& device, uint8_t* buffer, std::size_t length);

// 0, or kCommandRefused when the device type does not take the packet's opcode.
int32_t isCommandAllowed(const ScanDevice& device, const CommandPacket& packet);

// Packet, then the data (when given), then the 16-byte reply (when a buffer is given).
int32_t sendCommandWithData(ScanDevice& device, const CommandPacket& packet, const uint8_t* data,
                            std::size_t dataLength, ReplyWords* reply, int32_t retries);
// Packet, then the 16-byte reply (when a buffer is given), then `dataLength` bytes (when a buffer
// is given).
int32_t sendCommandReadBack(ScanDevice& device, const CommandPacket& packet, ReplyWords* reply, uint8_t* data,
                            std::size_t dataLength, int32_t retries);
// The opcode alone; the reply announces the data (word 0), the width (1) and the height (2). A
// reply announcing nothing gives kNoReplyData at once. A reply announcing more than `capacity`
// bytes is not read: the read pipe is reset and the result is kReadFailed, without a further
// attempt, so the caller's buffer never receives more than it holds.
int32_t queryCommand(ScanDevice& device, uint32_t opcode, ReplyWords& reply, uint8_t* data, std::size_t capacity,
                     int32_t& width, int32_t& height, int32_t retries);

}  // namespace wx_sdk
