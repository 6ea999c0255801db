#include "scanner_sdk/ScannerProtocol.h"

#include <algorithm>
#include <vector>

namespace wx_sdk {

namespace {

constexpr uint32_t kType50 = 50;

// The opcodes no model before the type-50 scanner takes.
bool isExtraOpcode(uint32_t opcode) { return (opcode >= 20 && opcode <= 23) || opcode == 99; }

ReplyWords decodeReply(const uint8_t* bytes) {
  ReplyWords words;
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return words;
}

int32_t receiveReply(ScanDevice& device, ReplyWords& reply) {
  uint8_t bytes[kReplyBytes];
  int32_t result = receiveChunked(device, bytes, sizeof bytes);
  if (result == kOk) reply = decodeReply(bytes);
  return result;
}

int32_t sendPacket(ScanDevice& device, const CommandPacket& packet) {
  std::vector<uint8_t> bytes = packetWireBytes(packet);
  if (bytes.empty()) return kInvalidParameter;
  return sendChunked(device, bytes.data(), bytes.size());
}

// Before an attempt: a scanner that carried out a command whose write the host gave up has its
// answer waiting, which the attempt would take for its own; a reset of the read pipe drops it. (A
// failed read has reset the read pipe already.)
void resynchronise(ScanDevice& device) {
  if (!device.exchangeOutOfStep || !device.pipeA) return;
  ScannerTransport::resetPipe(*device.pipeA);
  device.exchangeOutOfStep = false;
}

// The bound of the transfers the thread starts (0: none), set by a ThreadTransfersBound.
thread_local int64_t threadTransfersEnd = 0;

// The earlier of two bounds, where 0 is none.
int64_t earlierBound(int64_t a, int64_t b) { return a == 0 || b == 0 ? a + b : std::min(a, b); }

// The counter reading by which a transfer this thread starts must have ended: the earlier of the
// device's bound and the thread's (0: none).
int64_t transfersDeadline(ScanDevice& device) { return earlierBound(device.transfersDeadline(), threadTransfersEnd); }

// The time-out of a transfer: its own, or what is left before the device's transfers must have
// ended (at least 1 ms: a transfer under way when the time runs out ends, and its pipe is reset, as
// at any time-out).
int64_t transferTimeoutMs(ScanDevice& device, int64_t ownMs) {
  int64_t deadline = transfersDeadline(device);
  if (deadline == 0) return ownMs;
  return std::clamp<int64_t>(device.clock.ticksToMs(deadline - device.clock.counter()), 1, ownMs);
}

// Whether an attempt may start: not once the time the device's transfers have is up. `result` is
// the last attempt's (kWriteTimeout when none could start).
bool attemptAllowed(ScanDevice& device, int32_t& result) {
  int64_t deadline = transfersDeadline(device);
  if (deadline == 0 || device.clock.counter() < deadline) return true;
  if (result == kOk) result = kWriteTimeout;
  return false;
}

int32_t noteAttempt(ScanDevice& device, int32_t result) {
  if (result == kWriteFailed || result == kWriteTimeout) device.exchangeOutOfStep = true;
  return result;
}

}  // namespace

ThreadTransfersBound::ThreadTransfersBound(int64_t deadline) : outer_(threadTransfersEnd) {
  threadTransfersEnd = earlierBound(outer_, deadline);
}

ThreadTransfersBound::~ThreadTransfersBound() { threadTransfersEnd = outer_; }

ChunkParameters chunkParameters(uint32_t deviceType) {
  if (deviceType == kType50) return {1'048'576, 2'000, 500};
  return {65'536, 10'000, 10'000};
}

int32_t resolveRetries(uint32_t deviceType, int32_t retries) {
  if (retries != 0) return retries;
  return deviceType == kType50 ? 5 : 1;
}

int32_t sendChunked(ScanDevice& device, const uint8_t* buffer, std::size_t length) {
  if (!device.pipeB) return kWriteFailed;
  ChunkParameters chunks = chunkParameters(device.deviceType);
  for (std::size_t done = 0; done < length;) {
    std::size_t piece = std::min(chunks.chunkSize, length - done);
    int32_t result = ScannerTransport::usbWrite(*device.pipeB, buffer + done, piece,
                                                transferTimeoutMs(device, chunks.writeTimeoutMs));
    if (result != kOk) return result;
    done += piece;
  }
  return kOk;
}

int32_t receiveChunked(ScanDevice& device, uint8_t* buffer, std::size_t length) {
  if (!device.pipeA) return kReadFailed;
  ChunkParameters chunks = chunkParameters(device.deviceType);
  for (std::size_t done = 0; done < length;) {
    std::size_t piece = std::min(chunks.chunkSize, length - done);
    int32_t result =
        ScannerTransport::usbRead(*device.pipeA, buffer + done, piece, transferTimeoutMs(device, chunks.readTimeoutMs));
    if (result != kOk) return result;
    done += piece;
  }
  return kOk;
}

int32_t isCommandAllowed(const ScanDevice& device, const CommandPacket& packet) {
  uint32_t opcode = packet.words[0];
  if (opcode == 1 || opcode == 15) return kCommandRefused;
  bool allowed;
  switch (device.deviceType) {
    case 0:
    case 1:
    case 48:
    case 49:
      allowed = opcode != kOpLcd && !isExtraOpcode(opcode);
      break;
    case 16:
    case 17:
      allowed = opcode != kOpWavSound && opcode != kOpLcd && !isExtraOpcode(opcode);
      break;
    case 32:
      allowed = !isExtraOpcode(opcode);
      break;
    case kType50:
      allowed = opcode != 0 && opcode != 4 && opcode != 7 && opcode != kOpPlaySound && opcode != kOpWavSound &&
                opcode != kOpKeyStatus && !(opcode >= kOpCaptureWindow && opcode <= kOpLcd);
      break;
    default:
      allowed = false;
  }
  return allowed ? kOk : kCommandRefused;
}

int32_t sendCommandWithData(ScanDevice& device, const CommandPacket& packet, const uint8_t* data,
                            std::size_t dataLength, ReplyWords* reply, int32_t retries) {
  std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
  int32_t result = isCommandAllowed(device, packet);
  if (result != kOk) return result;
  for (int32_t attempts = resolveRetries(device.deviceType, retries); attempts > 0; --attempts) {
    if (!attemptAllowed(device, result)) break;
    resynchronise(device);
    result = sendPacket(device, packet);
    if (result == kOk && data != nullptr) result = sendChunked(device, data, dataLength);
    if (result == kOk && reply != nullptr) result = receiveReply(device, *reply);
    if (noteAttempt(device, result) == kOk) break;
  }
  return result;
}

int32_t sendCommandReadBack(ScanDevice& device, const CommandPacket& packet, ReplyWords* reply, uint8_t* data,
                            std::size_t dataLength, int32_t retries) {
  std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
  int32_t result = isCommandAllowed(device, packet);
  if (result != kOk) return result;
  for (int32_t attempts = resolveRetries(device.deviceType, retries); attempts > 0; --attempts) {
    if (!attemptAllowed(device, result)) break;
    resynchronise(device);
    result = sendPacket(device, packet);
    if (result == kOk && reply != nullptr) result = receiveReply(device, *reply);
    if (result == kOk && data != nullptr) result = receiveChunked(device, data, dataLength);
    if (noteAttempt(device, result) == kOk) break;
  }
  return result;
}

int32_t queryCommand(ScanDevice& device, uint32_t opcode, ReplyWords& reply, uint8_t* data, std::size_t capacity,
                     int32_t& width, int32_t& height, int32_t retries) {
  if (data == nullptr) return kInvalidParameter;
  std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
  CommandPacket packet = buildCommandPacket(opcode);
  int32_t result = isCommandAllowed(device, packet);
  if (result != kOk) return result;
  for (int32_t attempts = resolveRetries(device.deviceType, retries); attempts > 0; --attempts) {
    if (!attemptAllowed(device, result)) break;
    resynchronise(device);
    result = sendPacket(device, packet);
    if (result == kOk) result = receiveReply(device, reply);
    if (noteAttempt(device, result) != kOk) continue;
    width = static_cast<int32_t>(reply[1]);
    height = static_cast<int32_t>(reply[2]);
    int32_t announced = static_cast<int32_t>(reply[0]);
    if (announced < 1) return kNoReplyData;
    if (static_cast<std::size_t>(announced) > capacity) {
      ScannerTransport::resetPipe(*device.pipeA);
      return kReadFailed;
    }
    result = receiveChunked(device, data, static_cast<std::size_t>(announced));
    if (noteAttempt(device, result) == kOk) break;
  }
  return result;
}

}  // namespace wx_sdk
