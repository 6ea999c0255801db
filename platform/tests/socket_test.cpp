// The stand-in socket on one thread: connection, transfer, close and failures over loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ProcessMessages.h"
#include "platform/TWSocket.h"
#include "platform/WaitRounds.h"
#include "testing/LoopbackSockets.h"
#include "testing/RawSockets.h"

namespace platform {
namespace {

using qvtesting::ConnectedPair;
using qvtesting::kGuardRounds;
using qvtesting::ListenOnFreePort;

std::vector<char> Pattern(size_t size) {
  std::vector<char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Reads everything waiting on `socket` into `into`.
void ReceiveAll(TWSocket& socket, std::vector<char>& into) {
  char chunk[4096];
  while (int n = socket.Receive(chunk, sizeof chunk)) into.insert(into.end(), chunk, chunk + n);
}

TEST(TWSocket, EchoesOverLoopbackDrivenOnlyByProcessMessages) {
  TWSocket listener;
  TWSocket client;
  TWSocket server;
  std::vector<TSocketState> clientStates;
  client.OnChangeState = [&](TWSocket*, TSocketState, TSocketState now) { clientStates.push_back(now); };
  int sessionConnected = -1;
  client.OnSessionConnected = [&](TWSocket*, int error) { sessionConnected = error; };
  listener.OnSessionAvailable = [&](TWSocket* sender, int error) {
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(server.Dup(sender->Accept()));
  };
  server.OnDataAvailable = [&](TWSocket* sender, int) {
    char chunk[1000];  // smaller than what arrives: the rest stays waiting for the next event
    const int n = sender->Receive(chunk, sizeof chunk);
    EXPECT_EQ(sender->Send(chunk, n), n);
  };

  client.Port = ListenOnFreePort(listener);
  ASSERT_NE(client.Port, "");
  ASSERT_TRUE(client.Connect());

  const std::vector<char> sent = Pattern(32768);
  std::vector<char> echoed;
  bool chunkSent = false;
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (echoed.size() < sent.size() && std::chrono::steady_clock::now() < guard) {
    ProcessMessages();
    if (!chunkSent && client.State() == wsConnected) {
      ASSERT_EQ(client.Send(sent.data(), static_cast<int>(sent.size())), 32768);  // taken at once
      chunkSent = true;
    }
    ReceiveAll(client, echoed);
  }

  EXPECT_EQ(echoed, sent);
  EXPECT_EQ(sessionConnected, 0);
  EXPECT_EQ(clientStates, (std::vector<TSocketState>{wsOpened, wsConnecting, wsConnected}));
  EXPECT_EQ(server.GetPeerAddr(), "127.0.0.1");
  EXPECT_EQ(client.GetPeerAddr(), "127.0.0.1");
}

TEST(TWSocket, TakesAWholeLargeSendAndDeliversItInOrder) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.Connected());
  std::vector<char> received;
  pair.server.OnDataAvailable = [&](TWSocket* sender, int) {
    char chunk[65536];  // takes part of what waits; the rest is announced again
    const int n = sender->Receive(chunk, sizeof chunk);
    received.insert(received.end(), chunk, chunk + n);
  };

  // Far more than the system buffers: most of it waits in the socket until the pump sends it.
  const std::vector<char> sent = Pattern(8 << 20);
  ASSERT_EQ(pair.client.Send(sent.data(), static_cast<int>(sent.size())), static_cast<int>(sent.size()));

  ASSERT_TRUE(WaitRounds(kGuardRounds * 3, [&] { return received.size() >= sent.size(); }));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(pair.server.RcvdCount(), 0);
}

TEST(TWSocket, RcvdCountAndReceiveNeedNoPump) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.Connected());
  ASSERT_EQ(pair.client.Send("0123456789", 10), 10);

  // No pump runs here: the count asks the system itself.
  ASSERT_TRUE(WaitRoundsOnSocket(pair.server, kGuardRounds, [&] { return pair.server.RcvdCount() == 10; }));
  char part[4] = {};
  EXPECT_EQ(pair.server.Receive(part, 4), 4);
  EXPECT_EQ(std::string(part, 4), "0123");
  EXPECT_EQ(pair.server.RcvdCount(), 6);
  char rest[16] = {};
  EXPECT_EQ(pair.server.Receive(rest, sizeof rest), 6);
  EXPECT_EQ(std::string(rest, 6), "456789");
  EXPECT_EQ(pair.server.Receive(rest, sizeof rest), 0);
}

