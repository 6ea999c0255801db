#include "simulators/SlapScannerSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace simulators {

namespace {

using platform::BulkKind;
using platform::BulkMessage;
using platform::BulkStatus;

// An answer the host does not take within this time (on the simulator's clock) means the host
// is gone.
constexpr int64_t kAnswerMs = 60'000;

bool isFrameCommand(std::span<const uint8_t> bytes) {
  if (bytes.size() != 32) return false;
  uint32_t opcode = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return opcode == 0 || opcode == 5 || opcode == 10;
}

}  // namespace

SlapScannerSimulator::SlapScannerSimulator(std::string folder, uint32_t type, uint32_t serial,
                                           const platform::DeviceClock& clock)
    : folder_(std::move(folder)), clock_(clock), model_(type, serial) {
  char name[64];
  std::snprintf(name, sizeof name, "/velloq-%u_%04x.sock", serial, model_.productNumber());
  socketPath_ = folder_ + name;
}

SlapScannerSimulator::~SlapScannerSimulator() { stop(); }

bool SlapScannerSimulator::start() {
  if (!model_.known() || thread_.joinable()) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  ::unlink(socketPath_.c_str());
  if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 4) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  stopping_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void SlapScannerSimulator::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(sleepMutex_);
    stopping_ = true;
    stopped_.notify_all();
  }
  char wake = 1;
  (void)!::write(wakeFds_[1], &wake, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  listenFd_ = wakeFds_[0] = wakeFds_[1] = -1;
  ::unlink(socketPath_.c_str());
}

