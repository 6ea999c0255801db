// Offline packages transmitted to the test host and their match results requested: the host's
// reference, the rewritten header, the timing row, the refused packages and the result mapping.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host_protocol/HostRequest.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/Relaycommfunctions.h"
#include "host_protocol/WireBytes.h"
#include "integration/tests/ExchangeFixture.h"
#include "platform/DeviceClock.h"
#include "testing/RelayPeer.h"

namespace qvi_test {
namespace {

using Bytes = std::vector<uint8_t>;

int32_t Transmit(Bytes& package, uint32_t requestReference = 4711, uint32_t integratorKey = 99) {
  return QVTransmitOfflineDataPackage(requestReference, integratorKey, package.data(),
                                      static_cast<uint32_t>(package.size()));
}

int TimingRows() {
  const std::string logs = AllLogText();
  int rows = 0;
  for (std::size_t at = logs.find("QVTransmitOfflineDataPackage,"); at != std::string::npos;
       at = logs.find("QVTransmitOfflineDataPackage,", at + 1))
    ++rows;
  return rows;
}

TEST_F(HostExchanges, TransmissionReturnsTheHostsReference) {
  Bytes package = OfflinePackage("RESULT-1");
  const int rowsBefore = TimingRows();
  const int32_t reference = Transmit(package);
  ASSERT_GT(reference, 880000);
  EXPECT_EQ(Last(), std::make_pair(reference, std::string("Success / No Error")));
  EXPECT_TRUE(TestHost().Process().WaitFor("offline package of RESULT-1 from OPERATOR01 with 2 fingers, reference " +
                                           std::to_string(reference)));
  // The caller's buffer keeps the header the transmission wrote.
  EXPECT_EQ(U32At(package, 1), 4711u);
  EXPECT_EQ(U32At(package, 9), 20100u);
  EXPECT_EQ(U32At(package, 13), 99u);
  EXPECT_EQ(QVValidateOfflineDataPackage(package.data(), static_cast<int32_t>(package.size())), 0)
      << "the package the host took under another integrator key than its own validates";
  EXPECT_EQ(TimingRows(), rowsBefore + 1);
  EXPECT_NE(AllLogText().find("," + std::to_string(reference) + "\r\n"), std::string::npos) << AllLogText();

  // Sent again, it carries those values and gets a reference of its own.
  const int32_t second = Transmit(package, 4711, 99);
  EXPECT_GT(second, reference);
  EXPECT_EQ(QVRequestResult(1, "RESULT-1", static_cast<uint32_t>(second)), 2);
}

TEST_F(HostExchanges, RefusedPackagesMakeNoConnection) {
  Bytes qrmOnly = OfflinePackage("RESULT-2", "[QRM_ONLY][V0]");
  Bytes rebuilt = OfflinePackage("RESULT-2", "[V0][C0]", Bytes{1});
  const int rowsBefore = TimingRows();
  EXPECT_EQ(Transmit(qrmOnly), -61001);
  EXPECT_EQ(Last(), std::make_pair(-61001, std::string("This package is a QRM ONLY package an cannot be submitted as "
                                                       "a CRIM search.")));
  EXPECT_EQ(Transmit(rebuilt), -61002);
  EXPECT_EQ(Last(), std::make_pair(-61002, std::string("This package is a rebuilt package and can be submitted with a "
                                                       "virtual user.")));
  EXPECT_EQ(QVTransmitOfflineDataPackage(1, 2, nullptr, 100), -61001);
  EXPECT_EQ(Last(), std::make_pair(-61001, std::string("Data package parameter empty or NULL")));
  EXPECT_EQ(TimingRows(), rowsBefore) << "no row for a refused package";
  EXPECT_EQ(TestHost().Process().Count("offline package of RESULT-2"), 0);

  // A truncated package reaches the transmission, which refuses it with the reader's code.
  Bytes truncated = OfflinePackage("RESULT-2");
  truncated.resize(truncated.size() - 10);
  const int32_t code = Transmit(truncated);
  EXPECT_LT(code, 0);
  EXPECT_EQ(Last().first, code);
  EXPECT_EQ(Last().second.rfind("Transmit of offline package failed: ", 0), 0u) << Last().second;
  EXPECT_EQ(TimingRows(), rowsBefore + 1);
  EXPECT_EQ(U32At(truncated, 9), 0u) << "a refused package keeps its header";
}

// A length the buffer cannot have is refused as the validation refuses it, and nothing of the
// buffer is read or written.
TEST_F(HostExchanges, ALengthThatNoPackageHasIsRefusedAsTheValidationRefusesIt) {
  const Bytes original = OfflinePackage("RESULT-4");
  for (const uint32_t length : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(length);
    Bytes package = original;
    const int32_t validation = QVValidateOfflineDataPackage(package.data(), static_cast<int32_t>(length));
    ASSERT_LT(validation, 0);
    EXPECT_EQ(QVTransmitOfflineDataPackage(4711, 99, package.data(), length), validation);
    EXPECT_EQ(Last().first, validation);
    EXPECT_EQ(Last().second.rfind("Transmit of offline package failed: ", 0), 0u) << Last().second;
    EXPECT_EQ(package, original);
  }
  EXPECT_EQ(TestHost().Process().Count("offline package of RESULT-4"), 0);
}

// The caller's length may run beyond the package, also far beyond its buffer: the host gets the
// package as its header gives it, and of the caller's buffer only the three header fields are
// written, so what the caller wrote meanwhile (here the host, while the call awaits its reply)
// stays.
TEST_F(InterfaceFixture, OnlyThePackageGoesUpWhateverLengthTheCallerGives) {
  CreateAgainst(qvtesting::UnusedLoopbackPort());
  const Bytes original = OfflinePackage("LENGTH-1");
  constexpr std::size_t kTrailing = 65536;
  const struct {
    const char* name;
    uint32_t length;
  } cases[] = {
      {"the package's length", static_cast<uint32_t>(original.size())},
      {"4,096 bytes more", static_cast<uint32_t>(original.size() + 4096)},
      {"65,536 bytes more", static_cast<uint32_t>(original.size() + kTrailing)},
      {"0x10000000", 0x10000000u},
      {"0x7FFFFFFF", 0x7FFFFFFFu},
  };
  uint32_t reference = 880100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buffer = original;
    buffer.insert(buffer.end(), kTrailing, 0xEE);
    const std::size_t lastOfThePackage = original.size() - 1;
    const std::size_t inTheTrail = original.size() + 100;
    Bytes request;
    ++reference;
    {
      qvtesting::ScriptedHost host([&](qvtesting::RawPeer& peer) {
        std::optional<Bytes> received = qvtesting::ReceiveEchoing(peer);
        if (!received) return;
        request = std::move(*received);
        buffer[lastOfThePackage] ^= 0xFF;
        buffer[inTheTrail] = 0x5A;
        Bytes reply(9, 0);
        relay::WireWriter(reply).U32(1, reference);
        qvtesting::PacketSpec spec;
        spec.type = 50;
        peer.Write(qvtesting::Packet(spec, reply));
        peer.Read(19);
        peer.SeesClose(3000);
      });
      ASSERT_EQ(QVSetConnectionDetails("127.0.0.1", std::to_string(host.port()).c_str()), 0);
      EXPECT_EQ(QVTransmitOfflineDataPackage(4711, 99, buffer.data(), c.length), static_cast<int32_t>(reference))
          << Last().second;
    }
    ASSERT_EQ(request.size(), relay::Host_Request::Size + original.size());
    EXPECT_EQ(relay::WireReader(request).U32(relay::Host_Request::OffsetDataSize), original.size());
    Bytes expected = original;
    relay::WireWriter(expected).U32(1, 4711);
    relay::WireWriter(expected).U32(9, 20100);
    relay::WireWriter(expected).U32(13, 99);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), request.begin() + relay::Host_Request::Size));
    // The header fields written, the rest as the caller left it.
    expected[lastOfThePackage] ^= 0xFF;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_EQ(buffer[inTheTrail], 0x5A);
    EXPECT_EQ(std::count(buffer.begin() + static_cast<std::ptrdiff_t>(original.size()), buffer.end(), 0xEE),
              static_cast<std::ptrdiff_t>(kTrailing - 1));
  }
}

