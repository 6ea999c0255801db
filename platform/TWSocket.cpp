#include "platform/TWSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/ProcessMessages.h"

namespace platform {

namespace {

// Above this many unread bytes the socket stops taking data from the system, so a peer that
// floods us meets TCP's own flow control instead of our memory.
constexpr size_t kReceiveBufferLimit = size_t{1} << 20;
constexpr size_t kReadChunk = 64 * 1024;

bool ParsePort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

bool ResolveIPv4(const std::string& addr, const std::string& portText, sockaddr_in& out) {
  uint16_t port = 0;
  if (addr.empty() || !ParsePort(portText, port)) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(addr.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  std::memcpy(&out, found->ai_addr, sizeof out);
  ::freeaddrinfo(found);
  out.sin_port = htons(port);
  return true;
}

int PendingSocketError(TSocket handle) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

TWSocket::TWSocket() : alive_(std::make_shared<bool>(true)) {}

TWSocket::~TWSocket() {
  *alive_ = false;
  if (handle_ != kInvalidSocket) ReleaseHandle();
}

// --- opening ---

bool TWSocket::Connect() {
  if (handle_ != kInvalidSocket || state_ != wsClosed) return Fail(EISCONN);
  if (Proto != "tcp") return Fail(EPROTONOSUPPORT);
  sockaddr_in address{};
  if (!ResolveIPv4(Addr, Port, address)) return Fail(EADDRNOTAVAIL);
  if (!OpenHandle()) return false;
  ChangeState(wsConnecting);
  if (state_ != wsConnecting) return false;
  if (::connect(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    FailOpen(errno);
    return false;
  }
  // The outcome, success or refusal, is reported by the write notifier.
  writeNotifier_->setEnabled(true);
  return true;
}

bool TWSocket::Listen() {
  if (handle_ != kInvalidSocket || state_ != wsClosed) return Fail(EISCONN);
  if (Proto != "tcp") return Fail(EPROTONOSUPPORT);
  sockaddr_in address{};
  if (!ResolveIPv4(Addr, Port, address)) return Fail(EADDRNOTAVAIL);
  if (!OpenHandle()) return false;
  if (ReuseAddr) {
    const int on = 1;
    ::setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  if (::bind(handle_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    FailOpen(errno);
    return false;
  }
  ChangeState(wsBound);
  if (state_ != wsBound) return false;
  if (::listen(handle_, ListenBacklog) != 0) {
    FailOpen(errno);
    return false;
  }
  readNotifier_->setEnabled(true);
  ChangeState(wsListening);
  return state_ == wsListening;
}

TSocket TWSocket::Accept() {
  if (state_ != wsListening) {
    Fail(EINVAL);
    return kInvalidSocket;
  }
  const TSocket accepted = ::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC);
  const int error = errno;
  readNotifier_->setEnabled(true);
  if (accepted < 0) {
    lastError_ = error;
    if (error != EAGAIN && error != EWOULDBLOCK) Fail(error);
    return kInvalidSocket;
  }
  return accepted;
}

bool TWSocket::Dup(TSocket handle) {
  if (handle < 0) return Fail(EBADF);
  if (handle_ != kInvalidSocket || state_ != wsClosed) return Fail(EISCONN);
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(errno);
  handle_ = handle;
  receivedPos_ = receivedEnd_ = 0;
  PrepareNotifiers();
  ApplyConnectedOptions();
  readNotifier_->setEnabled(true);
  ChangeState(wsConnected);
  return state_ == wsConnected;
}

bool TWSocket::Fail(int error) {
  lastError_ = error;
  if (OnError) {
    const TNotifyEvent handler = OnError;
    handler(this);
  }
  return false;
}

bool TWSocket::OpenHandle() {
  const TSocket handle = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle < 0) return Fail(errno);
  handle_ = handle;
  receivedPos_ = receivedEnd_ = 0;
  PrepareNotifiers();
  ChangeState(wsOpened);
  return handle_ != kInvalidSocket;
}

void TWSocket::FailOpen(int error) {
  ReleaseHandle();
  ChangeState(wsClosed);
  Fail(error);
}

void TWSocket::PrepareNotifiers() {
  EnsureEventLoop();
  // Notifiers belong to the thread that made them; a socket reopened on another thread (whose
  // first thread has ended) gets new ones.
  if (readNotifier_ && readNotifier_->thread() != QThread::currentThread()) {
    readNotifier_.reset();
    writeNotifier_.reset();
  }
  if (!readNotifier_) {
    reannouncing_ = false;  // a job posted to old notifiers went with them
    readNotifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Read);
    QObject::connect(readNotifier_.get(), &QSocketNotifier::activated, [this] { ReadReady(); });
    writeNotifier_ = std::make_unique<QSocketNotifier>(QSocketNotifier::Write);
    QObject::connect(writeNotifier_.get(), &QSocketNotifier::activated, [this] { WriteReady(); });
  }
  // setSocket leaves the notifier disabled until the state calls for it.
  readNotifier_->setSocket(handle_);
  writeNotifier_->setSocket(handle_);
}

void TWSocket::ApplyConnectedOptions() {
  // The protocol writes small headers and then waits for the peer's echo: without NODELAY a
  // header would wait for the peer's delayed acknowledgement.
  const int on = 1;
  ::setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (LingerOnOff != wsLingerNoSet) {
    linger option{};
    option.l_onoff = LingerOnOff == wsLingerOn ? 1 : 0;
    option.l_linger = LingerTimeout;
    ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  char text[INET_ADDRSTRLEN] = {};
  if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
      ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) != nullptr) {
    peerAddr_ = text;
  }
}

void TWSocket::ChangeState(TSocketState newState) {
  const TSocketState oldState = state_;
  state_ = newState;
  if (oldState != newState && OnChangeState) {
    const TChangeStateEvent handler = OnChangeState;
    handler(this, oldState, newState);
  }
}

// Calls a copy, so that a handler may rebind its own event. False when the handler destroyed
// the socket after all.
bool TWSocket::Raise(const TSessionEvent& event, int errCode) {
  if (!event) return true;
  const std::shared_ptr<bool> alive = alive_;
  const TSessionEvent handler = event;
  handler(this, errCode);
  return *alive;
}

// --- the pump's side ---

void TWSocket::ReadReady() {
  if (state_ == wsListening) {
    // Like the system's accept notice: raised again once Accept has been called.
    readNotifier_->setEnabled(false);
    Raise(OnSessionAvailable, 0);
    return;
  }
  if (handle_ == kInvalidSocket) return;
  AnnounceData(FillReceiveBuffer() > 0);
}

void TWSocket::AnnounceData(bool fresh) {
  fresh = fresh || unannounced_;
  unannounced_ = false;
  if (fresh && Buffered() > 0) {
    const size_t before = Buffered();
    if (!Raise(OnDataAvailable, 0)) return;
    // As with the system's read notice, a handler that took some of the bytes hears of the
    // rest at the next pump, after the other events waiting there.
    if (Buffered() > 0 && Buffered() < before && handle_ != kInvalidSocket && !reannouncing_) {
      reannouncing_ = true;
      QMetaObject::invokeMethod(
          readNotifier_.get(),
          [this] {
            reannouncing_ = false;
            if (handle_ != kInvalidSocket && (state_ == wsConnected || peerClosed_)) AnnounceData(true);
          },
          Qt::QueuedConnection);
    }
  }
  // The close follows the last announcement of the bytes that came before it.
  if (peerClosed_ && handle_ != kInvalidSocket && !reannouncing_) FinishPeerClose();
}

void TWSocket::WriteReady() {
  if (state_ == wsConnecting) {
    CompleteConnect();
    return;
  }
  if (state_ != wsConnected || !SendBuffered()) {
    // A broken connection is finished by the read notifier, which also takes what arrived.
    writeNotifier_->setEnabled(false);
    return;
  }
  if (Unsent() == 0) writeNotifier_->setEnabled(false);
}

void TWSocket::CompleteConnect() {
  writeNotifier_->setEnabled(false);
  const int error = PendingSocketError(handle_);
  if (error != 0) {
    lastError_ = error;
    if (!Raise(OnSessionConnected, error)) return;
    if (state_ != wsConnecting) return;  // the handler closed it
    ReleaseHandle();
    ChangeState(wsClosed);
    if (state_ == wsClosed) Raise(OnSessionClosed, error);
    return;
  }
  ApplyConnectedOptions();
  readNotifier_->setEnabled(true);
  ChangeState(wsConnected);
  if (state_ == wsConnected) Raise(OnSessionConnected, 0);
}

// --- reception ---

size_t TWSocket::FillReceiveBuffer() {
  size_t taken = 0;
  while (handle_ != kInvalidSocket && Buffered() < kReceiveBufferLimit) {
    MakeRoomToReceive();
    const size_t room = received_.size() - receivedEnd_;
    const ssize_t n = ::recv(handle_, received_.data() + receivedEnd_, room, 0);
    if (n > 0) {
      receivedEnd_ += static_cast<size_t>(n);
      taken += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < room) break;  // the system has nothing more now
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (!peerClosed_) NoticePeerClose(n == 0 ? 0 : errno);
    break;
  }
  if (Buffered() >= kReceiveBufferLimit && readNotifier_) readNotifier_->setEnabled(false);
  return taken;
}

// The unread bytes move to the front of the storage, which grows only when a chunk would not
// fit behind them, so asking the system for more costs no clearing of memory.
void TWSocket::MakeRoomToReceive() {
  if (receivedPos_ == receivedEnd_) receivedPos_ = receivedEnd_ = 0;
  if (received_.size() - receivedEnd_ >= kReadChunk) return;
  if (receivedPos_ > 0) {
    std::memmove(received_.data(), received_.data() + receivedPos_, Buffered());
    receivedEnd_ -= receivedPos_;
    receivedPos_ = 0;
  }
  if (received_.size() - receivedEnd_ < kReadChunk) received_.resize(receivedEnd_ + kReadChunk);
}

void TWSocket::TakeArrivedOutsidePump() {
  if (handle_ != kInvalidSocket && FillReceiveBuffer() > 0) unannounced_ = true;
}

int TWSocket::Receive(void* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  if (Buffered() < static_cast<size_t>(size)) TakeArrivedOutsidePump();
  const size_t count = std::min(Buffered(), static_cast<size_t>(size));
  std::memcpy(buffer, received_.data() + receivedPos_, count);
  receivedPos_ += count;
  if (Buffered() == 0) unannounced_ = false;
  // Reading below the limit lets the notifier take data (or the peer's close) again.
  if (handle_ != kInvalidSocket && (state_ == wsConnected || peerClosed_) && Buffered() < kReceiveBufferLimit) {
    readNotifier_->setEnabled(true);
  }
  return static_cast<int>(count);
}

int TWSocket::RcvdCount() {
  TakeArrivedOutsidePump();
  return static_cast<int>(Buffered());
}

void TWSocket::SleepUntilReadable(std::chrono::milliseconds ceiling) {
  if (ceiling.count() <= 0) return;
  if (handle_ == kInvalidSocket || state_ != wsConnected || Buffered() >= kReceiveBufferLimit) {
    std::this_thread::sleep_for(ceiling);
    return;
  }
  // Level-triggered: bytes that arrived after the caller's last look wake this at once.
  pollfd watch{handle_, POLLIN, 0};
  if (::poll(&watch, 1, static_cast<int>(ceiling.count())) > 0) TakeArrivedOutsidePump();
}

void TWSocket::NoticePeerClose(int error) {
  peerClosed_ = true;
  peerCloseError_ = error;
  if (error != 0) lastError_ = error;
  state_ = wsClosed;  // visible at once; the events follow in FinishPeerClose
}

void TWSocket::FinishPeerClose() {
  const int error = peerCloseError_;
  ReleaseHandle();
  const std::shared_ptr<bool> alive = alive_;
  if (OnChangeState) {
    const TChangeStateEvent handler = OnChangeState;
    handler(this, wsConnected, wsClosed);
    if (!*alive) return;
  }
  Raise(OnSessionClosed, error);
}

// --- sending ---

int TWSocket::Send(const void* data, int size) {
  if (size < 0 || (size > 0 && data == nullptr)) {
    Fail(EINVAL);
    return -1;
  }
  if (state_ != wsConnected || handle_ == kInvalidSocket) {
    Fail(ENOTCONN);
    return -1;
  }
  const char* bytes = static_cast<const char*>(data);
  size_t sent = 0;
  if (Unsent() == 0) {  // nothing queued: hand the bytes over directly, keeping their order
    const long n = SendNow(bytes, static_cast<size_t>(size));
    if (n < 0) {
      Fail(lastError_);
      return -1;
    }
    sent = static_cast<size_t>(n);
  }
  if (sent < static_cast<size_t>(size)) {
    unsent_.insert(unsent_.end(), bytes + sent, bytes + size);
    writeNotifier_->setEnabled(true);
  }
  return size;
}

// Hands bytes to the system until it takes no more; how many it took, or -1 when the
// connection broke (noticed as the peer's close).
long TWSocket::SendNow(const char* bytes, size_t count) {
  size_t taken = 0;
  while (taken < count) {
    const ssize_t n = ::send(handle_, bytes + taken, count - taken, MSG_NOSIGNAL);
    if (n > 0) {
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    const int error = n < 0 ? errno : EPIPE;
    unsent_.clear();
    unsentPos_ = 0;
    if (!peerClosed_) NoticePeerClose(error);
    lastError_ = error;
    return -1;
  }
  return static_cast<long>(taken);
}

bool TWSocket::SendBuffered() {
  const long n = SendNow(unsent_.data() + unsentPos_, Unsent());
  if (n < 0) return false;
  unsentPos_ += static_cast<size_t>(n);
  if (unsentPos_ == unsent_.size()) {
    unsent_.clear();
    unsentPos_ = 0;
  }
  return true;
}

// --- closing ---

void TWSocket::FlushBeforeClose() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(FlushTimeout);
  while (SendBuffered() && Unsent() > 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch{handle_, POLLOUT, 0};
    if (::poll(&watch, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
  }
}

void TWSocket::Close() {
  receivedPos_ = receivedEnd_ = 0;
  unannounced_ = false;
  if (handle_ == kInvalidSocket) return;
  const TSocketState oldState = peerClosed_ ? wsConnected : state_;
  const int error = peerClosed_ ? peerCloseError_ : 0;
  if (state_ == wsConnected) FlushBeforeClose();
  ReleaseHandle();
  const bool wasSession = oldState == wsConnecting || oldState == wsConnected;
  const std::shared_ptr<bool> alive = alive_;
  state_ = wsClosed;
  if (OnChangeState) {
    const TChangeStateEvent handler = OnChangeState;
    handler(this, oldState, wsClosed);
    if (!*alive) return;
  }
  if (wasSession) Raise(OnSessionClosed, error);
}

void TWSocket::ReleaseHandle() {
  if (readNotifier_) readNotifier_->setEnabled(false);
  if (writeNotifier_) writeNotifier_->setEnabled(false);
  ::close(handle_);
  handle_ = kInvalidSocket;
  peerClosed_ = false;
  unsent_.clear();
  unsentPos_ = 0;
}

std::string TWSocket::GetXPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (handle_ == kInvalidSocket || ::getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return "";
  }
  return std::to_string(ntohs(local.sin_port));
}

}  // namespace platform
