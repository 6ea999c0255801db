// The packet layer: moves one message (a request or a reply) over a connected socket. The
// message is compressed when asked, cut into packets of the record's PacketSize, and every
// packet is echoed by the receiver before the next one goes. Waits count rounds of 10 ms.
//
// The layer exists in two copies with one behaviour: the client's (waits let the caller's
// message queue run) and the host session's (replies carry the request's message version, and
// a compressed message may inflate to nothing). The copy is chosen by PacketCopy; the wait
// style belongs to the socket the caller hands in.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host_protocol/Relaycommfunctions.h"

namespace components {
class TCGauge;
}

namespace relay {

// Ceiling on the total size of one received message (before and after decompression), so that
// a peer cannot exhaust our memory. It is the ceiling of the type that carries offline packages
// and image uploads (50): a package of ten WSQ fingers with its texts is well under 2 MiB.
constexpr uint32_t kDefaultMaxMessageSize = 2u * 1024 * 1024;

// The ceiling of one message of the given type, near its largest legitimate size; the types that
// carry offline packages and images (50) take the configured ceiling. No ceiling exceeds it.
uint32_t MessageCeiling(uint8_t messageType, uint32_t configuredCeiling);

// The bytes that the receive buffers of many connections may hold together (the host role's
// sessions share one), so that many large messages at once cannot exhaust the memory.
class ReceiveBudget {
 public:
  explicit ReceiveBudget(uint64_t limit) : limit_(limit) {}
  uint64_t Limit() const { return limit_; }
  uint64_t Used() const { return used_; }
  // False, taking nothing, when the bytes would pass the limit.
  bool Take(uint64_t bytes) {
    uint64_t used = used_.load();
    do {
      if (bytes > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  void Give(uint64_t bytes) { used_ -= bytes; }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> used_{0};
};

// The protocol record of one connection.
struct TCommsContainer {
  uint32_t Timeout = 30000;         // ms; echo and final-confirmation waits last Timeout / 10 rounds
  uint32_t ResultTimeout = 300000;  // ms; what the caller passes to ReceiveData for a reply
  uint8_t DataOwningStation = 0;    // NIH byte 0 sent; learned from every message received
  uint8_t RemoteApplicationID = 0;  // NIH byte 1 sent; learned like DataOwningStation
  uint32_t HostControlID = 0;
  APPLICATION_TYPE ApplicationType = AT_INTEGRATION_INTERFACE;
  NIH SendNIH{};
  EH SendEH{};
  NIH ConfirmNIH{};
  EH ConfirmEH{};
  uint8_t FirstMessageType = 0;
  uint8_t FirstMessageVersion = 0;
  uint32_t FirstApplicationType = 0;
  uint32_t FirstHostControlID = 0;
  uint32_t IdleRounds = 0;
  uint16_t PacketSize = 255;  // NIH + EH + chunk + CRC

  uint32_t MaxMessageSize = kDefaultMaxMessageSize;
  // The budget the received messages count against, if any, and what this record holds of it.
  // ReleaseBudget gives it back once the message has been dealt with.
  std::shared_ptr<ReceiveBudget> Budget;
  uint64_t BudgetHeld = 0;
  void ReleaseBudget() {
    if (Budget && BudgetHeld) Budget->Give(BudgetHeld);
    BudgetHeld = 0;
  }
  // Echoes the peer still owes for sends whose echo we stopped waiting for. They are read and
  // dropped when they arrive, so that a late echo never stands in for a later one.
  std::deque<std::vector<uint8_t>> OwedEchoes;
  // Bytes read from the socket that turned out not to be an owed echo; read before the socket.
  std::vector<uint8_t> Unread;
};

// What the packet layer needs of a connected socket.
class PacketSocket {
 public:
  virtual ~PacketSocket() = default;
  virtual int SendBytes(const uint8_t* data, int count) = 0;  // bytes taken
  virtual int ReceiveBytes(uint8_t* data, int count) = 0;     // bytes read, at most count
  virtual int BytesWaiting() = 0;
  virtual bool Connected() = 0;
  // True once at least count bytes are waiting; false when the rounds pass first or the
  // connection ends.
  virtual bool WaitForData(int count, uint32_t rounds) = 0;
};

enum class PacketCopy { Client, Session };

// Sends one message. When it goes compressed, data is replaced by the compressed form. The
// gauge, when given, takes the packet count as its maximum and follows the packet index.
int16_t SendData(PacketSocket& socket, TCommsContainer& container, uint8_t messageType, std::vector<uint8_t>& data,
                 uint8_t compressionType, std::string& message, components::TCGauge* gauge = nullptr,
                 PacketCopy copy = PacketCopy::Client);

// Receives one message into data (plain, decompressed when it came compressed); compression
// receives the packets' CompressionType. On failure data keeps what had arrived.
int16_t ReceiveData(PacketSocket& socket, TCommsContainer& container, std::vector<uint8_t>& data, uint8_t& compression,
                    uint32_t timeoutMs, std::string& message, PacketCopy copy = PacketCopy::Client);

// After a result download: the client sends the headers of its last packet with HostControlID
// 9999; the host waits for them.
int16_t SendFinalConfirmation(PacketSocket& socket, TCommsContainer& container, std::string& message);
int16_t ReceiveFinalConfirmation(PacketSocket& socket, TCommsContainer& container, std::string& message);

// Packets a message of this size needs at the record's packet size.
uint32_t PacketCount(uint32_t dataSize, uint16_t packetSize);

}  // namespace relay
