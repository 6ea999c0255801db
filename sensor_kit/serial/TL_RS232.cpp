#include "sensor_kit/serial/TL_RS232.h"

#include <algorithm>
#include <cstring>

#include "sensor_kit/serial/KPT_Tlrs232.h"
#include "sensor_kit/serial/SerialPacket.h"

namespace kpt_tlrs232 {
namespace {

constexpr uint32_t kAnswerWait = 1000;
// Once a message has begun, the wait for each following packet: the sensor sends it as soon as
// our ACK reaches it, and sends a packet again when no ACK came within its own 1000 ms. A
// caller's short time-out must not cut a message apart: the packets after the cut would carry
// no first flag, the next receive would ignore them unanswered, and the message would be lost.
constexpr uint32_t kNextPacketWait = 2 * kAnswerWait;
constexpr uint32_t kRetryAfterFailure = 750;
constexpr uint32_t kRetryAfterNoise = 500;
constexpr uint8_t kHostAck = kTypeAck | kFirstFlag | kLastFlag;
constexpr uint8_t kHostNack = kTypeNack | kFirstFlag | kLastFlag;
// A packet with more data than the limit: refused like a bad CRC.
constexpr int kOverlong = -1;

}  // namespace

int TlRs232::WaitHeader(uint32_t timeout, Header* header) {
  enum { kWaitStart, kWaitControl, kWaitSequence, kWaitEscape } state = kWaitStart;
  bool otherFailure = false;
  uint32_t wait = timeout;
  for (;;) {
    uint8_t byte = 0;
    const int result = line_.Read(&byte, 1, wait);
    if (result == RS232ERR_TIMEOUT) return otherFailure ? TLRS232_ERR_TIMEOUT_AFTER : RS232ERR_TIMEOUT;
    if (result != TLRS232_OK) {
      otherFailure = true;
      state = kWaitStart;
      wait = kRetryAfterFailure;
      continue;
    }
    switch (state) {
      case kWaitStart:
        if (byte == kStart) {
          state = kWaitControl;
          wait = 0;
        }
        break;
      case kWaitControl: {
        const uint8_t type = byte & kTypeMask;
        if ((byte & kFromSensor) && (type == kTypeData || type == kTypeAck || type == kTypeNack)) {
          header->type = type;
          header->first = (byte & kFirstFlag) != 0;
          header->last = (byte & kLastFlag) != 0;
          state = kWaitSequence;
        } else {
          state = kWaitStart;
          wait = kRetryAfterNoise;
        }
        break;
      }
      case kWaitSequence:
        if (byte == kEscape) {
          state = kWaitEscape;
          break;
        }
        header->sequence = byte;
        return TLRS232_OK;
      case kWaitEscape: {
        const int value = Unescape(byte);
        if (value >= 0) {
          header->sequence = static_cast<uint8_t>(value);
          return TLRS232_OK;
        }
        state = kWaitStart;
        wait = kRetryAfterNoise;
        break;
      }
    }
  }
}

int TlRs232::Send(const uint8_t* bytes, uint32_t size) {
  uint8_t head[6] = {};
  std::memcpy(head, bytes, size < sizeof head ? size : sizeof head);
  trace_.Line("TLRS232_Send size %08d %02X%02X%02X%02X%02X%02X", static_cast<int>(size), head[0], head[1], head[2],
              head[3], head[4], head[5]);
  uint8_t packet[kMaxPacketBytes];
  int maxAttempts = 3;
  uint32_t offset = 0;
  do {
    const uint32_t chunk = size - offset < kMaxPacketData ? size - offset : static_cast<uint32_t>(kMaxPacketData);
    uint8_t control = kTypeData;
    if (offset == 0) control |= kFirstFlag;
    if (offset + chunk == size) control |= kLastFlag;
    const size_t length = BuildDataPacket(control, sequence_, bytes + offset, chunk, packet);
    for (int attempt = 1;; ++attempt) {
      const int written = line_.Write(packet, static_cast<uint32_t>(length));
      if (written != TLRS232_OK) return written;
      Header answer;
      int result;
      do {
        result = WaitHeader(kAnswerWait, &answer);
      } while (result == TLRS232_OK && answer.sequence != sequence_);
      if (result == TLRS232_OK && answer.type == kTypeAck) break;
      int failure = result;
      if (result == TLRS232_OK && answer.type == kTypeNack) {
        maxAttempts = 5;
        failure = TLRS232_ERR_CRC;
        trace_.Line("TL_RS232 : TLRS232_Send : réception d'un NACK%d", attempt);
      } else if (result == TLRS232_OK) {
        failure = RS232ERR_TIMEOUT;
        trace_.Line(
            "TL_RS232 : TLRS232_Send : le SOP n'est ni un ACK ni un NACK ID:%d ce début de paquet est poubellisé.On "
            "réémet le paquet et on attent à nouveau la détection du ACK ou du NACK",
            answer.type);
      } else {
        trace_.Line("TL_RS232 : TLRS232_Send : s_TLRS232_ReceiveSOP : Err %d ", result);
      }
      if (attempt >= maxAttempts) {
        trace_.Line("TL_RS232 : TLRS232_Send : l_uc_Attempt %d >= l_uc_MaxNumberOfAttempt %d l_nStatus %d", attempt,
                    maxAttempts, failure);
        ++sequence_;
        // The packet was never acknowledged: the send fails rather than leave the caller
        // waiting for a reply to a request the sensor did not take.
        return failure;
      }
    }
    ++sequence_;
    offset += chunk;
  } while (offset < size);
  return TLRS232_OK;
}

int TlRs232::ReadBody(uint8_t* out, uint32_t room, uint32_t* dataSize) {
  *dataSize = 0;
  uint8_t body[kMaxPacketData + 2];
  size_t count = 0;
  for (;;) {
    uint8_t byte = 0;
    int result = line_.Read(&byte, 1, 0);
    if (result != TLRS232_OK) return result;
    if (byte == kEscape) {
      result = line_.Read(&byte, 1, 0);
      if (result != TLRS232_OK) return result;
      if (byte == kEnd) break;
      const int value = Unescape(byte);
      if (value < 0) return TLRS232_ERR_ESCAPE;
      byte = static_cast<uint8_t>(value);
    }
    if (count == sizeof body) return kOverlong;
    body[count++] = byte;
  }
  if (count < 2) return TLRS232_ERR_CRC;
  const size_t data = count - 2;
  const uint16_t crc = Crc16(body, data);
  const uint8_t low = static_cast<uint8_t>(crc), high = static_cast<uint8_t>(crc >> 8);
  if (body[data] != low || body[data + 1] != high) {
    trace_.Line(
        "TL_RS232 : s_TLRS232_ReceivePacket : ComputeCrc16 : TLRS232_ERR_CRC : l_uc_CRCL_Mess %d l_uc_CRCL %d : "
        "l_uc_CRCH_Mess %d l_uc_CRCH %d",
        body[data], low, body[data + 1], high);
    return TLRS232_ERR_CRC;
  }
  const size_t kept = data < room ? data : room;
  if (kept != 0) std::memcpy(out, body, kept);
  *dataSize = static_cast<uint32_t>(kept);
  return kept < data ? TLRS232_ERR_BUFFER_FULL : TLRS232_OK;
}

void TlRs232::SkipToEnd() {
  bool escape = false;
  for (;;) {
    uint8_t byte = 0;
    if (line_.Read(&byte, 1, 0) != TLRS232_OK) return;
    if (escape && byte == kEnd) return;
    escape = !escape && byte == kEscape;
  }
}

int TlRs232::Answer(uint8_t control, uint8_t sequence) {
  uint8_t packet[4];
  const size_t length = BuildAnswerPacket(control, sequence, packet);
  return line_.Write(packet, static_cast<uint32_t>(length));
}

int TlRs232::Receive(uint8_t* buffer, uint32_t capacity, uint32_t* size, uint32_t timeout) {
  *size = 0;
  int previous = -1;  // no sequence number is 0xFF before the first packet
  bool firstSeen = false;
  for (;;) {
    Header header;
    int result = WaitHeader(firstSeen ? std::max(timeout, kNextPacketWait) : timeout, &header);
    if (result != TLRS232_OK) return result;
    if (header.first) {
      *size = 0;
      firstSeen = true;
    }
    if (header.type != kTypeData || !firstSeen) continue;
    uint32_t dataSize = 0;
    result = ReadBody(buffer + *size, capacity - *size, &dataSize);
    if (result == RS232ERR_TIMEOUT) return result;
    if (result == TLRS232_OK || result == TLRS232_ERR_BUFFER_FULL) {
      if (header.sequence == previous && !header.first) {
        if (header.last) return TLRS232_OK;
        continue;
      }
      // The last packet an earlier receive took, sent again because our ACK reached the sensor
      // late: a repeat like the one above, or that message would be handed over twice.
      if (header.first && previous < 0 && header.sequence == lastTaken_) {
        firstSeen = false;
        continue;
      }
      const int answered = Answer(kHostAck, header.sequence);
      if (answered != TLRS232_OK) return answered;
      *size += dataSize;
      previous = lastTaken_ = header.sequence;
      if (result == TLRS232_ERR_BUFFER_FULL || header.last) return result;
      continue;
    }
    if (result == TLRS232_ERR_ESCAPE || result == kOverlong) SkipToEnd();
    trace_.Line("TL_RS232 : TLRS232_Receive : TLRS232_ERR_CRC envoie d'un NACK %d", header.sequence);
    const int answered = Answer(kHostNack, header.sequence);
    if (answered != TLRS232_OK) {
      trace_.Line("TL_RS232 : TLRS232_Receive : RS232_Write : Ret %d ", answered);
      return answered;
    }
  }
}

}  // namespace kpt_tlrs232
