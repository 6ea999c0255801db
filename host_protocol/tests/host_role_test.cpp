// The host role against raw scripted clients on loopback.
#include <condition_variable>
#include <fstream>
#include <set>

#include "host_protocol/Compression.h"
#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/HostFixture.h"
#include "testing/HangGuard.h"

using namespace relay;
using namespace relay_test;

TEST_F(HostFixture, SignOnAnsweredThroughTheEventAndTheAnswerOperation) {
  std::string seenID;
  int32_t seen[7] = {};
  host_.OnHOSTSignOnRequest = [&](const std::string& id, int32_t user, int32_t date, int32_t time, int32_t function,
                                  int32_t storage, int32_t device, int16_t version) {
    seenID = id;
    int32_t values[7] = {user, date, time, function, storage, device, version};
    std::copy(values, values + 7, seen);
    EXPECT_TRUE(host_.HOSTSignOnProcessed(id, 0x12345678, 321, 0));
  };
  Bytes reply;
  RunBesidePump([&] { reply = RawRequest(port_, 0, SignOnRequest(4242)); });
  ASSERT_EQ(reply.size(), 15u);
  EXPECT_EQ(reply[0], 0);
  EXPECT_EQ(WireReader(reply).U32(1), 0x12345678u);
  EXPECT_GE(WireReader(reply).U32(5), 20240101u) << "host date yyyymmdd";
  EXPECT_EQ(WireReader(reply).U16(13), 321);
  EXPECT_EQ(seenID.size(), 8u);
  EXPECT_EQ(std::vector<int32_t>(seen, seen + 7), (std::vector<int32_t>{4242, 99999999, 123456, 7, 8, 9, 1}));
  EXPECT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == 0; }));
  EXPECT_FALSE(host_.HOSTSignOnProcessed(seenID, 0, 0, 0)) << "the session has ended";
}

TEST_F(HostFixture, MalformedSignOnsAreRefusedWithoutAnEvent) {
  bool raised = false;
  host_.OnHOSTSignOnRequest = [&](const std::string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int16_t) {
    raised = true;
  };
  const struct {
    const char* name;
    Bytes body;
    uint8_t code;
    const char* low;
  } cases[] = {
      {"25 bytes",
       [] {
         Bytes b = SignOnRequest(5);
         b.resize(25);
         return b;
       }(),
       52, "g_ui_ReceiveDataSize < sizeof( l_S_SignOnReply )"},
      {"user 0", SignOnRequest(0), 54, "!l_ui_UserReference"},
      {"date too early", SignOnRequest(5, 20030300), 54, "!ValidEnrollDate( l_ui_EnrollDate )"},
      {"date too late", SignOnRequest(5, 20500001), 54, "!ValidEnrollDate( l_ui_EnrollDate )"},
      {"version 0", SignOnRequest(5, 99999999, 0), 54, "!l_us_SoftwareVersion"},
  };
  for (const auto& c : cases) {
    Bytes reply;
    RunBesidePump([&] { reply = RawRequest(port_, 0, c.body); });
    Bytes expected(15, 0);
    expected[0] = c.code;
    EXPECT_EQ(reply, expected) << c.name;
    EXPECT_TRUE(reports_.HasError(c.low)) << c.name;
  }
  EXPECT_FALSE(raised);
}

TEST_F(HostFixture, HandlerThatNeverAnswersGetsNoReply) {
  host_.OnHOSTSignOnRequest = [](const std::string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int16_t) {};
  bool closedWithoutReply = false;
  RunBesidePump([&] {
    RawPeer client = RawPeer::Connect(port_);
    PacketSpec spec;
    client.Write(Packet(spec, SignOnRequest(9)));
    client.Read(19);
    closedWithoutReply = client.SeesClose(15000);
  });
  EXPECT_TRUE(closedWithoutReply);
  EXPECT_TRUE(reports_.HasMessage("No reply available"));
}

