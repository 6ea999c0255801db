// The two sides of a packet-layer test connection: a plain socket, and our TWSocket with the
// waits of the client.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "host_protocol/PacketLayer.h"
#include "host_protocol/SocketChannel.h"
#include "platform/TWSocket.h"
#include "testing/RawSockets.h"

namespace qvtesting {

// The packet layer over a plain socket, for the scripted peer's own use of the layer.
class PosixPacketSocket : public relay::PacketSocket {
 public:
  PosixPacketSocket(int fd, bool owned) : fd_(fd), owned_(owned) {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~PosixPacketSocket() override {
    if (owned_) ::close(fd_);
  }
  int SendBytes(const uint8_t* data, int count) override {
    int done = 0;
    while (done < count) {
      const ssize_t n = ::send(fd_, data + done, static_cast<size_t>(count - done), MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<int>(n);
    }
    return done;
  }
  int ReceiveBytes(uint8_t* data, int count) override {
    const ssize_t n = ::recv(fd_, data, static_cast<size_t>(count), 0);
    return n < 0 ? 0 : static_cast<int>(n);
  }
  int BytesWaiting() override {
    int n = 0;
    ::ioctl(fd_, FIONREAD, &n);
    return n;
  }
  bool Connected() override { return !closed_; }
  bool WaitForData(int count, uint32_t rounds) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10 * rounds);
    while (BytesWaiting() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || closed_) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) > 0 && BytesWaiting() == 0) {
        closed_ = true;  // readable with nothing to read: the peer has closed
        return false;
      }
      if (BytesWaiting() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  int fd_;
  bool owned_;
  bool closed_ = false;
};

inline std::unique_ptr<relay::PacketSocket> MakePacketTestSocket(int fd) {
  return std::make_unique<PosixPacketSocket>(fd, false);
}

// Our side proper: the accepted connection taken over by a TWSocket, with the client's waits
// that pump this thread's messages.
class TWSocketTestChannel : public relay::PacketSocket {
 public:
  explicit TWSocketTestChannel(platform::TSocket handle) : channel_(socket_, relay::WaitStyle::PumpMessages) {
    socket_.Dup(handle);
  }
  int SendBytes(const uint8_t* data, int count) override { return channel_.SendBytes(data, count); }
  int ReceiveBytes(uint8_t* data, int count) override { return channel_.ReceiveBytes(data, count); }
  int BytesWaiting() override { return channel_.BytesWaiting(); }
  bool Connected() override { return channel_.Connected(); }
  bool WaitForData(int count, uint32_t rounds) override { return channel_.WaitForData(count, rounds); }

 private:
  platform::TWSocket socket_;
  relay::SocketChannel channel_;
};

inline std::unique_ptr<relay::PacketSocket> MakePacketTestSocket(const RawListener& listener) {
  RawPeer accepted = listener.Accept();
  return std::make_unique<TWSocketTestChannel>(::dup(accepted.fd()));
}

}  // namespace qvtesting
