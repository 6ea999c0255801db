#pragma once
// The serial driver under the packet protocol: one port, its line settings and time-outs, raw
// reads and writes under one I/O mutex, break and flush. Results are the -52x/-55x codes.

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/SerialPort.h"
#include "sensor_kit/serial/Rs232Trace.h"

namespace kpt_tlrs232 {

// What the packet protocol needs of a line.
class Rs232Line {
 public:
  virtual ~Rs232Line() = default;
  // Reads exactly size bytes; a nonzero timeout (ms) replaces the total constant while nothing
  // is queued, 0 keeps the port's time-outs.
  virtual int Read(uint8_t* buffer, uint32_t size, uint32_t timeout) = 0;
  virtual int Write(const uint8_t* bytes, uint32_t size) = 0;
};

// The port's time-outs at a baud rate: a = (10000 / rate + 1) x 50 ms; read interval a + 2,
// read and write multipliers a + 1, read and write constants 3a.
platform::SerialTimeouts TimeoutsFor(uint32_t baudRate);

class DrvRs232 : public Rs232Line {
 public:
  explicit DrvRs232(Rs232Trace& trace) : trace_(trace) {}

  // Opens the port named "\\.\COMn" or "COMn" through the port table and applies the line.
  int Initialize(const char* portName, uint32_t baudRate);
  int SetBaudRate(uint32_t baudRate);
  bool IsOpen() const { return port_.IsOpen(); }
  // Lets what was written leave the line, drops unread input and closes.
  void Close();
  int Break(uint32_t ms);
  int GetConfig();

  int Read(uint8_t* buffer, uint32_t size, uint32_t timeout) override;
  int Write(const uint8_t* bytes, uint32_t size) override;
  int Write(const uint8_t* bytes, uint32_t size, uint32_t* written);

 private:
  int ApplySettings(uint32_t baudRate);
  // Waits until what was written has left, then drops unread input.
  bool FlushLine();

  Rs232Trace& trace_;
  std::mutex io_;
  platform::SerialPort port_;
  uint32_t baudRate_ = 0;
};

}  // namespace kpt_tlrs232
