#pragma once
// A simulated slap scanner behind a Unix socket of platform/BulkSocket.h, the channel that the
// SDK's simulator bus opens as the scanner's two bulk pipes. It runs on a thread of its own, in a
// test's process or in the program slap_scanner_sim, and has a test-control interface: faults to
// inject, the transfers it saw, and the state its commands left (SlapScannerModel).
//
// The socket is "<folder>/velloq-<serial>_<product>.sock", so its path carries the product
// marker by which the SDK tells the model.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/BulkSocket.h"
#include "platform/DeviceClock.h"
#include "simulators/SlapScannerModel.h"

namespace simulators {

struct SlapScannerFault {
  enum Kind {
    Delay,          // the answer comes `value` ms (on the simulator's clock) late; a late read is
                    // answered then unless the host cancelled it or reset its pipe, and other
                    // transfers are served meanwhile
    Stall,          // the pipe halts: no answer until the host resets it
    ShortTransfer,  // `value` bytes fewer are taken or sent
    Failure,        // the transfer fails
    LateAnswer,     // a command is carried out, but its answer reaches the read pipe `value` ms
                    // later, past a reset of the pipe meanwhile (a write-pipe fault)
  } kind = Failure;
  bool toHost = true;  // a transfer on the read pipe (else one on the write pipe)
  int skip = 0;        // transfers of that direction that pass first
  uint32_t value = 0;
};

// One transfer the host asked for: the bytes it wrote, or the length it asked to read.
struct SlapScannerTransfer {
  uint8_t pipe;
  bool toHost;
  uint32_t length;
  std::vector<uint8_t> bytes;  // written bytes, the first kTranscriptBytes of them
};

class SlapScannerSimulator {
 public:
  static constexpr std::size_t kTranscriptBytes = 256;

  SlapScannerSimulator(std::string folder, uint32_t type, uint32_t serial, const platform::DeviceClock& clock);
  ~SlapScannerSimulator();
  SlapScannerSimulator(const SlapScannerSimulator&) = delete;
  SlapScannerSimulator& operator=(const SlapScannerSimulator&) = delete;

  // Makes the socket and starts serving; false when the type is not modelled or the socket
  // cannot be made.
  bool start();
  void stop();
  const std::string& socketPath() const { return socketPath_; }

  void injectFault(const SlapScannerFault& fault);
  int pipeResets(uint8_t pipe) const;
  std::vector<SlapScannerTransfer> transcript() const;
  void clearTranscript();
  // Blocks (in real time) until the transcript holds `count` transfers the host asked to read.
  void awaitReads(std::size_t count) const;
  // The same for transfers the host wrote (counted as they come, also one held back by a fault).
  void awaitWrites(std::size_t count) const;
  // Frames are not read faster than one per `ms` of the simulator's clock (0: as fast as asked).
  void setFramePaceMs(int64_t ms);
  // Runs `action` on the device model under the simulator's lock.
  void withModel(const std::function<void(SlapScannerModel&)>& action);

 private:
  void serve();
  void awaitTransfers(bool toHost, std::size_t count) const;
  void serveConnection(int fd);
  // False when the connection broke.
  bool handle(int fd, platform::BulkMessage& message);
  // Sends `message`, and keeps its payload's buffer for the next read (readBuffer_).
  bool answer(int fd, platform::BulkMessage& message);
  bool servePendingRead(int fd);
  // Sends the late read once it is due; false when the connection broke.
  bool serveDelayedRead(int fd);
  // Puts a late answer on the read pipe once it is due; false when the connection broke.
  bool serveLateAnswer(int fd);
  // A read's bytes from the model, or its failure when the oldest transfer does not fit.
  void fillRead(platform::BulkMessage& reply, std::size_t limit);
  std::optional<SlapScannerFault> takeFault(bool toHost);
  // Sleeps on the simulator's clock; a stop ends the sleep.
  void sleepMs(int64_t ms);

  std::string folder_;
  const platform::DeviceClock& clock_;
  std::string socketPath_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex sleepMutex_;
  std::condition_variable stopped_;

  mutable std::mutex mutex_;
  mutable std::condition_variable transferred_;
  SlapScannerModel model_;
  std::vector<SlapScannerFault> faults_;
  std::vector<SlapScannerTransfer> transcript_;
  int resets_[2] = {0, 0};
  bool stalled_[2] = {false, false};
  std::optional<platform::BulkMessage> pendingRead_;
  std::optional<platform::BulkMessage> delayedRead_;
  int64_t delayedReadDue_ = 0;
  std::optional<std::vector<std::vector<uint8_t>>> lateAnswer_;
  int64_t lateAnswerDue_ = 0;
  int64_t framePaceMs_ = 0;
  int64_t lastFrame_ = 0;
  bool hadFrame_ = false;
  // The buffer the reads' bytes are sent from, kept from read to read on the serving thread, so
  // that a frame's megabytes are not allocated (and their pages mapped) anew for every read.
  std::vector<uint8_t> readBuffer_;
};

}  // namespace simulators