TEST_F(HostFixture, AnswerFromAnotherThreadAfterTheHandlerReturned) {
  std::string id;
  std::atomic<bool> asked{false};
  host_.OnHOSTSignOnRequest = [&](const std::string& threadID, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int16_t) {
    id = threadID;
    asked = true;
  };
  std::thread answerer([&] {
    qvtesting::AwaitOrEnd("the request", [&] { return asked.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host_.HOSTSignOnProcessed(id, 77, 5, 3);
  });
  Bytes reply;
  RunBesidePump([&] { reply = RawRequest(port_, 0, SignOnRequest(1)); });
  answerer.join();
  ASSERT_EQ(reply.size(), 15u);
  EXPECT_EQ(reply[0], 3) << "the late answer is the one sent";
  EXPECT_EQ(WireReader(reply).U32(1), 77u);
}

TEST_F(HostFixture, UnknownTypeAndTypesWithoutHandler) {
  // Type 57 is not in the version table: the receive fails and the session closes.
  bool closed = false;
  RunBesidePump([&] {
    RawPeer client = RawPeer::Connect(port_);
    PacketSpec spec;
    spec.type = 57;
    spec.version = 1;
    client.Write(Packet(spec, Bytes(4, 1)));
    closed = client.SeesClose(5000);
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reports_.HasError("Invalid MessageID received"));

  // Type 51 is answered at once with an empty reply, which the packet layer refuses.
  RunBesidePump([&] {
    RawPeer client = RawPeer::Connect(port_);
    PacketSpec spec;
    spec.type = 51;
    client.Write(Packet(spec, Bytes(4, 1)));
    client.Read(19);
    closed = client.SeesClose(5000);
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reports_.HasError("SendData (Reply - -60) failed"));
}

TEST_F(HostFixture, IdleConnectionIsDropped) {
  const int before = host_.vNumberOfHostTheadsOpen();
  bool closed = false;
  RunBesidePump([&] {
    RawPeer client = RawPeer::Connect(port_);
    closed = client.SeesClose(20000);
  });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == before; }));
}

TEST_F(HostFixture, SixtyFourClientsAtOnceEachOnItsOwnSession) {
  // Every handler waits until all 64 requests are in handlers at the same time, which only
  // 64 sessions running side by side can do. On a busy machine the 64 connections can take
  // many seconds to come in, so the handlers and the clients wait up to the hang bound.
  constexpr int kClients = 64;
  constexpr int kClientWaitMs = static_cast<int>(std::chrono::milliseconds(qvtesting::kHangBound).count()) + 10000;
  std::mutex lock;
  std::condition_variable allIn;
  int inHandler = 0;
  std::set<std::string> ids;
  std::set<std::thread::id> threads;
  host_.OnHOSTSignOnRequest = [&](const std::string& id, int32_t user, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int16_t) {
    std::unique_lock<std::mutex> g(lock);
    ids.insert(id);
    threads.insert(std::this_thread::get_id());
    if (++inHandler == kClients) allIn.notify_all();
    allIn.wait_for(g, qvtesting::kHangBound, [&] { return inHandler == kClients; });
    g.unlock();
    host_.HOSTSignOnProcessed(id, static_cast<uint32_t>(user), 1, 0);
  };
  std::vector<Bytes> replies(kClients);
  RunBesidePump([&] {
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&, i] { replies[i] = RawRequest(port_, 0, SignOnRequest(1000 + i), kClientWaitMs); });
    for (auto& t : clients) t.join();
  });
  for (int i = 0; i < kClients; ++i) {
    ASSERT_EQ(replies[i].size(), 15u) << i;
    EXPECT_EQ(WireReader(replies[i]).U32(1), 1000u + i) << "each client gets its own answer";
  }
  EXPECT_EQ(ids.size(), size_t{kClients});
  EXPECT_EQ(threads.size(), size_t{kClients});
}

TEST_F(HostFixture, DeactivateWhileSessionsRun) {
  std::vector<std::string> list;
  host_.setHostThreads(&list);
  std::vector<RawPeer> clients;
  for (int i = 0; i < 8; ++i) clients.push_back(RawPeer::Connect(port_));
  ASSERT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == 8; }));
  EXPECT_EQ(list.size(), 8u);
  EXPECT_EQ(host_.DeactivateHost(), 0);
  EXPECT_EQ(host_.vNumberOfHostTheadsOpen(), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(host_.Hosting());
  for (auto& c : clients) EXPECT_TRUE(c.SeesClose(2000));
  EXPECT_EQ(host_.DeactivateHost(), 0);
  EXPECT_EQ(host_.vLastMessage(), "Host allready deactivated");
}

TEST_F(HostFixture, ActivateRules) {
  EXPECT_EQ(host_.ActivateHost(), 0);
  EXPECT_EQ(host_.vLastMessage(), "Host allready activated");
  TRelayComms other;
  other.setHostPort("123");
  EXPECT_EQ(other.ActivateHost(), -153);
  EXPECT_EQ(other.vLastErrorMessageLow(), "Incorrec details:  Port[123]");
  EXPECT_FALSE(other.Hosting());
  other.setHostPort(std::to_string(port_));  // taken by the fixture's host
  EXPECT_EQ(other.ActivateHost(), -101);
  EXPECT_EQ(host_.OpenClientConnection(), -150);
  EXPECT_EQ(host_.CloseClientConnection(), -150);
  EXPECT_TRUE(host_.Hosting());
}

