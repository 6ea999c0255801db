#include "simulators/SensorSerialLine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/DeviceClock.h"

namespace simulators {
namespace {

constexpr uint8_t kSensorBit = 0x80;
constexpr size_t kPacketLimit = 1024;
constexpr auto kAckWait = std::chrono::milliseconds(1000);
constexpr int kMaxSends = 5;
constexpr uint32_t kEnvelopeLimit = 1u << 20;

// CRC-16/XMODEM bit by bit: the sensor's own computation, independent of the host's tables.
uint16_t Crc(const uint8_t* bytes, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc ^= static_cast<uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

void Escaped(std::vector<uint8_t>& out, uint8_t byte) {
  if (byte == 0x11 || byte == 0x13 || byte == 0x1B) {
    out.push_back(0x1B);
    out.push_back(byte == 0x1B ? 0x1B : static_cast<uint8_t>(byte + 1));
  } else {
    out.push_back(byte);
  }
}

}  // namespace

bool SerialFaults::Take(std::atomic<int>& count) {
  int left = count.load();
  while (left > 0 && !count.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

std::optional<uint8_t> SensorSerialLine::NextByte(std::optional<std::chrono::milliseconds> wait) {
  const platform::DeviceClock& clock = platform::processDeviceClock();
  // A flag beside a plain deadline: an optional one reads as uninitialized to the optimiser.
  const bool timed = wait.has_value();
  const auto deadline = clock.deadlineAfterMs(wait.value_or(std::chrono::milliseconds(0)).count());
  while (pendingAt_ == pending_.size()) {
    int timeout = -1;
    if (timed) {
      timeout = clock.realWaitMs(deadline);
      if (timeout < 0) return std::nullopt;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) stopped_ = true;
    if (fds[1].revents != 0) stopped_ = true;
    if (stopped_) return std::nullopt;
    if (ready <= 0 || !(fds[0].revents & POLLIN)) {
      // The host side is not open yet (or closed): nothing arrives until it is.
      if (ready > 0) ::poll(fds + 1, 1, 5);
      continue;
    }
    pending_.resize(4096);
    const ssize_t got = ::read(fd_, pending_.data(), pending_.size());
    pending_.resize(got > 0 ? static_cast<size_t>(got) : 0);
    pendingAt_ = 0;
    Pace(pending_.size(), &inFree_);
  }
  return pending_[pendingAt_++];
}

std::optional<SensorSerialLine::Packet> SensorSerialLine::NextPacket(std::optional<std::chrono::milliseconds> wait) {
  for (;;) {
    auto byte = NextByte(wait);
    if (!byte) return std::nullopt;
    if (*byte != 0x02) continue;
    auto control = NextByte(wait);
    if (!control) return std::nullopt;
    const uint8_t type = *control & 0x1F;
    if ((*control & kSensorBit) || (type != 1 && type != 2 && type != 4)) continue;
    Packet packet;
    packet.type = type;
    packet.first = (*control & 0x40) != 0;
    packet.last = (*control & 0x20) != 0;
    // Sequence, and for data packets the body: bytes after an escape are decoded; 1B 03 ends.
    std::vector<uint8_t> body;
    bool escape = false;
    for (;;) {
      auto next = NextByte(wait);
      if (!next) return std::nullopt;
      if (escape) {
        escape = false;
        if (*next == 0x03) break;
        if (*next == 0x12 || *next == 0x14 || *next == 0x1B) {
          body.push_back(*next == 0x1B ? 0x1B : static_cast<uint8_t>(*next - 1));
        } else {
          packet.intact = false;
        }
      } else if (*next == 0x1B) {
        escape = true;
        continue;
      } else {
        body.push_back(*next);
      }
      if (type != 1 && !body.empty()) break;  // ACK and NACK end with their sequence
      if (body.size() > kPacketLimit + 3) packet.intact = false;
    }
    if (body.empty()) continue;
    packet.sequence = body[0];
    if (type == 1) {
      if (body.size() < 3) {
        packet.intact = false;
      } else {
        const size_t size = body.size() - 3;
        const uint16_t crc = Crc(body.data() + 1, size);
        if (body[1 + size] != static_cast<uint8_t>(crc) || body[2 + size] != static_cast<uint8_t>(crc >> 8)) {
          packet.intact = false;
        }
        packet.data.assign(body.begin() + 1, body.begin() + 1 + static_cast<long>(size));
      }
    }
    return packet;
  }
}

SensorSerialLine::Input SensorSerialLine::WaitForInput(std::optional<std::chrono::milliseconds> wait, int wakeFd) {
  const platform::DeviceClock& clock = platform::processDeviceClock();
  // A flag beside a plain deadline: an optional one reads as uninitialized to the optimiser.
  const bool timed = wait.has_value();
  const auto deadline = clock.deadlineAfterMs(wait.value_or(std::chrono::milliseconds(0)).count());
  for (;;) {
    if (stopped_) return Input::Stopped;
    if (pendingAt_ < pending_.size()) return Input::Data;
    int timeout = -1;
    if (timed) {
      timeout = clock.realWaitMs(deadline);
      if (timeout < 0) return Input::TimedOut;
    }
    pollfd fds[3] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout);
    if ((ready < 0 && errno != EINTR) || fds[1].revents != 0) stopped_ = true;
    if (stopped_) return Input::Stopped;
    if (fds[2].revents & POLLIN) return Input::Woken;
    if (fds[0].revents & POLLIN) return Input::Data;
    // A line without a host open: its hang-up shows until one opens it.
    if (ready > 0) ::poll(fds + 1, 1, 5);
  }
}

void SensorSerialLine::Pace(size_t bytes, int64_t* lineFree) {
  const uint32_t rate = pace_ != nullptr ? pace_->load() : 0;
  if (rate == 0 || bytes == 0) return;
  const platform::DeviceClock& clock = platform::processDeviceClock();
  // Ten bits a byte on the line.
  const int64_t carried = static_cast<int64_t>(bytes) * 10 * clock.frequency() / rate;
  *lineFree = std::max(*lineFree, clock.counter()) + carried;
  clock.sleepUntil(*lineFree);
}

void SensorSerialLine::WriteAll(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !stopped_) {
    const ssize_t wrote = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
      Pace(static_cast<size_t>(wrote), &outFree_);
    } else if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
      ::poll(fds, 2, 100);
      if (fds[1].revents != 0) stopped_ = true;
    }
  }
}

