#include "simulators/SensorSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/DeviceTime.h"
#include "simulators/SensorLoaderMode.h"

namespace simulators {

bool SplitIlvFrame(const std::vector<uint8_t>& frame, uint16_t* identifier, std::vector<uint8_t>* value) {
  if (frame.size() < 3) return false;
  size_t at = 1;
  uint16_t id = frame[0];
  if (frame[0] == 0xFF) id = static_cast<uint16_t>(0xFF00 | frame[at++]);
  if (frame.size() < at + 2) return false;
  uint64_t length = frame[at] | (frame[at + 1] << 8);
  at += 2;
  if (length == 0xFFFF) {
    if (frame.size() < at + 4) return false;
    length = frame[at] | (frame[at + 1] << 8) | (frame[at + 2] << 16) | (static_cast<uint64_t>(frame[at + 3]) << 24);
    at += 4;
  }
  if (frame[0] == 0xFE) {
    if (length < 2 || frame.size() < at + 2) return false;
    id = static_cast<uint16_t>(frame[at] | (frame[at + 1] << 8));
    at += 2;
    length -= 2;
  }
  if (frame.size() - at != length) return false;
  *identifier = id;
  value->assign(frame.begin() + static_cast<long>(at), frame.end());
  return true;
}

std::vector<uint8_t> MakeIlvFrame(uint16_t identifier, const std::vector<uint8_t>& value) {
  std::vector<uint8_t> frame;
  const bool high = identifier >= 0xFF00, extended = !high && identifier >= 254;
  frame.push_back(high ? 0xFF : extended ? 0xFE : static_cast<uint8_t>(identifier));
  if (high) frame.push_back(static_cast<uint8_t>(identifier));
  const uint64_t stored = value.size() + (extended ? 2 : 0);
  if (stored < 0xFFFF) {
    frame.push_back(static_cast<uint8_t>(stored));
    frame.push_back(static_cast<uint8_t>(stored >> 8));
  } else {
    frame.insert(frame.end(), {0xFF, 0xFF});
    for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<uint8_t>(stored >> shift));
  }
  if (extended) {
    frame.push_back(static_cast<uint8_t>(identifier));
    frame.push_back(static_cast<uint8_t>(identifier >> 8));
  }
  frame.insert(frame.end(), value.begin(), value.end());
  return frame;
}

SensorSimulator::SensorSimulator() : loaderMode_(std::make_unique<SensorLoaderMode>()) {
  char name[128] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
  termios tio{};
  ::tcgetattr(master_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(master_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  portPath_ = name;
}

SensorSimulator::~SensorSimulator() {
  Stop();
  for (int fd : {master_, slave_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void SensorSimulator::Start() {
  if (portPath_.empty() || thread_.joinable()) return;
  thread_ = std::thread([this] { Serve(); });
}

void SensorSimulator::Stop() {
  if (!thread_.joinable()) return;
  const char stop = 1;
  (void)!::write(stopPipe_[1], &stop, 1);
  thread_.join();
  char drained;
  (void)!::read(stopPipe_[0], &drained, 1);
}

void SensorSimulator::SetReplyDelay(std::chrono::milliseconds delay) { replyDelayMs_ = delay.count(); }

void SensorSimulator::SetSilent(bool silent) { faults_.silent = silent; }

void SensorSimulator::CorruptOutgoingPackets(int count) { faults_.corruptOutgoing = count; }

void SensorSimulator::DropOutgoingPackets(int count) { faults_.dropOutgoing = count; }

void SensorSimulator::NackIncomingPackets(int count) { faults_.nackIncoming = count; }

void SensorSimulator::RefuseCommand(uint16_t identifier) {
  std::lock_guard lock(mutex_);
  refused_.insert(identifier);
}

void SensorSimulator::ScriptReply(std::vector<uint8_t> frame) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(std::move(frame));
}

void SensorSimulator::SendBeforeReply(std::vector<uint8_t> frame) {
  std::lock_guard lock(mutex_);
  before_.push_back(std::move(frame));
}

std::vector<std::vector<uint8_t>> SensorSimulator::ReceivedRequests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<uint8_t> SensorSimulator::Answer(const std::vector<uint8_t>& request) {
  uint16_t identifier = 0;
  std::vector<uint8_t> value;
  const bool parsed = SplitIlvFrame(request, &identifier, &value);
  bool refused;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    refused = refused_.count(identifier) != 0;
    if (!scripted_.empty()) {
      std::vector<uint8_t> reply = std::move(scripted_.front());
      scripted_.erase(scripted_.begin());
      return reply;
    }
  }
  if (!parsed || refused) return MakeIlvFrame(kErrorFrame, {});
  if (auto reply = loaderMode_->Answer(identifier, value)) return *reply;
  if (identifier == kConfigUart) return MakeIlvFrame(identifier, {0});
  if (identifier != kEchoCommand) return MakeIlvFrame(kErrorFrame, {});
  value.insert(value.begin(), 0);
  return MakeIlvFrame(identifier, value);
}

void SensorSimulator::Serve() {
  SensorSerialLine line(master_, stopPipe_[0]);
  while (!line.Stopped()) {
    auto request = line.ReceiveMessage(faults_);
    if (!request) break;
    const std::vector<uint8_t> reply = Answer(*request);
    if (reply.empty()) continue;  // a restart answers nothing
    std::vector<std::vector<uint8_t>> before;
    {
      std::lock_guard lock(mutex_);
      before.swap(before_);
    }
    for (const auto& frame : before) line.SendMessage(frame, faults_);
    // The delay ends early when the simulator stops.
    pollfd stop{stopPipe_[0], POLLIN, 0};
    const auto delay = platform::DeviceTime::Real(std::chrono::milliseconds(replyDelayMs_.load()));
    if (delay.count() > 0 && ::poll(&stop, 1, static_cast<int>(delay.count())) != 0) break;
    line.SendMessage(reply, faults_);
  }
}

}  // namespace simulators
