// The client role: connection, request cycle and sign-on, against a real host instance and
// against scripted raw hosts on loopback.
#include <sys/socket.h>

#include "host_protocol/RelayCodes.h"
#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/HostFixture.h"

using namespace relay;
using namespace relay_test;

namespace {

struct SignOnSeen {
  int calls = 0;
  int16_t code = -1;
  std::string text;
  int32_t level = 0;
  int16_t version = 0;
};

void Configure(TRelayComms& client, uint16_t port, const std::string& primary = "127.0.0.1",
               const std::string& secondary = "") {
  client.setHostIP(primary);
  client.setHostIPSecondary(secondary);
  client.setHostPort(std::to_string(port));
  client.setTimeout(1000);
  client.setTimeoutResultRetrieval(5000);
}

void Watch(TRelayComms& client, SignOnSeen& seen) {
  client.OnCLIENTSignOnReply = [&seen](int16_t code, const std::string& text, int32_t level, int16_t version) {
    ++seen.calls;
    seen.code = code;
    seen.text = text;
    seen.level = level;
    seen.version = version;
  };
}

Bytes SignOnReply(uint8_t code, uint32_t level, uint16_t version, size_t size = 15) {
  Bytes r(size, 0);
  r[0] = code;
  WireWriter(r).U32(1, level);
  if (size >= 15) WireWriter(r).U16(13, version);
  return r;
}

}  // namespace

TEST_F(HostFixture, SignOnEndToEnd) {
  int32_t hostSawUser = 0;
  int16_t hostSawVersion = 0;
  host_.OnHOSTSignOnRequest = [&](const std::string& id, int32_t user, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int16_t version) {
    hostSawUser = user;
    hostSawVersion = version;
    host_.HOSTSignOnProcessed(id, 0x08000008, 20100, 0);
  };
  TRelayComms client;
  Configure(client, port_);
  SignOnSeen seen;
  Watch(client, seen);
  EXPECT_EQ(client.PerformSignOn(31337, 0, 5, 6, 99999999, 0, 300), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, 0);
  EXPECT_EQ(seen.text, "Request completed successfully");
  EXPECT_EQ(seen.level, 0x08000008);
  EXPECT_EQ(seen.version, 20100);
  EXPECT_EQ(hostSawUser, 31337);
  EXPECT_EQ(hostSawVersion, 300);
  EXPECT_EQ(client.vClientReference(), 31337);
  EXPECT_EQ(client.Socket().State(), platform::wsClosed);
  EXPECT_FALSE(client.Busy());
}

TEST_F(HostFixture, ReplyCodeIsReturnedWithItsText) {
  AnswerSignOns(0, 0, 9);
  TRelayComms client;
  Configure(client, port_);
  SignOnSeen seen;
  Watch(client, seen);
  EXPECT_EQ(client.PerformSignOn(1, 0, 0, 0, 20030301, 0, 1), 9);
  EXPECT_EQ(seen.text, "Software version not supported");
}

TEST_F(HostFixture, SecondaryAddressWhenThePrimaryIsClosed) {
  AnswerSignOns(1, 1, 0);
  TRelayComms client;
  // The host listens on 127.0.0.1 only, so the same port on 127.0.0.2 refuses.
  Configure(client, port_, "127.0.0.2", "127.0.0.1");
  std::vector<std::string> information;
  client.OnMessage = [&](int16_t, const std::string&, const std::string& text, const std::string&) {
    information.push_back(text);
  };
  EXPECT_EQ(client.PerformSignOn(1, 0, 0, 0, 99999999, 0, 1), 0);
  EXPECT_NE(std::find(information.begin(), information.end(), "Client connection opened (Secondary)"),
            information.end());
}

TEST(Client, ArgumentRefusalsConnectNothing) {
  const struct {
    uint32_t user, date;
    uint16_t version;
    const char* low;
  } cases[] = {{0, 99999999, 1, "UserReference"},
               {1, 20030300, 1, "EnrollDate"},
               {1, 20500001, 1, "EnrollDate"},
               {1, 99999999, 0, "SoftwareVersion"}};
  RawListener listener;
  TRelayComms client;
  Configure(client, listener.port());
  for (const auto& c : cases) {
    EXPECT_EQ(client.PerformSignOn(c.user, 0, 0, 0, c.date, 0, c.version), -89);
    EXPECT_EQ(client.vLastErrorMessage(), "Invalid reference ");
    EXPECT_EQ(client.vLastErrorMessageLow(), c.low);
  }
  EXPECT_LT(listener.Accept(200).fd(), 0) << "nothing connected";
}

TEST(Client, ValidDatesPass) {
  for (uint32_t date : {20030301u, 20500000u, 99999999u}) {
    ScriptedHost host([](RawPeer& peer) { ScriptedHost::AnswerWith(peer, SignOnReply(0, 0, 0)); });
    TRelayComms client;
    Configure(client, host.port());
    EXPECT_EQ(client.PerformSignOn(1, 0, 0, 0, date, 0, 1), 0) << date;
  }
}

TEST(Client, WrongReplySizeRaisesNoEvent) {
  for (size_t size : {14u, 16u}) {
    ScriptedHost host([size](RawPeer& peer) { ScriptedHost::AnswerWith(peer, SignOnReply(0, 1, 1, size)); });
    TRelayComms client;
    Configure(client, host.port());
    SignOnSeen seen;
    Watch(client, seen);
    EXPECT_EQ(client.PerformSignOn(1, 0, 0, 0, 99999999, 0, 1), -40);
    EXPECT_EQ(client.vLastErrorMessage(), "Invalid reply size received");
    EXPECT_EQ(client.vLastErrorMessageLow(), "Received[" + std::to_string(size) + "] Expect[15]");
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(client.Socket().State(), platform::wsClosed);
    EXPECT_FALSE(client.Busy());
  }
}