TEST_F(HostFixture, PeersOutsideTheAllowedListAreRefused) {
  host_.setAllowedPeers({"10.9.8.7"});
  AnswerSignOns(1, 1, 0);
  Bytes reply;
  RunBesidePump([&] { reply = RawRequest(port_, 0, SignOnRequest(5), 3000); });
  EXPECT_TRUE(reply.empty());
  EXPECT_TRUE(reports_.HasError("Connection refused"));
  host_.setAllowedPeers({"127.0.0.1"});
  RunBesidePump([&] { reply = RawRequest(port_, 0, SignOnRequest(5)); });
  EXPECT_EQ(reply.size(), 15u);
}

// A handler that does not return cannot hold DeactivateHost (or the destructor) for ever: the
// wait has its configured bound, -33 reports the session that outlived it, and that session,
// when its handler finally returns, touches nothing of the component that has gone meanwhile.
// The session outlives the component, and may outlive this test too (it still unlocks the gate and
// closes its connection after the test has seen it leave the handler): what its handlers touch is
// theirs, shared with the test, never the test's own stack.
TEST(HostShutdown, ASessionBlockedInItsHandlerIsLetGoAfterTheConfiguredWait) {
  platform::EnsureApplication();
  const uint16_t port = ClosedPort();
  struct Shared {
    std::mutex gate;
    std::atomic<bool> entered{false}, left{false};
    std::atomic<int> reports{0};
  };
  const auto shared = std::make_shared<Shared>();
  std::unique_lock<std::mutex> held(shared->gate);
  auto host = std::make_unique<TRelayComms>();
  host->setHostPort(std::to_string(port));
  host->setTimeout(1000);
  host->setTimeoutResultRetrieval(5000);
  host->setSessionEndTimeout(300);
  host->OnMessage = [shared](int16_t, const std::string&, const std::string&, const std::string&) {
    ++shared->reports;
  };
  host->OnHOSTSignOnRequest = [shared](const std::string&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                       int16_t) {
    shared->entered = true;
    std::lock_guard<std::mutex> wait(shared->gate);  // blocks until the test lets it go
    shared->left = true;
  };
  ASSERT_EQ(host->ActivateHost(), 0);

  RawPeer client = RawPeer::Connect(port);
  PacketSpec spec;
  client.Write(Packet(spec, SignOnRequest(9)));
  ASSERT_TRUE(PumpUntil([&] { return shared->entered.load(); }));

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(host->DeactivateHost(), -33);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(host->Hosting());
  host.reset();  // the component goes while the session still runs its handler

  const int reportsBefore = shared->reports.load();
  held.unlock();
  EXPECT_TRUE(PumpUntil([&] { return shared->left.load(); }));
  bool closed = false;
  RunBesidePump([&] { closed = client.SeesClose(15000); });
  EXPECT_TRUE(closed) << "the session still ends and closes its connection";
  EXPECT_EQ(shared->reports.load(), reportsBefore) << "no report reaches the handlers of a component that is gone";
}

