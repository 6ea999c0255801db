#include "simulators/SensorSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/DeviceClock.h"
#include "simulators/SensorLoaderMode.h"

namespace simulators {
namespace {

namespace fs = std::filesystem;

// Waits `ms` milliseconds of the device clock; true when the stop came first.
bool StoppedWithin(int stopFd, int64_t ms) {
  const platform::DeviceClock& clock = platform::processDeviceClock();
  const int64_t deadline = clock.deadlineAfterMs(ms);
  pollfd stop{stopFd, POLLIN, 0};
  for (int waitMs; (waitMs = clock.realWaitMs(deadline)) >= 0;) {
    if (::poll(&stop, 1, waitMs) != 0) return true;
  }
  return ::poll(&stop, 1, 0) != 0;
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text << "\n";
  return static_cast<bool>(out);
}

// Builds an entry beside the tree under a hidden name, then renames it into place whole.
bool PlaceEntry(const fs::path& root, const std::string& name,
                const std::vector<std::pair<std::string, std::string>>& attributes, const std::string& driver,
                const std::string& tty) {
  std::error_code error;
  const fs::path staging = root / ("." + name);
  fs::remove_all(staging, error);
  if (!fs::create_directories(staging, error)) return false;
  for (const auto& [file, text] : attributes) {
    if (!WriteText(staging / file, text)) return false;
  }
  if (!driver.empty()) fs::create_directory_symlink("../../../bus/usb/drivers/" + driver, staging / "driver", error);
  if (!tty.empty()) fs::create_directories(staging / "tty" / tty, error);
  fs::rename(staging, root / name, error);
  return !error;
}

// Renames an entry out of the tree, then removes it.
void TakeEntry(const fs::path& root, const std::string& name) {
  std::error_code error;
  const fs::path gone = root / (".gone-" + name);
  fs::rename(root / name, gone, error);
  if (!error) fs::remove_all(gone, error);
}

}  // namespace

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

SensorSimulator::SensorSimulator(Framing framing)
    : framing_(framing),
      loaderMode_(std::make_unique<SensorLoaderMode>()),
      commands_(std::make_unique<SensorCommands>()) {
  if (::pipe2(fingerPipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  OpenLine();
}

SensorSimulator::~SensorSimulator() {
  Stop();
  RemoveEntries();
  CloseLine();
  for (int fd : {stopPipe_[0], stopPipe_[1], fingerPipe_[0], fingerPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

bool SensorSimulator::OpenLine() {
  char name[128] = {};
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
  termios tio{};
  ::tcgetattr(master, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(master, TCSANOW, &tio);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::lock_guard lock(mutex_);
  master_ = master;
  slave_ = slave;
  portPath_ = name;
  return true;
}

void SensorSimulator::CloseLine() {
  std::lock_guard lock(mutex_);
  for (int* fd : {&master_, &slave_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  portPath_.clear();
}

std::string SensorSimulator::PortPath() const {
  std::lock_guard lock(mutex_);
  return portPath_;
}

void SensorSimulator::Start() {
  if (PortPath().empty() || stopPipe_[0] < 0 || thread_.joinable()) return;
  thread_ = std::thread([this] { Live(); });
}

void SensorSimulator::Stop() {
  if (!thread_.joinable()) return;
  const char stop = 1;
  (void)!::write(stopPipe_[1], &stop, 1);
  thread_.join();
  char drained;
  (void)!::read(stopPipe_[0], &drained, 1);
}

bool SensorSimulator::PlugIn(const UsbIdentity& identity) {
  identity_ = identity;
  // Each sensor reports its own serial number, also to the loader.
  loaderMode_->SetDeviceSerial(identity.serialNumber);
  return WriteEntries();
}

void SensorSimulator::Unplug() {
  Stop();
  RemoveEntries();
  CloseLine();
}

bool SensorSimulator::Replug() {
  Stop();  // the thread of a sensor that unplugged itself has ended
  if (!OpenLine() || !WriteEntries()) return false;
  Start();
  return true;
}

void SensorSimulator::UnplugAtRequest(uint16_t identifier, int nth) {
  std::lock_guard lock(mutex_);
  unplugAt_ = identifier;
  unplugCountdown_ = nth;
}

bool SensorSimulator::PulledOutBy(const std::vector<uint8_t>& request) {
  uint16_t identifier = 0;
  std::vector<uint8_t> value;
  std::lock_guard lock(mutex_);
  if (unplugAt_ == 0 || !SplitIlvFrame(request, &identifier, &value) || identifier != unplugAt_) return false;
  if (--unplugCountdown_ > 0) return false;
  unplugAt_ = 0;
  received_.push_back(request);
  requestCame_.notify_all();
  return true;
}

void SensorSimulator::SetRestartDelay(std::chrono::milliseconds delay) { restartDelayMs_ = delay.count(); }

bool SensorSimulator::WriteEntries() {
  if (!identity_) return true;
  const UsbIdentity& id = *identity_;
  const fs::path root = id.treeRoot;
  std::error_code error;
  // The tty's node first, so the port opens once the interface is seen.
  const fs::path node = fs::path(id.devFolder) / id.tty, fresh = fs::path(id.devFolder) / ("." + id.tty);
  fs::remove(fresh, error);
  fs::create_symlink(PortPath(), fresh, error);
  fs::rename(fresh, node, error);
  if (error) return false;
  const bool device = PlaceEntry(root, id.entry,
                                 {{"idVendor", id.vendorId},
                                  {"idProduct", id.productId},
                                  {"serial", id.serialNumber},
                                  {"product", id.product},
                                  {"bNumInterfaces", id.composite ? " 2" : " 1"}},
                                 "", "");
  if (id.composite && !PlaceEntry(root, id.entry + ":1.1", {{"bInterfaceNumber", "01"}}, "usbhid", "")) return false;
  return device && PlaceEntry(root, id.entry + ":1.0", {{"bInterfaceNumber", "00"}}, id.driver, id.tty);
}

void SensorSimulator::RemoveEntries() {
  if (!identity_) return;
  const fs::path root = identity_->treeRoot;
  TakeEntry(root, identity_->entry + ":1.0");
  TakeEntry(root, identity_->entry + ":1.1");
  TakeEntry(root, identity_->entry);
  std::error_code error;
  fs::remove(fs::path(identity_->devFolder) / identity_->tty, error);
}

void SensorSimulator::Live() {
  for (;;) {
    const Served served = Serve();
    if (served == Served::Unplugged) {
      RemoveEntries();
      CloseLine();
    }
    if (served != Served::Restarted) return;
    RemoveEntries();
    CloseLine();
    if (StoppedWithin(stopPipe_[0], restartDelayMs_.load())) return;
    // Counted before the sensor shows up again, so a host that sees it back sees the count.
    ++restarts_;
    if (!OpenLine() || !WriteEntries()) return;
  }
}

void SensorSimulator::SetReplyDelay(std::chrono::milliseconds delay) { replyDelayMs_ = delay.count(); }

void SensorSimulator::SetSilent(bool silent) { faults_.silent = silent; }

void SensorSimulator::CorruptOutgoingPackets(int count) { faults_.corruptOutgoing = count; }

void SensorSimulator::DropOutgoingPackets(int count) { faults_.dropOutgoing = count; }

void SensorSimulator::NackIncomingPackets(int count) { faults_.nackIncoming = count; }

void SensorSimulator::PlaceFingers(std::vector<FingerSpec> fingers) {
  const bool present = !fingers.empty();
  commands_->PlaceFingers(std::move(fingers));
  const char placed = 1;
  if (present) (void)!::write(fingerPipe_[1], &placed, 1);
}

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

size_t SensorSimulator::CountRequests(uint16_t identifier) const {
  size_t n = 0;
  for (const std::vector<uint8_t>& request : ReceivedRequests()) {
    uint16_t id = 0;
    std::vector<uint8_t> value;
    if (SplitIlvFrame(request, &id, &value) && id == identifier) ++n;
  }
  return n;
}

bool SensorSimulator::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return requestCame_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

bool SensorSimulator::WaitForWaitingCapture(bool waiting, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return requestCame_.wait_for(lock, timeout, [&] { return captureWaiting_ == waiting; });
}

void SensorSimulator::SetCaptureWaiting(bool waiting) {
  std::lock_guard lock(mutex_);
  captureWaiting_ = waiting;
  requestCame_.notify_all();
}

void SensorSimulator::Captured() {
  if (liftAfterCapture_) commands_->PlaceFingers({});
}

std::optional<std::vector<uint8_t>> SensorSimulator::Answer(const std::vector<uint8_t>& request, bool* restart) {
  uint16_t identifier = 0;
  std::vector<uint8_t> value;
  const bool parsed = SplitIlvFrame(request, &identifier, &value);
  bool refused;
  {
    std::lock_guard lock(mutex_);
    received_.push_back(request);
    requestCame_.notify_all();
    refused = refused_.count(identifier) != 0;
    if (parsed && (identifier == 0x70 || identifier == 0x134)) return std::nullopt;
    scriptedAnswer_ = !scripted_.empty();
    if (!scripted_.empty()) {
      std::vector<uint8_t> reply = std::move(scripted_.front());
      scripted_.erase(scripted_.begin());
      return reply;
    }
  }
  if (!parsed || refused) return MakeIlvFrame(kErrorFrame, {});
  if (security_.Handles(identifier)) return security_.Answer(identifier, value);
  if (auto reply = loaderMode_->Answer(identifier, value)) {
    if (!reply->empty()) return *reply;
    *restart = identity_.has_value();  // a run-level change restarts the sensor, answering nothing
    return std::nullopt;
  }
  if (identifier == kRestart) {
    *restart = identity_.has_value();
    return std::nullopt;
  }
  if (commands_->Handles(identifier)) {
    if (commands_->Captures(identifier) && !commands_->FingerPresent()) {
      waiting_.emplace(identifier, value);
      return std::nullopt;
    }
    SensorCommands::Reply reply = commands_->Answer(identifier, value);
    if (commands_->Captures(identifier)) Captured();
    std::lock_guard lock(mutex_);
    before_.insert(before_.end(), reply.before.begin(), reply.before.end());
    return reply.frame;
  }
  if (identifier == kConfigUart) return MakeIlvFrame(identifier, {0});
  if (identifier == kIdentify) {
    std::vector<uint8_t> identity = {0};
    if (identity_) identity.insert(identity.end(), identity_->product.begin(), identity_->product.end());
    return MakeIlvFrame(identifier, identity);
  }
  if (identifier != kEchoCommand) return MakeIlvFrame(kErrorFrame, {});
  value.insert(value.begin(), 0);
  return MakeIlvFrame(identifier, value);
}

template <typename Send>
bool SensorSimulator::AwaitFinger(SensorSerialLine& line, uint16_t identifier, const std::vector<uint8_t>& value,
                                  const Send& send) {
  const uint16_t seconds = SensorCommands::CaptureSeconds(identifier, value);
  // A flag beside a plain deadline: an optional one reads as uninitialized to the optimiser.
  const bool timed = seconds != 0;
  const platform::DeviceClock& clock = platform::processDeviceClock();
  const int64_t deadline = clock.deadlineAfterMs(int64_t{seconds} * 1000);
  const bool envelope = framing_ == Framing::Envelope;
  for (;;) {
    std::optional<std::chrono::milliseconds> left;
    if (timed) left = std::chrono::milliseconds(std::max<int64_t>(0, clock.ticksToMs(deadline - clock.counter())));
    switch (line.WaitForInput(left, fingerPipe_[0])) {
      case SensorSerialLine::Input::Stopped:
        return false;
      case SensorSerialLine::Input::TimedOut:
        send(SensorCommands::Refusal(identifier, SensorCommands::kStatusTimeout));
        return true;
      case SensorSerialLine::Input::Woken: {
        char drained[16];
        while (::read(fingerPipe_[0], drained, sizeof drained) > 0) {
        }
        if (!commands_->FingerPresent()) continue;
        SensorCommands::Reply reply = commands_->Answer(identifier, value);
        Captured();
        for (const auto& frame : reply.before) send(frame);
        send(reply.frame);
        return true;
      }
      case SensorSerialLine::Input::Data: {
        auto request = envelope ? line.ReceiveEnvelope(faults_) : line.ReceiveMessage(faults_);
        if (!request) return false;
        uint16_t received = 0;
        std::vector<uint8_t> ignored;
        {
          std::lock_guard lock(mutex_);
          received_.push_back(*request);
          requestCame_.notify_all();
        }
        // The cancel ends the wait; anything else waits for the capture to end.
        if (SplitIlvFrame(*request, &received, &ignored) && received == kCancel) {
          send(SensorCommands::Refusal(identifier, SensorCommands::kStatusAborted));
          return true;
        }
        break;
      }
    }
  }
}

SensorSimulator::Served SensorSimulator::Serve() {
  SensorSerialLine line(master_, stopPipe_[0], &faults_.lineRate);
  const bool envelope = framing_ == Framing::Envelope;
  // While a wrapped request is answered, everything the sensor sends goes wrapped.
  bool wrapped = false;
  const auto send = [&](const std::vector<uint8_t>& plain) {
    const std::vector<uint8_t> frame = wrapped ? security_.Wrap(plain) : plain;
    if (envelope) {
      line.SendEnvelope(frame, faults_);
    } else {
      line.SendMessage(frame, faults_);
    }
  };
  while (!line.Stopped()) {
    auto request = envelope ? line.ReceiveEnvelope(faults_) : line.ReceiveMessage(faults_);
    if (!request) break;
    wrapped = false;
    uint16_t outer = 0;
    std::vector<uint8_t> outerValue;
    if (SplitIlvFrame(*request, &outer, &outerValue) && outer == kSecureEnvelope) {
      {
        std::lock_guard lock(mutex_);
        received_.push_back(*request);
      }
      auto inner = security_.Unwrap(outerValue);
      if (!inner) {
        send(MakeIlvFrame(kErrorFrame, {}));
        continue;
      }
      request = std::move(inner);
      wrapped = true;
    }
    if (PulledOutBy(*request)) return Served::Unplugged;
    bool restart = false;
    auto reply = Answer(*request, &restart);
    if (restart) return Served::Restarted;
    if (waiting_) {
      const auto [identifier, value] = std::move(*waiting_);
      waiting_.reset();
      SetCaptureWaiting(true);
      const bool served = AwaitFinger(line, identifier, value, send);
      SetCaptureWaiting(false);
      if (!served) break;
      continue;
    }
    if (!reply) continue;
    std::vector<std::vector<uint8_t>> before;
    {
      std::lock_guard lock(mutex_);
      before.swap(before_);
    }
    for (const auto& frame : before) send(frame);
    // The delay ends early when the simulator stops.
    if (replyDelayMs_.load() > 0 && StoppedWithin(stopPipe_[0], replyDelayMs_.load())) break;
    if (scriptedAnswer_) wrapped = false;  // a scripted reply goes exactly as given
    send(*reply);
  }
  return Served::Stopped;
}

}  // namespace simulators