TEST(TWSocket, ConnectToAClosedPortReportsTheRefusalAtTheNextPump) {
  TWSocket client;
  std::vector<TSocketState> states;
  client.OnChangeState = [&](TWSocket*, TSocketState, TSocketState now) { states.push_back(now); };
  int connectedError = -1;
  client.OnSessionConnected = [&](TWSocket*, int error) { connectedError = error; };
  std::vector<int> closedErrors;
  client.OnSessionClosed = [&](TWSocket*, int error) { closedErrors.push_back(error); };

  client.Port = std::to_string(qvtesting::ClosedPort());
  ASSERT_TRUE(client.Connect());
  EXPECT_EQ(client.State(), wsConnecting);
  // Waiting for the host to answer would take minutes; the refusal needs one pump.
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return client.State() == wsClosed; }));

  EXPECT_EQ(connectedError, ECONNREFUSED);
  EXPECT_EQ(closedErrors, std::vector<int>{ECONNREFUSED});
  EXPECT_EQ(client.LastError(), ECONNREFUSED);
  EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsConnecting, wsClosed}));

  // The same socket connects again once something listens.
  TWSocket listener;
  listener.OnSessionAvailable = [](TWSocket* sender, int) { ::close(sender->Accept()); };
  client.Port = ListenOnFreePort(listener);
  ASSERT_TRUE(client.Connect());
  EXPECT_TRUE(WaitRounds(kGuardRounds, [&] { return client.State() == wsConnected; }));
  EXPECT_EQ(connectedError, 0);
}

TEST(TWSocket, CloseIsCompleteOnReturnAndThePeerGetsTheLastBytesFirst) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.Connected());
  std::vector<std::string> clientEvents;
  pair.client.OnChangeState = [&](TWSocket*, TSocketState old, TSocketState now) {
    clientEvents.push_back("state " + std::to_string(old) + ">" + std::to_string(now));
  };
  pair.client.OnSessionClosed = [&](TWSocket*, int error) {
    clientEvents.push_back("closed " + std::to_string(error));
  };
  std::vector<std::string> serverEvents;
  pair.server.OnDataAvailable = [&](TWSocket* sender, int) {
    serverEvents.push_back("data " + std::to_string(sender->RcvdCount()));
  };
  pair.server.OnChangeState = [&](TWSocket*, TSocketState old, TSocketState now) {
    serverEvents.push_back("state " + std::to_string(old) + ">" + std::to_string(now));
  };
  pair.server.OnSessionClosed = [&](TWSocket*, int error) {
    serverEvents.push_back("closed " + std::to_string(error));
  };

  ASSERT_EQ(pair.client.Send("bye", 3), 3);
  pair.client.Close();
  EXPECT_EQ(pair.client.State(), wsClosed);
  EXPECT_EQ(clientEvents, (std::vector<std::string>{"state 5>8", "closed 0"}));
  pair.client.Close();  // closing a closed socket changes nothing
  EXPECT_EQ(clientEvents.size(), 2u);

  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return serverEvents.size() >= 3; }));
  EXPECT_EQ(serverEvents, (std::vector<std::string>{"data 3", "state 5>8", "closed 0"}));
  EXPECT_EQ(pair.server.State(), wsClosed);
  char last[8] = {};
  EXPECT_EQ(pair.server.Receive(last, sizeof last), 3);  // still readable after the peer's close
  EXPECT_EQ(std::string(last, 3), "bye");

  int errors = 0;
  pair.client.OnError = [&](TWSocket*) { ++errors; };
  EXPECT_EQ(pair.client.Send("x", 1), -1);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(pair.client.LastError(), ENOTCONN);
}

TEST(TWSocket, AWaitThatDoesNotPumpSeesThePeersCloseAtOnce) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.Connected());
  int closedEvents = 0;
  pair.server.OnSessionClosed = [&](TWSocket*, int) { ++closedEvents; };

  ASSERT_EQ(pair.client.Send("0123456789", 10), 10);
  pair.client.Close();

  // Ten minutes of rounds: only the close noticed inside the wait ends it in time.
  const bool ended = WaitRoundsOnSocket(
      pair.server, 60000, [&] { return pair.server.RcvdCount() >= 100 || pair.server.State() != wsConnected; });
  EXPECT_TRUE(ended);
  EXPECT_EQ(pair.server.State(), wsClosed);
  EXPECT_EQ(pair.server.RcvdCount(), 10);
  EXPECT_EQ(closedEvents, 0);  // the events belong to the pump

  ProcessMessages();
  EXPECT_EQ(closedEvents, 1);
  EXPECT_EQ(pair.server.RcvdCount(), 10);
  pair.server.Close();
  EXPECT_EQ(pair.server.RcvdCount(), 0);
  EXPECT_EQ(closedEvents, 1);
}