TEST_F(HostExchanges, TheMatchResultMapsTheHostsResultType) {
  const struct {
    int type;
    int32_t result;
  } table[] = {{1, 2}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, -60604}, {7, -60604}, {8, 4}, {9, 5}, {10, 6}, {90, -60604}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.type);
    const std::string applicant = "RESULT-" + std::to_string(row.type);
    Bytes package = OfflinePackage(applicant);
    const int32_t reference = Transmit(package);
    ASSERT_GT(reference, 0);
    EXPECT_EQ(QVRequestResult(0, applicant.c_str(), static_cast<uint32_t>(reference)), row.result);
    EXPECT_EQ(Last().second, row.result < 0 ? "Result request:  Invalid result type received" : "Success / No Error");
    EXPECT_EQ(qvi::DM->ResultCode, row.result < 0 ? 99 : row.result);
  }
  // A reference the host never gave: the plain negation of its reply code.
  EXPECT_EQ(QVRequestResult(0, "RESULT-1", 12345), -57);
  EXPECT_EQ(Last().second, "Result request:  " + relay::GetReplyCodeMessage(57));
}

TEST_F(HostExchanges, TheResultRequestChecksItsArguments) {
  EXPECT_EQ(QVRequestResult(0, nullptr, 5), -60601);
  EXPECT_EQ(Last().second, "Identifier pointer NULL");
  EXPECT_EQ(QVRequestResult(0, "ABC", 5), -60602);
  EXPECT_EQ(Last().second, "Identifier should be at least 4 digits");
  EXPECT_EQ(QVRequestResult(0, "RESULT-1", 0), -60603);
  EXPECT_EQ(Last().second, "Host identifier should have a value");
  EXPECT_EQ(qvi::DM->ResultCode, 99);
}