void SensorSerialLine::Answer(uint8_t type, uint8_t sequence) {
  std::vector<uint8_t> bytes = {0x02, static_cast<uint8_t>(kSensorBit | 0x60 | type)};
  Escaped(bytes, sequence);
  WriteAll(bytes);
}

std::optional<std::vector<uint8_t>> SensorSerialLine::ReceiveMessage(SerialFaults& faults) {
  std::vector<uint8_t> message;
  bool started = false;
  int previous = -1;
  for (;;) {
    auto packet = NextPacket(std::nullopt);
    if (!packet) return std::nullopt;
    if (packet->type != 1 || faults.silent) continue;
    if (!packet->intact || SerialFaults::Take(faults.nackIncoming)) {
      Answer(4, packet->sequence);
      continue;
    }
    Answer(2, packet->sequence);
    if (packet->first) {
      message.clear();
      started = true;
    } else if (!started || packet->sequence == previous) {
      continue;  // a repeat whose ACK was lost, or the tail of a message we never saw begin
    }
    previous = packet->sequence;
    message.insert(message.end(), packet->data.begin(), packet->data.end());
    if (packet->last) return message;
  }
}

bool SensorSerialLine::SendMessage(const std::vector<uint8_t>& message, SerialFaults& faults) {
  size_t offset = 0;
  do {
    const size_t size = std::min(kPacketLimit, message.size() - offset);
    uint8_t control = kSensorBit | 1;
    if (offset == 0) control |= 0x40;
    if (offset + size == message.size()) control |= 0x20;
    const uint8_t* data = message.data() + offset;
    const uint16_t good = Crc(data, size);
    bool acked = false;
    for (int attempt = 0; attempt < kMaxSends && !acked && !stopped_; ++attempt) {
      const uint16_t crc = SerialFaults::Take(faults.corruptOutgoing) ? static_cast<uint16_t>(good ^ 0x0101) : good;
      std::vector<uint8_t> bytes = {0x02, control};
      Escaped(bytes, sequence_);
      for (size_t i = 0; i < size; ++i) Escaped(bytes, data[i]);
      Escaped(bytes, static_cast<uint8_t>(crc));
      Escaped(bytes, static_cast<uint8_t>(crc >> 8));
      bytes.push_back(0x1B);
      bytes.push_back(0x03);
      if (!SerialFaults::Take(faults.dropOutgoing)) WriteAll(bytes);
      // The answer to this packet; answers to other packets are skipped.
      for (;;) {
        auto answer = NextPacket(kAckWait);
        if (!answer) break;
        if (answer->type == 1 || answer->sequence != sequence_) continue;
        acked = answer->type == 2;
        break;
      }
    }
    ++sequence_;
    if (!acked) return false;
    offset += size;
  } while (offset < message.size());
  return true;
}

std::optional<std::vector<uint8_t>> SensorSerialLine::ReceiveEnvelope(SerialFaults& faults) {
  static constexpr uint8_t kSync[4] = {'S', 'Y', 'N', 'C'};
  for (;;) {
    size_t matched = 0;
    while (matched < 4) {
      auto byte = NextByte(std::nullopt);
      if (!byte) return std::nullopt;
      matched = *byte == kSync[matched] ? matched + 1 : (*byte == 'S' ? 1 : 0);
    }
    uint32_t words[2] = {0, 0};
    for (uint32_t& word : words) {
      for (int shift = 0; shift < 32; shift += 8) {
        auto byte = NextByte(std::nullopt);
        if (!byte) return std::nullopt;
        word |= static_cast<uint32_t>(*byte) << shift;
      }
    }
    if (words[1] != ~words[0] || words[0] > kEnvelopeLimit) continue;
    std::vector<uint8_t> frame;
    frame.reserve(words[0]);
    while (frame.size() < words[0]) {
      auto byte = NextByte(std::nullopt);
      if (!byte) return std::nullopt;
      frame.push_back(*byte);
    }
    auto e = NextByte(std::nullopt);
    auto n = e ? NextByte(std::nullopt) : std::nullopt;
    if (!e || !n) return std::nullopt;
    if (*e != 'E' || *n != 'N' || faults.silent) continue;
    return frame;
  }
}

void SensorSerialLine::SendEnvelope(const std::vector<uint8_t>& frame, SerialFaults& faults) {
  if (SerialFaults::Take(faults.dropOutgoing)) return;
  const uint32_t length = static_cast<uint32_t>(frame.size());
  const uint32_t check = SerialFaults::Take(faults.corruptOutgoing) ? length : ~length;
  std::vector<uint8_t> bytes = {'S', 'Y', 'N', 'C'};
  for (uint32_t word : {length, check}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(word >> shift));
  }
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  bytes.push_back('E');
  bytes.push_back('N');
  WriteAll(bytes);
}

}  // namespace simulators