void SlapScannerSimulator::serve() {
  while (!stopping_) {
    pollfd entries[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) continue;
    if (entries[1].revents != 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serveConnection(fd);
    ::close(fd);
    std::lock_guard<std::mutex> hold(mutex_);
    pendingRead_.reset();
    delayedRead_.reset();
    lateAnswer_.reset();
  }
}

void SlapScannerSimulator::serveConnection(int fd) {
  BulkMessage message;
  while (!stopping_) {
    bool delayed = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      delayed = delayedRead_.has_value() || lateAnswer_.has_value();
    }
    pollfd entries[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    // A late read or answer held back is due on the simulator's clock, which the poll cannot wait
    // for.
    int ready = ::poll(entries, 2, delayed ? 1 : -1);
    if (ready < 0) continue;
    if (entries[1].revents != 0) return;
    if (ready == 0) {
      if (!serveLateAnswer(fd) || !serveDelayedRead(fd)) return;
      continue;
    }
    if (platform::readBulkMessage(fd, message, clock_, clock_.deadlineAfterMs(kAnswerMs)) != platform::BulkIo::Done) {
      return;
    }
    if (!handle(fd, message) || !serveLateAnswer(fd) || !serveDelayedRead(fd)) return;
  }
}

bool SlapScannerSimulator::handle(int fd, BulkMessage& message) {
  std::unique_lock<std::mutex> hold(mutex_);
  uint8_t pipe = message.pipe;
  bool toHost = message.kind == BulkKind::Read;
  if (message.kind == BulkKind::Write || message.kind == BulkKind::Read) {
    SlapScannerTransfer seen{pipe, toHost, toHost ? message.value : static_cast<uint32_t>(message.payload.size()), {}};
    if (!toHost) {
      std::size_t kept = std::min(message.payload.size(), kTranscriptBytes);
      seen.bytes.assign(message.payload.begin(), message.payload.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    transcript_.push_back(std::move(seen));
    transferred_.notify_all();
  }
  BulkMessage reply{toHost ? BulkKind::ReadDone : BulkKind::WriteDone, pipe, BulkStatus::Ok, message.sequence, 0, {}};
  std::optional<SlapScannerFault> fault;
  if (message.kind == BulkKind::Write || message.kind == BulkKind::Read) {
    if (stalled_[pipe]) return true;
    // Each pipe goes one way only.
    if ((pipe == model_.readPipe()) != toHost) {
      reply.status = BulkStatus::Failed;
      hold.unlock();
      return answer(fd, reply);
    }
    fault = takeFault(toHost);
    if (fault && fault->kind == SlapScannerFault::Stall) {
      stalled_[pipe] = true;
      return true;
    }
    if (fault && fault->kind == SlapScannerFault::Failure) {
      reply.status = BulkStatus::Failed;
      hold.unlock();
      return answer(fd, reply);
    }
    if (fault && fault->kind == SlapScannerFault::Delay && toHost) {
      delayedRead_ = message;
      delayedReadDue_ = clock_.deadlineAfterMs(fault->value);
      return true;
    }
    if (fault && fault->kind == SlapScannerFault::Delay) {
      hold.unlock();
      sleepMs(fault->value);
      hold.lock();
    }
  }
  bool shortTransfer = fault && fault->kind == SlapScannerFault::ShortTransfer;
  switch (message.kind) {
    case BulkKind::Write: {
      if (shortTransfer) {
        // Part of the bytes is lost, so the command is not carried out.
        reply.value =
            static_cast<uint32_t>(message.payload.size() - std::min<std::size_t>(fault->value, message.payload.size()));
        break;
      }
      if (!model_.expectsData() && isFrameCommand(message.payload)) {
        if (hadFrame_ && framePaceMs_ > 0) {
          int64_t due = lastFrame_ + framePaceMs_ * clock_.frequency() / 1000;
          hold.unlock();
          clock_.sleepUntil(due);
          hold.lock();
        }
        lastFrame_ = clock_.counter();
        hadFrame_ = true;
      }
      // A picture not made yet is drawn without the lock, so that the test's controls and the
      // observers are not held up meanwhile; a scene changed meanwhile asks for its own picture.
      while (auto drawing = model_.sceneToDraw(message.payload)) {
        hold.unlock();
        imaging::GreyImage picture = SlapScannerModel::drawScene(*drawing);
        hold.lock();
        model_.keepScene(*drawing, std::move(picture));
      }
      model_.receive(message.payload);
      if (fault && fault->kind == SlapScannerFault::LateAnswer) {
        lateAnswer_ = model_.takeTransfers();
        lateAnswerDue_ = clock_.deadlineAfterMs(fault->value);
      }
      reply.value = static_cast<uint32_t>(message.payload.size());
      hold.unlock();
      if (!answer(fd, reply)) return false;
      return servePendingRead(fd);
    }
    case BulkKind::Read: {
      if (shortTransfer) {
        std::size_t sent = std::min<std::size_t>(message.value, model_.available());
        reply.payload.swap(readBuffer_);
        model_.takeOutput(sent - std::min<std::size_t>(fault->value, sent), reply.payload);
        break;
      }
      if (model_.available() == 0) {
        pendingRead_ = message;  // the device has nothing yet; the host waits
        return true;
      }
      fillRead(reply, message.value);
      break;
    }
    case BulkKind::Cancel:
      if (pendingRead_ && pendingRead_->pipe == pipe) pendingRead_.reset();
      if (delayedRead_ && delayedRead_->pipe == pipe) delayedRead_.reset();
      return true;
    case BulkKind::Reset:
      ++resets_[pipe];
      stalled_[pipe] = false;
      if (pipe == model_.readPipe()) {
        model_.clearOutput();
        pendingRead_.reset();
        delayedRead_.reset();
      } else {
        model_.dropExpectedData();
      }
      reply.kind = BulkKind::ResetDone;
      break;
    default:
      return true;  // answers are the host's to receive, not ours
  }
  hold.unlock();
  return answer(fd, reply);
}

bool SlapScannerSimulator::servePendingRead(int fd) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!pendingRead_ || model_.available() == 0) return true;
  BulkMessage reply{BulkKind::ReadDone, pendingRead_->pipe, BulkStatus::Ok, pendingRead_->sequence, 0, {}};
  fillRead(reply, pendingRead_->value);
  pendingRead_.reset();
  hold.unlock();
  return answer(fd, reply);
}

bool SlapScannerSimulator::serveDelayedRead(int fd) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!delayedRead_ || clock_.counter() < delayedReadDue_) return true;
  if (model_.available() == 0) {
    pendingRead_ = std::move(delayedRead_);  // late, and still nothing to send
    delayedRead_.reset();
    return true;
  }
  BulkMessage reply{BulkKind::ReadDone, delayedRead_->pipe, BulkStatus::Ok, delayedRead_->sequence, 0, {}};
  fillRead(reply, delayedRead_->value);
  delayedRead_.reset();
  hold.unlock();
  return answer(fd, reply);
}