// The replies the test host never gives.
class RefusingHost : public OwnHost {
 protected:
  void SetUp() override {
    host_.OnHOSTCivilMatchImageOfflineRequest = [this](const std::string& id,
                                                       const relay::TRequestCivilMatchImageOffline&) {
      host_.HOSTCivilMatchRequestProcessed(id, 0, 0, relay::RD_AWAITING_USER_CLEARANCE);
    };
    host_.OnHOSTCivilMatchResultRequestUsingApplicantID = [this](const std::string& id, const std::string& applicant,
                                                                 int32_t) {
      host_.HOSTCivilMatchResultRequestProcessed(
          id, applicant == "WAITING1" ? relay::RD_NO_RESULT_READY : relay::RD_AWAITING_USER_CLEARANCE, 0, "", "", "", 1,
          1);
    };
    Start();
  }
};

TEST_F(RefusingHost, ReplyCodesBecomeTheExportsCodes) {
  Bytes package = OfflinePackage("RESULT-1");
  EXPECT_EQ(Transmit(package), -10005);
  EXPECT_EQ(Last(), std::make_pair(-10005, relay::GetReplyCodeMessage(5)));
  EXPECT_EQ(QVRequestResult(0, "WAITING1", 77), 0) << "no result ready yet";
  EXPECT_EQ(Last(), std::make_pair(0, std::string("Success / No Error")));
  EXPECT_EQ(QVRequestResult(0, "CLEARING", 77), -5);
  EXPECT_EQ(Last(), std::make_pair(-5, std::string("Result request:  Awaiting user clearance")));
}