TEST(Client, HostThatAcceptsButNeverAnswers) {
  // No echo: three attempts, then the send fails; the connection is closed afterwards.
  ScriptedHost host([](RawPeer& peer) { peer.SeesClose(10000); });
  TRelayComms client;
  Configure(client, host.port());
  EXPECT_EQ(client.PerformSignOn(1, 0, 0, 0, 99999999, 0, 1), -110);
  EXPECT_EQ(client.vLastErrorMessage(), "Failed to send request");
  EXPECT_EQ(client.Socket().State(), platform::wsClosed);
  EXPECT_FALSE(client.Busy());
}

TEST(Client, HostThatEchoesButNeverReplies) {
  ScriptedHost host([](RawPeer& peer) {
    ReadPacket request = ReadOnePacket(peer);
    peer.Write(request.headers);
    peer.SeesClose(10000);
  });
  TRelayComms client;
  Configure(client, host.port());
  EXPECT_EQ(client.PerformSignOn(1, 0, 0, 0, 99999999, 0, 1), -115);
  EXPECT_EQ(client.vLastErrorMessage(), "Failed to receive reply");
  EXPECT_EQ(client.Socket().State(), platform::wsClosed);
  EXPECT_FALSE(client.Busy());
}

// The echoes a host never sent are no debt of the next connection's host: one that echoes at once
// (here both packets' echoes before the client looks for the second) is not taken for the late
// echoes of the one before. The waits count on a clock the first host moves on.
TEST(Client, EchoesOwedOnAClosedConnectionAreNotAwaitedOnTheNext) {
  platform::ManualDeviceClock clock;
  TRelayComms client;
  client.setClock(clock);
  const auto upload = [&] {
    return client.PerformCivilMatchResultUpload_V2(77, CM_NO_PREVIOUS_CONVICTIONS, "", "20261214101010",
                                                   "20261215111111", 0, 0, 0, 0);
  };
  Bytes secondHeaders;
  {
    // Echoes the first packet only, and swallows the second one's resends.
    ScriptedHost mute([&](RawPeer& peer) {
      const ReadPacket first = ReadOnePacket(peer);
      if (!first.ok) return;
      peer.Write(first.headers);
      secondHeaders = ReadOnePacket(peer).headers;
      for (int steps = 0; steps < 1000 && !peer.SeesClose(1); ++steps) clock.advanceMs(100);
    });
    Configure(client, mute.port());
    client.setPacketSize(71);  // the upload goes in two packets
    EXPECT_EQ(upload(), RC_ECHO_NIH_MISSING);
  }
  ASSERT_EQ(secondHeaders.size(), 19u);
  ScriptedHost prompt([&](RawPeer& peer) {
    const ReadPacket first = ReadOnePacket(peer);
    if (!first.ok) return;
    Bytes echoes = first.headers;
    echoes.insert(echoes.end(), secondHeaders.begin(), secondHeaders.end());
    peer.Write(echoes);
    if (!ReadOnePacket(peer).ok) return;
    PacketSpec spec;
    spec.type = MT_CIVIL_MATCH_RESULT_UPLOAD_REQUEST;
    peer.Write(Packet(spec, Bytes{0}));
    peer.Read(19);
    peer.SeesClose(3000);
  });
  client.setHostPort(std::to_string(prompt.port()));
  EXPECT_EQ(upload(), 0) << client.vLastErrorMessage() << " " << client.vLastErrorMessageLow();
}

TEST(Client, WatchdogEndsAHangingConnect) {
  // A listener whose backlog is full drops further connection attempts, so they hang.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  const uint16_t port = ntohs(addr.sin_port);
  RawPeer filler = RawPeer::Connect(port);  // takes the one place the queue has

  TRelayComms client;
  Configure(client, port, "127.0.0.1", "127.0.0.1");
  std::vector<int16_t> informationCodes;
  client.OnMessage = [&](int16_t code, const std::string&, const std::string&, const std::string&) {
    informationCodes.push_back(code);
  };
  EXPECT_EQ(client.OpenClientConnection(), -100);
  EXPECT_EQ(std::count(informationCodes.begin(), informationCodes.end(), -105), 2) << "one watchdog per attempt";
  EXPECT_EQ(client.Socket().State(), platform::wsClosed);
  ::close(fd);
}

TEST(Client, ConnectionRules) {
  ScriptedHost host([](RawPeer& peer) { peer.SeesClose(10000); });
  TRelayComms client;
  Configure(client, host.port());
  client.setValidateHostIP(true);
  client.setHostIP("127.0.1");
  EXPECT_EQ(client.OpenClientConnection(), -151);
  EXPECT_EQ(client.vLastErrorMessageLow(),
            "Incorrect details:  IP[127.0.1] / Port[" + std::to_string(host.port()) + "]");
  client.setHostIP("127.0.0.1");
  ASSERT_EQ(client.OpenClientConnection(), 0);
  EXPECT_EQ(client.vLastMessage(), "Client connection opened");
  EXPECT_EQ(client.OpenClientConnection(), 0);
  EXPECT_EQ(client.vLastMessage(), "Connection open");
  EXPECT_EQ(client.CloseClientConnection(), 0);
  EXPECT_EQ(client.vLastMessage(), "Host connection closed");
  EXPECT_EQ(client.CloseClientConnection(), 0);
  EXPECT_EQ(client.vLastMessage(), "All connections is closed");
}