TEST(TWSocket, LingerOnWithoutTimeoutResetsTheConnection) {
  ConnectedPair pair;
  pair.client.Close();
  pair.server.Close();
  pair.client.LingerOnOff = wsLingerOn;
  pair.client.LingerTimeout = 0;
  pair.client.Port = pair.listener.GetXPort();
  ASSERT_TRUE(pair.client.Connect());
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return pair.Connected(); }));
  int serverClosedError = -1;
  pair.server.OnSessionClosed = [&](TWSocket*, int error) { serverClosedError = error; };

  pair.client.Close();
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return serverClosedError != -1; }));
  EXPECT_EQ(serverClosedError, ECONNRESET);
}

TEST(TWSocket, ListensOnLoopbackByDefaultAndFailsOnABusyPort) {
  TWSocket listener;
  int accepted = 0;
  listener.OnSessionAvailable = [&](TWSocket* sender, int) {
    ::close(sender->Accept());
    ++accepted;
  };
  const std::string port = ListenOnFreePort(listener);
  ASSERT_NE(port, "");
  EXPECT_EQ(listener.State(), wsListening);

  // Another loopback address of this machine finds nothing: the bind was to 127.0.0.1 only.
  TWSocket elsewhere;
  elsewhere.Addr = "127.0.0.2";
  elsewhere.Port = port;
  ASSERT_TRUE(elsewhere.Connect());
  TWSocket here;
  here.Port = port;
  ASSERT_TRUE(here.Connect());
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return elsewhere.State() == wsClosed && accepted == 1; }));
  EXPECT_EQ(elsewhere.LastError(), ECONNREFUSED);

  TWSocket second;
  second.ReuseAddr = true;  // lets a port in TIME_WAIT be bound again, never a listening one
  second.Port = port;
  std::vector<TSocketState> states;
  second.OnChangeState = [&](TWSocket*, TSocketState, TSocketState now) { states.push_back(now); };
  int errors = 0;
  second.OnError = [&](TWSocket*) { ++errors; };
  EXPECT_FALSE(second.Listen());
  EXPECT_EQ(second.State(), wsClosed);
  EXPECT_EQ(second.LastError(), EADDRINUSE);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsClosed}));
}

TEST(TWSocket, RefusesBadSettingsAtOnce) {
  struct Case {
    const char* addr;
    const char* port;
    const char* proto;
  };
  const Case cases[] = {
      {"127.0.0.1", "65536", "tcp"}, {"127.0.0.1", "12a", "tcp"},  {"127.0.0.1", "", "tcp"},
      {"", "8000", "tcp"},           {"1.2.3.4.5", "8000", "tcp"}, {"127.0.0.1", "8000", "udp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + ":" + c.port + "/" + c.proto);
    for (bool listen : {false, true}) {
      TWSocket socket;
      socket.Addr = c.addr;
      socket.Port = c.port;
      socket.Proto = c.proto;
      int errors = 0;
      socket.OnError = [&](TWSocket*) { ++errors; };
      EXPECT_FALSE(listen ? socket.Listen() : socket.Connect());
      EXPECT_EQ(errors, 1);
      EXPECT_NE(socket.LastError(), 0);
      EXPECT_EQ(socket.State(), wsClosed);
    }
  }
  TWSocket idle;
  EXPECT_EQ(idle.Send("x", 1), -1);
  EXPECT_EQ(idle.LastError(), ENOTCONN);
  EXPECT_EQ(idle.Accept(), kInvalidSocket);
}

TEST(TWSocket, AHandlerMayCloseItsSocketAndRebindItsEvent) {
  ConnectedPair pair;
  ASSERT_TRUE(pair.Connected());
  int calls = 0;
  pair.server.OnDataAvailable = [&](TWSocket* sender, int) {
    ++calls;
    sender->OnDataAvailable = nullptr;  // as a session does before reading the rest itself
    sender->Close();
  };
  ASSERT_EQ(pair.client.Send("abc", 3), 3);
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return pair.server.State() == wsClosed; }));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(WaitRounds(kGuardRounds, [&] { return pair.client.State() == wsClosed; }));
}

}  // namespace
}  // namespace platform