namespace {

// Starts a non-blocking connect to the port; -1 when no socket could be made.
int StartConnect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

bool HandshakeDone(int fd) {
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof error;
  return ::poll(&p, 1, 0) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

// The system completes handshakes for at most the backlog while nobody accepts: with the
// default (the system's maximum) a burst of 256 clients all get through; with 16 most wait.
TEST(HostListening, BacklogIsTheSystemsMaximumUnlessSet) {
  platform::EnsureApplication();
  int systemLimit = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> systemLimit;
  if (systemLimit < 256) GTEST_SKIP() << "the system queues fewer than 256 connections";
  for (const int backlog : {0, 16}) {
    SCOPED_TRACE("backlog " + std::to_string(backlog));
    TRelayComms host;
    const uint16_t port = ClosedPort();
    host.setHostPort(std::to_string(port));
    if (backlog) host.setListenBacklog(backlog);
    EXPECT_EQ(host.vListenBacklog(), backlog ? backlog : SOMAXCONN);
    ASSERT_EQ(host.ActivateHost(), 0);
    std::vector<int> clients;
    for (int i = 0; i < 256; ++i) clients.push_back(StartConnect(port));
    // No pumping here: nothing is accepted, so only the system's queue holds connections.
    int done = 0;
    // A small backlog shows in what is still waiting after a while; all 256 handshakes end the wait
    // as soon as they are done, so a busy machine only makes that case slower.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(backlog ? 1500 : 20000);
    while (std::chrono::steady_clock::now() < deadline) {
      done = static_cast<int>(std::count_if(clients.begin(), clients.end(), HandshakeDone));
      if (done == 256) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (backlog)
      EXPECT_LT(done, 64);
    else
      EXPECT_EQ(done, 256);
    for (int fd : clients) ::close(fd);
    host.DeactivateHost();
  }
}

// Beyond the session ceiling a connection is closed at once and reported; the sessions within
// it go on.
TEST_F(HostFixture, ConnectionsBeyondTheSessionCeilingAreClosedAtOnce) {
  ASSERT_EQ(host_.DeactivateHost(), 0);
  host_.setMaxSessions(2);
  ASSERT_EQ(host_.ActivateHost(), 0);
  std::atomic<int> asked{0};
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  std::vector<std::string> ids;
  std::mutex idsLock;
  host_.OnHOSTSignOnRequest = [&](const std::string& id, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int16_t) {
    {
      std::lock_guard<std::mutex> g(idsLock);
      ids.push_back(id);
    }
    ++asked;
    std::lock_guard<std::mutex> wait(gate);
  };
  std::vector<RawPeer> within;
  for (int i = 0; i < 2; ++i) {
    within.push_back(RawPeer::Connect(port_));
    PacketSpec spec;
    within.back().Write(Packet(spec, SignOnRequest(9)));
  }
  ASSERT_TRUE(PumpUntil([&] { return asked == 2; }));
  RawPeer beyond = RawPeer::Connect(port_);
  bool closed = false;
  RunBesidePump([&] { closed = beyond.SeesClose(5000); });
  EXPECT_TRUE(closed);
  EXPECT_TRUE(reports_.HasError("Session ceiling reached [2]"));
  EXPECT_EQ(host_.vNumberOfHostTheadsOpen(), 2);
  held.unlock();
  for (const std::string& id : ids) host_.HOSTSignOnProcessed(id, 1, 1, 0);
  for (RawPeer& client : within) {
    bool replied = false;
    RunBesidePump([&] { replied = client.Read(19).size() == 19 && ReadOnePacket(client).ok; });
    EXPECT_TRUE(replied);
  }
}

namespace {

// Sends data as packets of up to 32,000 bytes, each waiting for its echo, and stops after
// `packets` of them (all when 0). Returns how many were echoed.
size_t SendPackets(RawPeer& peer, uint8_t type, const Bytes& data, uint8_t compression, size_t packets = 0) {
  const size_t chunk = 32000;
  const size_t count = (data.size() + chunk - 1) / chunk;
  size_t echoed = 0;
  for (size_t i = 0; i < count && (packets == 0 || i < packets); ++i) {
    PacketSpec spec;
    spec.type = type;
    spec.compression = compression;
    spec.index = static_cast<uint8_t>(i);
    spec.first = i == 0;
    spec.last = i == count - 1;
    const size_t at = i * chunk;
    peer.Write(Packet(spec, Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                  data.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, data.size())))));
    if (peer.Read(19, 3000).size() != 19) break;
    ++echoed;
  }
  return echoed;
}

}  // namespace

// A compressed message of 65 KB may declare 64 MiB: a small request type refuses it by its
// declared length before anything is inflated.
TEST_F(HostFixture, CompressedBombOnASmallRequestTypeIsRefusedBeforeInflating) {
  host_.OnHOSTUserStaticDownloadRequest = [](const std::string&, const std::string&, int32_t, int32_t, int16_t) {
    ADD_FAILURE() << "the bomb reached the application";
  };
  Bytes bomb(64u * 1024 * 1024, 0);
  uint8_t compression = 1;
  ASSERT_TRUE(CompressDataZIP(bomb, compression));
  ASSERT_LT(bomb.size(), 65552u) << "small enough for the user download's own ceiling";
  RunBesidePump([&] {
    RawPeer client = RawPeer::Connect(port_);
    SendPackets(client, MT_USER_DOWNLOAD_REQUEST, bomb, 1);
    EXPECT_TRUE(client.SeesClose(5000));
  });
  EXPECT_TRUE(PumpUntil([&] { return reports_.HasError("Received message exceeds maximum size [65552]|-129"); }));
}

