// The host protocol spoken by hand over a raw loopback socket: packets as a sender writes
// them, a raw client that sends one request and reads its reply, and a scripted host.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/Relaycommfunctions.h"
#include "testing/RawSockets.h"

namespace qvtesting {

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
  Bytes out(nih.size() + eh.size());
  std::copy(eh.begin(), eh.end(), std::copy(nih.begin(), nih.end(), out.begin()));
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

// The 26-byte sign-on request.
inline Bytes SignOnRequest(uint32_t user, uint32_t enrollDate = 99999999, uint16_t version = 1) {
  Bytes r(26, 0);
  const auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0, user);
  put32(4, 7);
  put32(8, 8);
  put32(12, 9);
  put32(16, enrollDate);
  put32(20, 123456);
  r[24] = static_cast<uint8_t>(version);
  r[25] = static_cast<uint8_t>(version >> 8);
  return r;
}

// Reads a message's packets up to the last one, echoing each, as its receiver does. Returns the
// chunks joined, or nothing when no whole message came.
inline std::optional<Bytes> ReceiveEchoing(const RawPeer& peer, int timeoutMs = 5000) {
  Bytes joined;
  for (;;) {
    ReadPacket packet = ReadOnePacket(peer, timeoutMs);
    if (!packet.ok) return std::nullopt;
    peer.Write(packet.headers);
    joined.insert(joined.end(), packet.chunk.begin(), packet.chunk.end());
    relay::EH eh;
    std::copy(packet.headers.begin() + relay::kNIHSize, packet.headers.end(), eh.begin());
    relay::EHFields fields;
    uint32_t chunkLength = 0;
    std::string text;
    if (relay::ReadEH(eh, &fields, &chunkLength, text) != 0) return std::nullopt;
    if (fields.LastPackage) return joined;
  }
}

// A raw client: sends one single-packet request, takes its echo, reads the reply's packets up to
// the last one, echoing each. Returns the reply's chunks joined (empty when no whole reply came).
// Version 0 sends the table's.
inline Bytes RawRequest(uint16_t port, uint8_t type, const Bytes& body, int timeoutMs = 8000, uint8_t version = 0) {
  RawPeer client = RawPeer::Connect(port);
  PacketSpec spec;
  spec.type = type;
  spec.version = version;
  client.Write(Packet(spec, body));
  if (client.Read(19, timeoutMs).size() != 19) return {};
  return ReceiveEchoing(client, timeoutMs).value_or(Bytes{});
}

// A scripted host on a thread: accepts one connection and runs the script on it.
class ScriptedHost {
 public:
  explicit ScriptedHost(std::function<void(RawPeer&)> script)
      : thread_([this, script] {
          RawPeer peer = listener_.Accept(10000);
          if (peer.fd() >= 0) script(peer);
        }) {}
  ~ScriptedHost() { thread_.join(); }
  uint16_t port() const { return listener_.port(); }

  // Takes a single-packet request and echoes it, answers with the reply chunk under the given
  // message type, takes the client's echo and waits for the close. Returns the request's chunk.
  static Bytes AnswerWith(RawPeer& peer, const Bytes& reply, uint8_t replyType = 0) {
    ReadPacket request = ReadOnePacket(peer);
    if (!request.ok) return {};
    peer.Write(request.headers);
    PacketSpec spec;
    spec.type = replyType;
    peer.Write(Packet(spec, reply));
    peer.Read(19);
    peer.SeesClose(3000);
    return request.chunk;
  }

 private:
  RawListener listener_;
  std::thread thread_;
};

}  // namespace qvtesting
