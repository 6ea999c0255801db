#include "scanner_sdk/SocketScannerBus.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/BulkSocket.h"

namespace wx_sdk {

// The one connection of a scanner, shared by its two pipes.
struct SocketConnection {
  explicit SocketConnection(int socketFd) : fd(socketFd) {}
  ~SocketConnection() { ::close(fd); }
  int fd;
  std::mutex mutex;
  uint32_t nextSequence = 0;
  // The connection broke: the scanner was unplugged, and one plugged in again needs a new one.
  std::atomic<bool> gone{false};
};

namespace {

using platform::BulkHeader;
using platform::BulkIo;
using platform::BulkKind;
using platform::BulkMessage;
using platform::BulkStatus;

// Cancel and reset are quick local exchanges; a simulator that does not answer them in this time
// is gone.
constexpr int64_t kPipeControlMs = 1000;

class SocketPipe final : public BusPipe {
 public:
  SocketPipe(std::shared_ptr<SocketConnection> connection, uint8_t index, const platform::DeviceClock& clock)
      : connection_(std::move(connection)), index_(index), clock_(clock) {}

  BusTransfer write(const uint8_t* buffer, std::size_t length, int64_t timeoutMs) override {
    if (length > platform::kMaxBulkPayload) return {BusTransfer::Failed, 0};
    BulkMessage request{BulkKind::Write, index_, BulkStatus::Ok, 0, 0, std::vector<uint8_t>(buffer, buffer + length)};
    BulkHeader answer{};
    BusTransfer result = exchange(request, BulkKind::WriteDone, clock_.deadlineAfterMs(timeoutMs), {}, answer);
    if (result.outcome != BusTransfer::TimedOut) result.bytes = std::min<std::size_t>(answer.value, length);
    return result;
  }

  BusTransfer read(uint8_t* buffer, std::size_t length, int64_t timeoutMs) override {
    if (length > platform::kMaxBulkPayload) return {BusTransfer::Failed, 0};
    BulkMessage request{BulkKind::Read, index_, BulkStatus::Ok, 0, static_cast<uint32_t>(length), {}};
    BulkHeader answer{};
    BusTransfer result =
        exchange(request, BulkKind::ReadDone, clock_.deadlineAfterMs(timeoutMs), {buffer, length}, answer);
    if (result.outcome == BusTransfer::TimedOut) return result;
    // A device never sends more than was asked; a peer that does is not believed.
    if (answer.length > length) return {BusTransfer::Failed, 0};
    result.bytes = answer.length;
    return result;
  }

  void cancel() override {
    std::lock_guard<std::mutex> hold(connection_->mutex);
    BulkMessage request{BulkKind::Cancel, index_, BulkStatus::Ok, ++connection_->nextSequence, 0, {}};
    platform::writeBulkMessage(connection_->fd, request, clock_, clock_.deadlineAfterMs(kPipeControlMs));
  }

  bool reset() override {
    BulkMessage request{BulkKind::Reset, index_, BulkStatus::Ok, 0, 0, {}};
    BulkHeader answer{};
    return exchange(request, BulkKind::ResetDone, clock_.deadlineAfterMs(kPipeControlMs), {}, answer).outcome ==
           BusTransfer::Done;
  }

 private:
  // Sends `request` and waits for its answer of kind `answerKind`, whose payload goes straight
  // into `into` when it fits there (a frame is not copied on its way); answers of earlier,
  // abandoned transfers are passed over, and their payloads, like one that does not fit, read
  // past.
  BusTransfer exchange(BulkMessage& request, BulkKind answerKind, int64_t deadline, std::span<uint8_t> into,
                       BulkHeader& answer) {
    std::lock_guard<std::mutex> hold(connection_->mutex);
    request.sequence = ++connection_->nextSequence;
    BulkIo sent = platform::writeBulkMessage(connection_->fd, request, clock_, deadline);
    // A connection that broke is a scanner unplugged: the simulator closes it when it goes.
    if (sent == BulkIo::TimedOut) return {BusTransfer::TimedOut, 0};
    if (sent == BulkIo::Broken) return lost();
    for (;;) {
      BulkIo got = platform::readBulkHeader(connection_->fd, answer, clock_, deadline);
      if (got == BulkIo::TimedOut) return {BusTransfer::TimedOut, 0};
      if (got == BulkIo::Broken) return lost();
      const bool awaited = answer.sequence == request.sequence && answer.kind == answerKind && answer.pipe == index_;
      if (awaited && answer.length <= into.size()) {
        got = platform::readBulkPayload(connection_->fd, into.first(answer.length));
      } else {
        got = skipPayload(answer.length);
      }
      if (got == BulkIo::Broken) return lost();
      if (!awaited) continue;
      return {answer.status == BulkStatus::Ok ? BusTransfer::Done : BusTransfer::Failed, 0};
    }
  }

  // Reads past a payload of `length` bytes that nobody takes.
  BulkIo skipPayload(std::size_t length) {
    uint8_t discarded[4096];
    for (std::size_t left = length; left > 0;) {
      const std::size_t piece = std::min(left, sizeof discarded);
      if (platform::readBulkPayload(connection_->fd, {discarded, piece}) != BulkIo::Done) return BulkIo::Broken;
      left -= piece;
    }
    return BulkIo::Done;
  }

  BusTransfer lost() {
    connection_->gone = true;
    return {BusTransfer::Gone, 0};
  }

  std::shared_ptr<SocketConnection> connection_;
  uint8_t index_;
  const platform::DeviceClock& clock_;
};

std::shared_ptr<SocketConnection> connectTo(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return nullptr;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<SocketConnection>(fd);
}

}  // namespace

SocketScannerBus::SocketScannerBus(std::string folder, const platform::DeviceClock& clock)
    : folder_(std::move(folder)), clock_(clock) {}

ScannerBus::Listing SocketScannerBus::listDevices(std::vector<std::string>& paths) {
  paths.clear();
  DIR* dir = ::opendir(folder_.c_str());
  if (dir == nullptr) return Unavailable;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 5 && name.ends_with(".sock")) paths.push_back(folder_ + "/" + name);
    errno = 0;
  }
  bool interrupted = errno != 0;
  ::closedir(dir);
  // Directory order is arbitrary; a stable order keeps device indexes stable.
  std::sort(paths.begin(), paths.end());
  return interrupted ? Interrupted : Listed;
}

std::unique_ptr<BusPipe> SocketScannerBus::openPipe(const std::string& pipeName) {
  uint8_t index;
  std::string path;
  if (pipeName.ends_with(kPipeSuffix0)) {
    index = 0;
    path = pipeName.substr(0, pipeName.size() - std::strlen(kPipeSuffix0));
  } else if (pipeName.ends_with(kPipeSuffix1)) {
    index = 1;
    path = pipeName.substr(0, pipeName.size() - std::strlen(kPipeSuffix1));
  } else {
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  std::shared_ptr<SocketConnection> connection = connections_[path].lock();
  if (!connection || connection->gone) {
    connection = connectTo(path);
    if (!connection) return nullptr;
    connections_[path] = connection;
  }
  return std::make_unique<SocketPipe>(std::move(connection), index, clock_);
}

}  // namespace wx_sdk