// The sessions' receive buffers share one budget: a message that would pass it is refused, and
// what a session held is given back when it ends.
TEST_F(HostFixture, ManyLargeMessagesAtOnceShareOneReceiveBudget) {
  ASSERT_EQ(host_.DeactivateHost(), 0);
  host_.setReceiveBudget(1000000);
  ASSERT_EQ(host_.ActivateHost(), 0);
  const Bytes large(1280000, 7);  // 40 packets
  RunBesidePump([&] {
    RawPeer first = RawPeer::Connect(port_);
    EXPECT_EQ(SendPackets(first, MT_HOST_REQUEST, large, 0, 20), 20u) << "640,000 bytes held";
    RawPeer second = RawPeer::Connect(port_);
    const size_t echoed = SendPackets(second, MT_HOST_REQUEST, large, 0);
    EXPECT_LT(echoed, 12u) << "refused once the budget is spent";
    EXPECT_TRUE(second.SeesClose(5000));
    first.Close();
  });
  EXPECT_TRUE(PumpUntil([&] { return reports_.HasError("Receive budget of all connections exhausted [1000000]"); }));
  EXPECT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == 0; }));
  RunBesidePump([&] {
    RawPeer third = RawPeer::Connect(port_);
    EXPECT_EQ(SendPackets(third, MT_HOST_REQUEST, Bytes(640000, 3), 0), 20u) << "the budget was given back";
  });
}

// A connection must send its first packet header in time: one that sends nothing, and one that
// stops inside the header, are closed once the setting's time has passed, and reported.
TEST_F(HostFixture, ConnectionsThatSendNoPacketHeaderInTimeAreClosed) {
  ASSERT_EQ(host_.DeactivateHost(), 0);
  host_.setFirstHeaderTimeout(200);
  ASSERT_EQ(host_.ActivateHost(), 0);
  AnswerSignOns(1, 1, 0);
  RunBesidePump([&] {
    RawPeer silent = RawPeer::Connect(port_);
    RawPeer partial = RawPeer::Connect(port_);
    PacketSpec spec;
    const Bytes signOn = Packet(spec, SignOnRequest(9));
    partial.Write(Bytes(signOn.begin(), signOn.begin() + 12));
    EXPECT_TRUE(silent.SeesClose(8000));
    EXPECT_TRUE(partial.SeesClose(8000));
    // A client that speaks at once is still served.
    RawPeer speaking = RawPeer::Connect(port_);
    speaking.Write(signOn);
    EXPECT_EQ(speaking.Read(19).size(), 19u);
    EXPECT_TRUE(ReadOnePacket(speaking).ok);
  });
  EXPECT_TRUE(PumpUntil([&] { return reports_.HasError("No packet header received|Closed after [200] ms"); }));
}

// Past the high-water mark a new connection closes the oldest sessions that have sent nothing,
// and a client that speaks is served while silent connections keep coming.
TEST_F(HostFixture, SilentSessionsAreClosedFirstPastTheHighWaterMark) {
  ASSERT_EQ(host_.DeactivateHost(), 0);
  host_.setFirstHeaderTimeout(60000);  // only the high-water mark closes them here
  host_.setSessionHighWater(3);
  host_.setMaxSessions(4);
  ASSERT_EQ(host_.ActivateHost(), 0);
  AnswerSignOns(1, 1, 0);
  std::vector<RawPeer> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(RawPeer::Connect(port_));
    ASSERT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == i + 1; }));
  }
  RunBesidePump([&] {
    RawPeer speaking = RawPeer::Connect(port_);
    PacketSpec spec;
    speaking.Write(Packet(spec, SignOnRequest(9)));
    EXPECT_TRUE(silent[0].SeesClose(8000)) << "the oldest silent session made room";
    EXPECT_EQ(speaking.Read(19).size(), 19u);
    EXPECT_TRUE(ReadOnePacket(speaking).ok);
  });
  EXPECT_TRUE(reports_.HasError("Silent session closed|High-water mark [3] - Sessions closed [1]"));
  // The speaking client's session ends; two silent ones are left, and the mark is reached again.
  ASSERT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == 2; }));
  silent.push_back(RawPeer::Connect(port_));
  ASSERT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == 3; }));
  RunBesidePump([&] {
    RawPeer later = RawPeer::Connect(port_);
    EXPECT_TRUE(silent[1].SeesClose(8000)) << "the next oldest goes for the next connection";
  });
}
