#pragma once
// The simulated single-finger sensor. It serves the slave side of a pty as the sensor's serial
// line and answers the host's ILV requests, in packets or (attached by USB) in envelopes, on a
// thread of its own. It meets the host's code only over the pty.
//
// Attached by USB it has an identity in a sysfs-like tree: a device entry (vendor, product,
// serial number, product text), an interface entry served by the sensor's driver with its tty,
// and the tty's node in a device folder, a link to the pty. Unplugging takes the entries away
// and hangs the line up; plugging in again makes a new pty behind the same node. A restart
// command (0x130) unplugs the sensor and plugs it in again after the restart delay.
//
// Commands: the echo command (kEchoCommand: the reply's value is status 0 followed by the
// request's value), the UART configuration (0xEE, status 0), the identification (0x80: status 0
// and the product text) and the biometric commands of SensorCommands.h; acknowledgements and
// the cancel (0x70, 0x134) and the restart get no reply; anything else, and any command a test
// refuses, gets the error frame (identifier 0x50, empty value). In its loader mode it also
// answers the loader's commands (SensorLoaderMode.h).
//
// A capture (enrolment, verification) with no finger on the platen waits for one until its
// time-out (status 0xFA) or a cancel from the host (status 0xE5).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "simulators/SensorCommands.h"
#include "simulators/SensorSecurity.h"
#include "simulators/SensorSerialLine.h"

namespace simulators {

class SensorLoaderMode;

class SensorSimulator {
 public:
  static constexpr uint16_t kEchoCommand = 0xEC;
  static constexpr uint16_t kErrorFrame = 0x50;
  static constexpr uint16_t kConfigUart = 0xEE;
  static constexpr uint16_t kIdentify = 0x80;
  static constexpr uint16_t kRestart = 0x130;
  static constexpr uint16_t kCancel = 0x70;
  static constexpr uint16_t kSecureEnvelope = 0x86;

  enum class Framing { Packets, Envelope };

  struct UsbIdentity {
    std::string treeRoot;   // the sysfs-like tree
    std::string devFolder;  // where the tty's node goes
    std::string entry = "1-1";
    std::string tty = "ttyACM0";
    std::string serialNumber = "SIM0001";
    std::string product = "Simulated sensor";
    std::string vendorId = "3c2a";  // the ids the simulated sensor announces
    std::string productId = "01a0";
    std::string driver = "cdc_acm";
    bool composite = false;  // interface 0 of a device with a second, foreign interface
  };

  explicit SensorSimulator(Framing framing = Framing::Packets);
  SensorSimulator(const SensorSimulator&) = delete;
  SensorSimulator& operator=(const SensorSimulator&) = delete;
  ~SensorSimulator();

  // The device path the host opens (the pty's slave side); empty when no pty could be made.
  std::string PortPath() const;
  // Serves until Stop or destruction.
  void Start();
  void Stop();

  // Test control. A delay holds each reply back (device time).
  void SetReplyDelay(std::chrono::milliseconds delay);
  void SetSilent(bool silent);
  // Paces the line's bytes at this many bits per second (0: the pty's own speed).
  void SetLineRate(uint32_t bitsPerSecond) { faults_.lineRate = bitsPerSecond; }
  void CorruptOutgoingPackets(int count);
  void DropOutgoingPackets(int count);
  void NackIncomingPackets(int count);
  void RefuseCommand(uint16_t identifier);
  // The next request is answered with this frame instead (a status, another identifier...),
  // never wrapped.
  void ScriptReply(std::vector<uint8_t> frame);
  // Frames sent before the next reply, as asynchronous messages of a working sensor.
  void SendBeforeReply(std::vector<uint8_t> frame);