TEST_F(InterfaceFixture, NoHostGivesTheConnectionCode) {
  CreateAgainst(qvtesting::UnusedLoopbackPort());
  EXPECT_LT(QVRequestResult(0, "RESULT-1", 77), 0);
  EXPECT_EQ(Last().second, "Failed to connect to the server");
  Bytes package = OfflinePackage("RESULT-1");
  EXPECT_LT(Transmit(package), 0);
  EXPECT_EQ(Last().second.rfind("Transmit of offline package failed: ", 0), 0u);
  EXPECT_EQ(U32At(package, 9), 20100u) << "the header was written before the connection failed";
}

// Hosts that take the request and then go quiet, on a loopback port each. The component's waits
// count on a clock that the host moves on once it has gone quiet; the settings give a
// "Communication timeout" of 1 s.
class QuietHost : public InterfaceFixture {
 protected:
  void SetUp() override {
    CreateAgainst(qvtesting::UnusedLoopbackPort());
    qvi::DM->RelayComm.setClock(clock_);
  }

  platform::ManualDeviceClock clock_;  // outlives the interface
};

// The echoes and confirmations are awaited for the "Communication timeout"; the host's reply for
// the fixed result time-out of five minutes, whatever that setting says, as no form with a Cancel
// is shown during these calls. Either way the call then ends with the component's code, the
// connection closed.
TEST_F(QuietHost, EchoesAwaitTheCommunicationTimeOutAndTheReplyTheResultTimeOut) {
  ASSERT_EQ(qvi::DM->RelayComm.vTimeout(), 1000);
  ASSERT_EQ(qvi::DM->RelayComm.vTimeoutResultRetrieval(), 300000);
  Bytes package = OfflinePackage("QUIET-1");
  const struct {
    const char* name;
    bool echoes;  // every packet of the request, then nothing
    std::function<int32_t()> call;
    int32_t code;
    std::string text;
    int64_t boundMs;
  } cases[] = {
      {"transmission, never echoed", false, [&] { return Transmit(package); }, relay::RC_ECHO_NIH_MISSING,
       "Transmit of offline package failed: Failed to send request", 1000},
      {"transmission, never answered", true, [&] { return Transmit(package); }, relay::RC_RECEIVE_NIH_FAILED,
       "Transmit of offline package failed: Failed to receive reply", 300000},
      {"result request, never answered", true, [] { return QVRequestResult(0, "QUIET-1", 77); },
       relay::RC_RECEIVE_NIH_FAILED, "Result request:  Failed to receive reply", 300000},
      {"result request on the progress form, never answered", true, [] { return QVRequestResult(1, "QUIET-1", 77); },
       relay::RC_RECEIVE_NIH_FAILED, "Result request:  Failed to receive reply", 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t waitedMs = -1;
    bool closed = false;
    {
      qvtesting::ScriptedHost quiet([&](qvtesting::RawPeer& peer) {
        if (c.echoes ? !qvtesting::ReceiveEchoing(peer) : !qvtesting::ReadOnePacket(peer).ok) return;
        const int64_t quietFrom = clock_.counter();
        // Moved on in hundredths of the bound, a step a real millisecond at most, until the client
        // closes: a client slow to see the move overshoots only a little. At a hundred times the
        // bound (for the echoes far short of the result time-out) the host leaves.
        const int64_t stepMs = c.boundMs / 100;
        for (int steps = 0; steps < 10000 && !(closed = peer.SeesClose(1)); ++steps) clock_.advanceMs(stepMs);
        waitedMs = clock_.ticksToMs(clock_.counter() - quietFrom);
      });
      ASSERT_EQ(QVSetConnectionDetails("127.0.0.1", std::to_string(quiet.port()).c_str()), 0);
      EXPECT_EQ(c.call(), c.code);
    }
    EXPECT_EQ(Last(), std::make_pair(c.code, c.text));
    EXPECT_TRUE(closed) << "the client gave up and closed the connection";
    EXPECT_GE(waitedMs, c.boundMs);
  }
}

}  // namespace
}  // namespace qvi_test
