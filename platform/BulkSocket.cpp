#include "platform/BulkSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Once a message has begun, its remaining bytes must follow within this real time, else the
// stream is out of step and the connection counts as broken.
constexpr int kRestOfMessageMs = 5000;

void putU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

bool knownKind(uint8_t kind) {
  return kind >= static_cast<uint8_t>(BulkKind::Write) && kind <= static_cast<uint8_t>(BulkKind::ResetDone);
}

// Reads exactly `size` bytes that are already on their way.
bool readRest(int fd, uint8_t* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, kRestOfMessageMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = ::recv(fd, buffer + done, size - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The header of `message` into the kBulkHeaderSize `bytes`.
void encodeBulkHeader(const BulkMessage& message, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(message.kind);
  bytes[1] = message.pipe;
  bytes[2] = static_cast<uint8_t>(message.status);
  bytes[3] = 0;
  putU32(&bytes[4], message.sequence);
  putU32(&bytes[8], static_cast<uint32_t>(message.payload.size()));
  putU32(&bytes[12], message.value);
}

}  // namespace

std::optional<BulkHeader> decodeBulkHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kBulkHeaderSize) return std::nullopt;
  if (!knownKind(bytes[0]) || bytes[1] > 1 || bytes[2] > static_cast<uint8_t>(BulkStatus::Failed) || bytes[3] != 0) {
    return std::nullopt;
  }
  BulkHeader header{static_cast<BulkKind>(bytes[0]),
                    bytes[1],
                    static_cast<BulkStatus>(bytes[2]),
                    getU32(&bytes[4]),
                    getU32(&bytes[8]),
                    getU32(&bytes[12])};
  if (header.length > kMaxBulkPayload) return std::nullopt;
  return header;
}

BulkIo writeBulkMessage(int fd, const BulkMessage& message, const DeviceClock& clock, int64_t deadline) {
  if (message.payload.size() > kMaxBulkPayload) return BulkIo::Broken;
  // The header and the payload go out from where they are, without a copy of the payload (a
  // frame's megabytes).
  uint8_t header[kBulkHeaderSize];
  encodeBulkHeader(message, header);
  const std::size_t total = kBulkHeaderSize + message.payload.size();
  std::size_t done = 0;
  while (done < total) {
    // A message that has begun must be finished, or the stream would be out of step.
    static const SystemDeviceClock realClock;
    bool ready = done == 0 ? clock.waitFd(fd, POLLOUT, deadline)
                           : realClock.waitFd(fd, POLLOUT, realClock.deadlineAfterMs(kRestOfMessageMs));
    if (!ready) return done == 0 ? BulkIo::TimedOut : BulkIo::Broken;
    iovec parts[2];
    std::size_t count = 0;
    if (done < kBulkHeaderSize) parts[count++] = {header + done, kBulkHeaderSize - done};
    const std::size_t payloadDone = done > kBulkHeaderSize ? done - kBulkHeaderSize : 0;
    if (payloadDone < message.payload.size()) {
      parts[count++] = {const_cast<uint8_t*>(message.payload.data()) + payloadDone,
                        message.payload.size() - payloadDone};
    }
    msghdr outgoing{};
    outgoing.msg_iov = parts;
    outgoing.msg_iovlen = count;
    ssize_t sent = ::sendmsg(fd, &outgoing, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) return BulkIo::Broken;
    done += static_cast<std::size_t>(sent);
  }
  return BulkIo::Done;
}

BulkIo readBulkHeader(int fd, BulkHeader& header, const DeviceClock& clock, int64_t deadline) {
  if (!clock.waitFd(fd, POLLIN, deadline)) return BulkIo::TimedOut;
  uint8_t bytes[kBulkHeaderSize];
  if (!readRest(fd, bytes, sizeof bytes)) return BulkIo::Broken;
  std::optional<BulkHeader> decoded = decodeBulkHeader(bytes);
  if (!decoded) return BulkIo::Broken;
  header = *decoded;
  return BulkIo::Done;
}

BulkIo readBulkPayload(int fd, std::span<uint8_t> into) {
  return readRest(fd, into.data(), into.size()) ? BulkIo::Done : BulkIo::Broken;
}

BulkIo readBulkMessage(int fd, BulkMessage& message, const DeviceClock& clock, int64_t deadline) {
  BulkHeader header{};
  BulkIo got = readBulkHeader(fd, header, clock, deadline);
  if (got != BulkIo::Done) return got;
  message.kind = header.kind;
  message.pipe = header.pipe;
  message.status = header.status;
  message.sequence = header.sequence;
  message.value = header.value;
  message.payload.resize(header.length);
  return readBulkPayload(fd, message.payload);
}

}  // namespace platform