  // The loader mode, answering once enabled.
  SensorLoaderMode& LoaderMode() { return *loaderMode_; }
  // The biometric commands (descriptor texts; fingers through PlaceFingers).
  SensorCommands& Commands() { return *commands_; }
  // The security commands and secure modes (SensorSecurity.h), off until an identity is set.
  SensorSecurity& Security() { return security_; }
  // Fingers on the platen (a waiting capture takes them at once); none lifts the finger.
  void PlaceFingers(std::vector<FingerSpec> fingers);
  // Each capture that takes the fingers lifts them again: a finger put down when the sensor asks
  // and taken off once it has been read.
  void SetLiftAfterCapture(bool lift) { liftAfterCapture_ = lift; }
  // Waits (real time) until a capture waits for a finger on the empty platen (`waiting`), or
  // until none does any more.
  bool WaitForWaitingCapture(bool waiting, std::chrono::milliseconds timeout);

  // Requests received so far, whole ILV frames as the host sent them.
  std::vector<std::vector<uint8_t>> ReceivedRequests() const;
  // How many of them had this identifier.
  size_t CountRequests(uint16_t identifier) const;
  // Waits (real time) until at least `count` requests have been received.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout);

  // USB attachment: the entries appear whole (each is renamed into place).
  bool PlugIn(const UsbIdentity& identity);
  // Stops serving, takes the entries away and hangs the line up.
  void Unplug();
  // A new line, the entries again, serving again.
  bool Replug();
  // The `nth` request with this identifier from now on finds the sensor pulled out as it came:
  // it is not answered, and the sensor unplugs itself (Replug brings it back).
  void UnplugAtRequest(uint16_t identifier, int nth = 1);
  void SetRestartDelay(std::chrono::milliseconds delay);
  // Restarts done so far (each one unplugged and plugged in again).
  int Restarts() const { return restarts_; }

 private:
  enum class Served { Stopped, Restarted, Unplugged };
  Served Serve();
  // Whether the request pulls the sensor out (UnplugAtRequest).
  bool PulledOutBy(const std::vector<uint8_t>& request);
  void Live();
  std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& request, bool* restart);
  // Serves a capture that waits for a finger: the reply once one lies, or a refusal.
  template <typename Send>
  bool AwaitFinger(SensorSerialLine& line, uint16_t identifier, const std::vector<uint8_t>& value, const Send& send);
  void SetCaptureWaiting(bool waiting);
  // A capture that took the fingers.
  void Captured();
  bool OpenLine();
  void CloseLine();
  bool WriteEntries();
  void RemoveEntries();

  const Framing framing_;
  int master_ = -1;
  int slave_ = -1;  // kept open so the line stays up while no host has it open
  int stopPipe_[2] = {-1, -1};
  int fingerPipe_[2] = {-1, -1};  // readable once a finger was placed
  std::string portPath_;
  std::thread thread_;
  std::optional<UsbIdentity> identity_;
  std::atomic<int64_t> restartDelayMs_{500};
  std::atomic<int> restarts_{0};
  uint16_t unplugAt_ = 0;  // guarded by mutex_; 0: none
  int unplugCountdown_ = 0;

  SerialFaults faults_;
  std::unique_ptr<SensorLoaderMode> loaderMode_;
  std::unique_ptr<SensorCommands> commands_;
  SensorSecurity security_;
  // The capture Answer left waiting for a finger.
  std::optional<std::pair<uint16_t, std::vector<uint8_t>>> waiting_;
  // A capture waits in AwaitFinger (guarded by mutex_, signalled through requestCame_).
  bool captureWaiting_ = false;
  std::atomic<bool> liftAfterCapture_{false};
  std::atomic<int64_t> replyDelayMs_{0};
  mutable std::mutex mutex_;
  std::condition_variable requestCame_;
  std::set<uint16_t> refused_;
  std::vector<std::vector<uint8_t>> received_;
  std::vector<std::vector<uint8_t>> scripted_;
  bool scriptedAnswer_ = false;  // the last Answer came from the script
  std::vector<std::vector<uint8_t>> before_;
};

// The identifier and value of one whole ILV frame; false when the bytes are not one frame.
bool SplitIlvFrame(const std::vector<uint8_t>& frame, uint16_t* identifier, std::vector<uint8_t>* value);
std::vector<uint8_t> MakeIlvFrame(uint16_t identifier, const std::vector<uint8_t>& value);

}  // namespace simulators
