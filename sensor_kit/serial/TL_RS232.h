#pragma once
// The packet protocol: a message goes out as data packets of at most 1024 bytes, each answered
// by ACK or NACK; a message comes in the same way, repeats recognised by their sequence number.

#include <cstdint>

#include "sensor_kit/serial/Rs232Trace.h"
#include "sensor_kit/serial/drv_rs232.h"

namespace kpt_tlrs232 {

class TlRs232 {
 public:
  TlRs232(Rs232Line& line, Rs232Trace& trace) : line_(line), trace_(trace) {}

  int Send(const uint8_t* bytes, uint32_t size);
  // The message into buffer (at most capacity bytes); size receives the bytes kept.
  int Receive(uint8_t* buffer, uint32_t capacity, uint32_t* size, uint32_t timeout);

  uint8_t Sequence() const { return sequence_; }
  // A line opened anew: no packet of it has been taken yet.
  void ForgetTakenPackets() { lastTaken_ = -1; }

 private:
  struct Header {
    uint8_t type = 0;
    bool first = false;
    bool last = false;
    uint8_t sequence = 0;
  };

  int WaitHeader(uint32_t timeout, Header* header);
  // Data and CRC of one packet up to 1B 03; dataSize receives the data bytes copied to out.
  int ReadBody(uint8_t* out, uint32_t room, uint32_t* dataSize);
  // Skips the rest of a refused packet up to its end marker.
  void SkipToEnd();
  int Answer(uint8_t control, uint8_t sequence);

  Rs232Line& line_;
  Rs232Trace& trace_;
  uint8_t sequence_ = 0;
  int lastTaken_ = -1;  // the sequence number of the last packet received and answered
};

}  // namespace kpt_tlrs232
