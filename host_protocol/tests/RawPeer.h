// A plain blocking TCP socket on loopback for tests: the scripted peer that writes and reads
// protocol bytes by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/Relaycommfunctions.h"

namespace relay_test {

using Bytes = std::vector<uint8_t>;

class RawPeer {
 public:
  RawPeer() = default;
  explicit RawPeer(int fd) : fd_(fd) {}
  RawPeer(RawPeer&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawPeer& operator=(RawPeer&& other) noexcept {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~RawPeer() { Close(); }

  static RawPeer Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("connect failed");
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return RawPeer(fd);
  }

  int fd() const { return fd_; }

  void Write(const Bytes& bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  // Exactly count bytes, or fewer when the peer closes or the wait passes.
  Bytes Read(size_t count, int timeoutMs = 5000) const {
    Bytes out(count);
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t n = ::recv(fd_, out.data() + done, count - done, 0);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
  }

  // True when the other side has closed (reads end of stream) within the wait.
  bool SeesClose(int timeoutMs = 5000) const {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return false;
      uint8_t b;
      const ssize_t n = ::recv(fd_, &b, 1, 0);
      if (n <= 0) return true;
    }
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A listening socket on an ephemeral loopback port.
class RawListener {
 public:
  RawListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RawListener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  RawPeer Accept(int timeoutMs = 5000) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return RawPeer();
    return RawPeer(::accept(fd_, nullptr, nullptr));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on which nothing listens (bound, then released).
inline uint16_t ClosedPort() {
  RawListener l;
  return l.port();
}

// One packet as a sender writes it.
struct PacketSpec {
  uint8_t station = 0, remote = 0, compression = 0;
  uint8_t type = 0, version = 0;  // version 0: the table's version of the type
  uint32_t hostControlID = 0;
  uint8_t index = 0;
  bool echo = true, first = true, last = true;
  uint8_t applicationType = 10;
  int nihLengthDelta = 0;  // to forge a NIH whose length disagrees with the EH
  bool badCrc = false;
};

inline Bytes Headers(const PacketSpec& s, uint32_t chunkLength) {
  // Written by hand so that a test can forge what WriteNIH would refuse.
  const uint16_t nihLength = static_cast<uint16_t>(chunkLength + 16 + s.nihLengthDelta);
  const relay::NIH nih{s.station, s.remote, s.compression, static_cast<uint8_t>(nihLength),
                       static_cast<uint8_t>(nihLength >> 8)};
  relay::EH eh;
  std::string text;
  relay::WriteEH(&eh, s.type, s.version ? s.version : relay::GetMessageVersion(s.type), chunkLength, s.hostControlID,
                 s.index, s.echo, s.first, s.last, s.applicationType, text);
  Bytes out(nih.begin(), nih.end());
  out.insert(out.end(), eh.begin(), eh.end());
  return out;
}

inline Bytes Packet(const PacketSpec& s, const Bytes& chunk) {
  Bytes out = Headers(s, static_cast<uint32_t>(chunk.size()));
  out.insert(out.end(), chunk.begin(), chunk.end());
  uint8_t high = 0, low = 0;
  relay::Crc16Update(chunk.data(), chunk.size(), high, low);
  if (s.badCrc) low ^= 1;
  out.push_back(high);
  out.push_back(low);
  return out;
}

// Reads one packet a sender wrote (headers, chunk, CRC); empty on a short read.
struct ReadPacket {
  Bytes headers, chunk;
  bool ok = false;
};

inline ReadPacket ReadOnePacket(const RawPeer& peer, int timeoutMs = 5000) {
  ReadPacket p;
  p.headers = peer.Read(19, timeoutMs);
  if (p.headers.size() != 19) return p;
  const size_t length = static_cast<size_t>(p.headers[7] | p.headers[8] << 8) - 14;
  Bytes rest = peer.Read(length + 2, timeoutMs);
  if (rest.size() != length + 2) return p;
  p.chunk.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
  p.ok = true;
  return p;
}

}  // namespace relay_test
