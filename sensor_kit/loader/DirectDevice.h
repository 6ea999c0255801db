#pragma once
// A USB sensor reached directly on its virtual serial port: the port with its reader thread and
// envelope parser, and three reply channels that sort incoming frames to the caller awaiting
// each. Channel 0 carries ordinary commands and the asynchronous messages, channel 2 the
// secure exchanges (0x135), an error reply goes to the channel that wrote last.
//
// Time-outs are measured on the process's device clock; the largest 32-bit value waits without end.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceEvent.h"
#include "platform/SerialPort.h"
#include "sensor_kit/loader/SensorEnvelope.h"
#include "sensor_kit/loader/UsbDeviceRecord.h"

namespace kpt_loader {

class DirectDevice;

class ReplyChannel {
 public:
  ReplyChannel(DirectDevice& device, int index) : device_(device), index_(index) {}

  // Drops an unread frame, then writes the frame on behalf of this channel.
  int Write(uint32_t timeoutMs, const uint8_t* frame, uint32_t length);
  // Waits for a frame for this channel; hands out a heap copy (free it with std::free). A reply
  // that came damaged gives the envelope's error (-401, -395) and no frame.
  int Read(uint32_t timeoutMs, uint8_t** frame, uint32_t* length);

  // The reader thread's side: a whole frame, or (damage nonzero, frame empty) word of a damaged one.
  void Deliver(std::vector<uint8_t> frame, int damage = 0);
  void Stop();
  void Restart();

 private:
  DirectDevice& device_;
  int index_;
  platform::DeviceEvent stop_{platform::DeviceEvent::Reset::Manual};
  platform::DeviceEvent available_{platform::DeviceEvent::Reset::Manual};
  platform::DeviceEvent consumed_{platform::DeviceEvent::Reset::Manual, true};
  std::timed_mutex data_;
  bool stored_ = false;
  std::vector<uint8_t> frame_;
  int damage_ = 0;
};

// The sensor's port: opened exclusively, raw 115200 8N1 with DTR and RTS raised, no flow control
// on the line (the envelope is binary; the USB link paces the bytes), read by a thread of its own.
// Around a sleep of the system the reader closes the port and opens it again.
class SensorFramePort {
 public:
  explicit SensorFramePort(DirectDevice& device) : device_(device) {}
  SensorFramePort(const SensorFramePort&) = delete;
  SensorFramePort& operator=(const SensorFramePort&) = delete;
  ~SensorFramePort() { Stop(); }

  // Opens and configures the port of the table entry and starts the reader.
  int Open(const std::string& portName);
  int Write(uint32_t timeoutMs, const uint8_t* bytes, uint32_t length);
  // The reader closes the port and waits for Reopen() or Stop().
  void Close();
  // The reader opens and configures the port again.
  void Reopen();
  // Ends the reader and closes the port.
  void Stop();

 private:
  enum class Request { None, Close, Reopen, Stop };
  // Opens and configures the port; the port is closed again on failure (portMutex_ held).
  int OpenLocked();
  void Ask(Request request);
  void Read();

  DirectDevice& device_;
  std::string portName_;
  // Opening, writing, closing and the reader's requests; the reader reads beside them.
  std::mutex portMutex_;
  platform::SerialPort port_;
  std::condition_variable requested_;
  bool stop_ = false;
  Request request_ = Request::None;  // the last close or reopen not yet followed
  std::thread reader_;
  EnvelopeParser parser_;
};

class DirectDevice {
 public:
  static constexpr int kChannels = 3;

  // Takes the record over. portFailure runs (on the opening thread or the reader's) when the
  // port cannot be opened or fails.
  explicit DirectDevice(UsbDeviceRecord record, std::function<void()> portFailure = {});
  DirectDevice(const DirectDevice&) = delete;
  DirectDevice& operator=(const DirectDevice&) = delete;
  ~DirectDevice();

  // Opens the port, restarts the channels and identifies the sensor; nothing when started.
  int Start();
  void Stop();
  // The sensor has left its port: every wait on its channels ends with -415 at once, the
  // identification of a Start under way too, and the device stops for good.
  void Removed();
  bool Started() const { return started_; }
  // The system goes to sleep: the channels' waits end with -415 and the port closes; the device
  // stays started. Nothing when not started.
  void Suspend();
  // The system has woken: the channels take frames again and the port opens again.
  void Resume();
  // -402 when the device is not started or the index is not below 3.
  int Channel(int index, ReplyChannel** channel);
  // The identification exchange (0x80) on the channel; the sensor's identity is its USB serial
  // number, so a sensor that comes back after a restart is known again.
  int Identify(ReplyChannel& channel, std::string* identifier);

  const UsbDeviceRecord& Record() const { return record_; }
  std::string ReportedId() const;

  // One frame in the envelope for channel `index`.
  int WriteFor(int index, uint32_t timeoutMs, const uint8_t* frame, uint32_t length);
  // A whole frame from the reader.
  void Route(std::vector<uint8_t> frame);
  // An envelope the reader dropped (its length check or end mark was wrong): the channel that
  // awaits a reply is told, so that its caller can ask again rather than wait out its time-out.
  void Damaged(int code);
  void PortFailed() const {
    if (portFailure_) portFailure_();
  }

 private:
  UsbDeviceRecord record_;
  const std::function<void()> portFailure_;
  std::mutex stateMutex_;  // start and stop
  std::atomic<bool> started_{false};
  std::atomic<bool> removed_{false};
  mutable std::mutex idMutex_;
  std::string reportedId_;
  std::unique_ptr<SensorFramePort> port_;
  std::unique_ptr<ReplyChannel> channels_[kChannels];
  std::atomic<uint16_t> awaited_[kChannels] = {};
  std::atomic<int> lastChannel_{0};
  std::timed_mutex write_;
};

}  // namespace kpt_loader
