#pragma once
// The sensor's end of its serial line, on the master side of a pty, in either framing: packets
// (from the host with bit 0x80 of the control byte clear, the sensor's with it set) or, on a
// sensor attached by USB, the envelope "SYNC", length, its complement, the frame, "EN". The
// faults a test asks for are applied here, on the real bytes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace simulators {

// Set by a test from its own thread while the line works.
struct SerialFaults {
  std::atomic<int> corruptOutgoing{0};  // data packets sent with a wrong CRC
  std::atomic<int> dropOutgoing{0};     // data packets not sent at all
  std::atomic<int> nackIncoming{0};     // good host packets answered with NACK
  std::atomic<bool> silent{false};      // nothing is answered, not even ACK
  // Bytes both ways take the time they would on a line of this many bits per second (ten bits
  // a byte, device time); 0 leaves them at the pty's own speed.
  std::atomic<uint32_t> lineRate{0};

  // True (and one fewer left) when a fault of the count is still due.
  static bool Take(std::atomic<int>& count);
};

class SensorSerialLine {
 public:
  struct Packet {
    uint8_t type = 0;
    bool first = false;
    bool last = false;
    uint8_t sequence = 0;
    bool intact = true;  // CRC and escapes good, within 1024 data bytes
    std::vector<uint8_t> data;
  };

  // fd: the pty master; stopFd: readable when the simulator stops; pace: the line rate the
  // bytes are paced at (none: not paced).
  SensorSerialLine(int fd, int stopFd, const std::atomic<uint32_t>* pace = nullptr)
      : fd_(fd), stopFd_(stopFd), pace_(pace) {}

  // The next host message, ACKing (or NACKing) its packets; nullopt when stopped.
  std::optional<std::vector<uint8_t>> ReceiveMessage(SerialFaults& faults);
  // Sends a message in packets of 1024 bytes, each repeated until ACKed (at most 5 times).
  // False when stopped or the host never acknowledged.
  bool SendMessage(const std::vector<uint8_t>& message, SerialFaults& faults);

  // The next whole frame in an envelope (bytes outside envelopes and envelopes with a wrong
  // length check or end mark are skipped); nullopt when stopped or the host hung up.
  std::optional<std::vector<uint8_t>> ReceiveEnvelope(SerialFaults& faults);
  // Sends the frame in an envelope; a corrupt-packet fault spoils its length check, a drop fault
  // leaves it out.
  void SendEnvelope(const std::vector<uint8_t>& frame, SerialFaults& faults);

  bool Stopped() const { return stopped_; }

  // Waits (device time; none: for ever) until the host sends something, wakeFd turns readable
  // (it is not read) or the wait ends.
  enum class Input { Data, Woken, TimedOut, Stopped };
  Input WaitForInput(std::optional<std::chrono::milliseconds> wait, int wakeFd);

 private:
  // A byte within the device-time wait (none: wait for ever); nullopt on time-out or stop.
  std::optional<uint8_t> NextByte(std::optional<std::chrono::milliseconds> wait);
  std::optional<Packet> NextPacket(std::optional<std::chrono::milliseconds> wait);
  void Answer(uint8_t type, uint8_t sequence);
  void WriteAll(const std::vector<uint8_t>& bytes);
  // Holds bytes just read or written until the line would have carried them.
  // Holds the line for the time the bytes take at the paced rate; `lineFree` is the device clock's
  // counter when the line is free again.
  void Pace(size_t bytes, int64_t* lineFree);

  int fd_;
  int stopFd_;
  const std::atomic<uint32_t>* pace_;
  int64_t inFree_ = 0, outFree_ = 0;
  bool stopped_ = false;
  std::vector<uint8_t> pending_;
  size_t pendingAt_ = 0;
  uint8_t sequence_ = 0;
};

}  // namespace simulators
