// A TRelayComms in the host role on a loopback port, pumped by the test's main thread while raw
// clients or a client component talk to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_protocol/RelayCommsU.h"
#include "host_protocol/tests/RawPeer.h"
#include "platform/ProcessMessages.h"
#include "platform/WaitRounds.h"

namespace relay_test {

// Pumps the main thread until the condition holds or the wait passes.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::WaitAndProcessMessages(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs work on a thread of its own while the main thread pumps, and returns when it is done.
inline void RunBesidePump(const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  std::thread t([&] {
    work();
    finished = true;
  });
  PumpUntil([&] { return finished.load(); }, std::chrono::seconds(120));
  t.join();
}

struct HostReports {
  std::mutex lock;
  std::vector<std::string> errors, messages;
  void Attach(relay::TRelayComms& host) {
    host.OnErrorMessage = [this](int16_t code, const std::string& m, const std::string& t, const std::string& l) {
      std::lock_guard<std::mutex> g(lock);
      errors.push_back(m + "|" + t + "|" + l + "|" + std::to_string(code));
    };
    host.OnMessage = [this](int16_t, const std::string& m, const std::string& t, const std::string&) {
      std::lock_guard<std::mutex> g(lock);
      messages.push_back(m + "|" + t);
    };
  }
  bool HasError(const std::string& part) {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& e : errors)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }
  bool HasMessage(const std::string& part) {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& e : messages)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }
};

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::EnsureApplication();
    port_ = ClosedPort();
    host_.setHostPort(std::to_string(port_));
    host_.setTimeout(1000);
    host_.setTimeoutResultRetrieval(5000);
    host_.setMessageLevel(2);
    reports_.Attach(host_);
    ASSERT_EQ(host_.ActivateHost(), 0);
  }
  void TearDown() override {
    host_.DeactivateHost();
    EXPECT_EQ(host_.vNumberOfHostTheadsOpen(), 0);
  }

  // Answers every sign-on with the given values.
  void AnswerSignOns(uint32_t level, uint16_t version, uint8_t code) {
    host_.OnHOSTSignOnRequest = [this, level, version, code](const std::string& id, int32_t, int32_t, int32_t, int32_t,
                                                             int32_t, int32_t, int16_t) {
      host_.HOSTSignOnProcessed(id, level, version, code);
    };
  }

  uint16_t port_ = 0;
  HostReports reports_;  // outlives the host, which still reports while it goes
  relay::TRelayComms host_;
};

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
  Bytes joined;
  for (;;) {
    ReadPacket reply = ReadOnePacket(client, timeoutMs);
    if (!reply.ok) return {};
    client.Write(reply.headers);
    joined.insert(joined.end(), reply.chunk.begin(), reply.chunk.end());
    relay::EH eh;
    std::copy(reply.headers.begin() + relay::kNIHSize, reply.headers.end(), eh.begin());
    relay::EHFields fields;
    uint32_t chunkLength = 0;
    std::string text;
    if (relay::ReadEH(eh, &fields, &chunkLength, text) != 0) return {};
    if (fields.LastPackage) return joined;
  }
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

}  // namespace relay_test