bool SlapScannerSimulator::serveLateAnswer(int fd) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!lateAnswer_ || clock_.counter() < lateAnswerDue_) return true;
    model_.putTransfers(*lateAnswer_);
    lateAnswer_.reset();
  }
  return servePendingRead(fd);
}

void SlapScannerSimulator::fillRead(BulkMessage& reply, std::size_t limit) {
  if (model_.overflows(limit)) {
    reply.status = BulkStatus::Failed;
    return;
  }
  reply.payload.swap(readBuffer_);
  model_.takeOutput(limit, reply.payload);
}

bool SlapScannerSimulator::answer(int fd, BulkMessage& message) {
  const bool sent =
      platform::writeBulkMessage(fd, message, clock_, clock_.deadlineAfterMs(kAnswerMs)) == platform::BulkIo::Done;
  // A read's bytes were lent the kept buffer (fillRead), which takes it back.
  if (message.payload.capacity() > readBuffer_.capacity()) readBuffer_.swap(message.payload);
  return sent;
}

std::optional<SlapScannerFault> SlapScannerSimulator::takeFault(bool toHost) {
  for (auto fault = faults_.begin(); fault != faults_.end(); ++fault) {
    if (fault->toHost != toHost) continue;
    if (fault->skip > 0) {
      --fault->skip;
      return std::nullopt;
    }
    SlapScannerFault taken = *fault;
    faults_.erase(fault);
    return taken;
  }
  return std::nullopt;
}

void SlapScannerSimulator::sleepMs(int64_t ms) {
  std::unique_lock<std::mutex> hold(sleepMutex_);
  clock_.waitUntil(hold, stopped_, clock_.deadlineAfterMs(ms), [this] { return stopping_.load(); });
}

void SlapScannerSimulator::injectFault(const SlapScannerFault& fault) {
  std::lock_guard<std::mutex> hold(mutex_);
  faults_.push_back(fault);
}

int SlapScannerSimulator::pipeResets(uint8_t pipe) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pipe < 2 ? resets_[pipe] : 0;
}

std::vector<SlapScannerTransfer> SlapScannerSimulator::transcript() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return transcript_;
}

void SlapScannerSimulator::clearTranscript() {
  std::lock_guard<std::mutex> hold(mutex_);
  transcript_.clear();
}

void SlapScannerSimulator::awaitReads(std::size_t count) const { awaitTransfers(true, count); }

void SlapScannerSimulator::awaitWrites(std::size_t count) const { awaitTransfers(false, count); }

void SlapScannerSimulator::awaitTransfers(bool toHost, std::size_t count) const {
  std::unique_lock<std::mutex> hold(mutex_);
  transferred_.wait(hold, [&] {
    return static_cast<std::size_t>(
               std::count_if(transcript_.begin(), transcript_.end(),
                             [&](const SlapScannerTransfer& seen) { return seen.toHost == toHost; })) >= count;
  });
}

void SlapScannerSimulator::setFramePaceMs(int64_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  framePaceMs_ = ms;
}

void SlapScannerSimulator::withModel(const std::function<void(SlapScannerModel&)>& action) {
  std::lock_guard<std::mutex> hold(mutex_);
  action(model_);
}

}  // namespace simulators
