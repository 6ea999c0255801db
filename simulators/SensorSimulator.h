#pragma once
// The simulated single-finger sensor. It serves the slave side of a pty as the sensor's serial
// line and answers the host's ILV requests in packets, on a thread of its own. It meets the
// host's code only over the pty.
//
// Commands so far: the echo command (kEchoCommand: the reply's value is status 0 followed by
// the request's value) and the UART configuration (0xEE, status 0); anything else, and any
// command a test refuses, gets the error frame (identifier 0x50, empty value). In its loader mode
// it also answers the loader's commands (SensorLoaderMode.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulators/SensorSerialLine.h"

namespace simulators {

class SensorLoaderMode;

class SensorSimulator {
 public:
  static constexpr uint16_t kEchoCommand = 0xEC;
  static constexpr uint16_t kErrorFrame = 0x50;
  static constexpr uint16_t kConfigUart = 0xEE;

  SensorSimulator();
  SensorSimulator(const SensorSimulator&) = delete;
  SensorSimulator& operator=(const SensorSimulator&) = delete;
  ~SensorSimulator();

  // The device path the host opens (the pty's slave side); empty when no pty could be made.
  const std::string& PortPath() const { return portPath_; }
  // Serves until Stop or destruction.
  void Start();
  void Stop();

  // Test control. A delay holds each reply back (device time).
  void SetReplyDelay(std::chrono::milliseconds delay);
  void SetSilent(bool silent);
  void CorruptOutgoingPackets(int count);
  void DropOutgoingPackets(int count);
  void NackIncomingPackets(int count);
  void RefuseCommand(uint16_t identifier);
  // The next request is answered with this frame instead (a status, another identifier...).
  void ScriptReply(std::vector<uint8_t> frame);
  // Frames sent before the next reply, as asynchronous messages of a working sensor.
  void SendBeforeReply(std::vector<uint8_t> frame);

  // The loader mode, answering once enabled.
  SensorLoaderMode& LoaderMode() { return *loaderMode_; }

  // Requests received so far, whole ILV frames as the host sent them.
  std::vector<std::vector<uint8_t>> ReceivedRequests() const;

 private:
  void Serve();
  std::vector<uint8_t> Answer(const std::vector<uint8_t>& request);

  int master_ = -1;
  int slave_ = -1;  // kept open so the line stays up while no host has it open
  int stopPipe_[2] = {-1, -1};
  std::string portPath_;
  std::thread thread_;

  SerialFaults faults_;
  std::unique_ptr<SensorLoaderMode> loaderMode_;
  std::atomic<int64_t> replyDelayMs_{0};
  mutable std::mutex mutex_;
  std::set<uint16_t> refused_;
  std::vector<std::vector<uint8_t>> received_;
  std::vector<std::vector<uint8_t>> scripted_;
  std::vector<std::vector<uint8_t>> before_;
};

// The identifier and value of one whole ILV frame; false when the bytes are not one frame.
bool SplitIlvFrame(const std::vector<uint8_t>& frame, uint16_t* identifier, std::vector<uint8_t>* value);
std::vector<uint8_t> MakeIlvFrame(uint16_t identifier, const std::vector<uint8_t>& value);

}  // namespace simulators
