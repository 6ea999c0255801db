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
#include "platform/ProcessMessages.h"
#include "platform/WaitRounds.h"
#include "testing/PumpUntil.h"
#include "testing/RelayPeer.h"

namespace relay_test {

using namespace qvtesting;

// The time-out of the waits a case does not mean to run out (the connection, echoes, the next
// packet): on a loaded machine a second can pass before a peer gets its turn. Its third bounds
// the connection.
constexpr int kUnhurriedTimeoutMs = 30000;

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

}  // namespace relay_test
