// Accepted connections handed to session threads that pump their own sockets.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessMessages.h"
#include "platform/TThread.h"
#include "platform/TWSocket.h"
#include "platform/WaitRounds.h"
#include "testing/LoopbackSockets.h"

namespace platform {
namespace {

using qvtesting::kGuardRounds;
using qvtesting::ListenOnFreePort;

// A session thread as the host role runs them: it takes the accepted handle over on its own
// thread and pumps its own socket until the connection ends.
class SessionThread : public TThread {
 public:
  using Handler = std::function<void(TWSocket&)>;
  SessionThread(TSocket handle, Handler onData, std::function<void()> onDestroy = {})
      : handle_(handle), onData_(std::move(onData)), onDestroy_(std::move(onDestroy)) {}
  ~SessionThread() override {
    if (onDestroy_) onDestroy_();
  }

  TWSocket Socket;

 protected:
  void Execute() override {
    if (!Socket.Dup(handle_)) return;
    Socket.OnDataAvailable = [this](TWSocket* sender, int) { onData_(*sender); };
    WaitRounds(6 * kGuardRounds, [this] { return Socket.State() == wsClosed; });
  }

 private:
  TSocket handle_;
  Handler onData_;
  std::function<void()> onDestroy_;
};

// What the sessions saw, gathered from their threads.
struct SessionLog {
  std::mutex lock;
  std::vector<std::thread::id> eventThreads;
  std::vector<std::thread::id> destroyThreads;
  std::atomic<int> destroyed{0};
  int terminated = 0;        // main thread only
  int terminatedOnMain = 0;  // main thread only
};

// Serves a request of a 4-byte length and that many bytes, as a session does: the first bytes
// raise the event, the rest is read by a wait that does not pump. Answers, then waits for the
// client to close.
void ServeLengthPrefixed(TWSocket& socket, SessionLog& log) {
  socket.OnDataAvailable = nullptr;
  {
    std::lock_guard guard(log.lock);
    log.eventThreads.push_back(std::this_thread::get_id());
  }
  uint32_t length = 0;
  if (!WaitRoundsOnSocket(socket, kGuardRounds, [&] { return socket.RcvdCount() >= 4; })) return;
  socket.Receive(&length, 4);
  if (!WaitRoundsOnSocket(socket, kGuardRounds, [&] { return socket.RcvdCount() >= static_cast<int>(length); })) {
    return;
  }
  std::string text(length, '\0');
  socket.Receive(text.data(), static_cast<int>(length));
  const std::string reply = "echo " + text + " from " + socket.GetPeerAddr();
  socket.Send(reply.data(), static_cast<int>(reply.size()));
}

// The host side on the main thread: every accepted connection becomes a session thread.
void HostSessions(TWSocket& listener, SessionLog& log) {
  listener.OnSessionAvailable = [&log](TWSocket* sender, int) {
    const TSocket handle = sender->Accept();
    if (handle == kInvalidSocket) return;
    auto* session = new SessionThread(
        handle, [&log](TWSocket& socket) { ServeLengthPrefixed(socket, log); },
        [&log] {
          std::lock_guard guard(log.lock);
          log.destroyThreads.push_back(std::this_thread::get_id());
          ++log.destroyed;
        });
    session->FreeOnTerminate = true;
    session->OnTerminate = [&log](TThread*) {
      ++log.terminated;
      if (IsMainThread()) ++log.terminatedOnMain;
    };
    session->Start();
  };
}

struct Client {
  TWSocket socket;
  std::string request;
  std::string reply;

  std::string Expected() const { return "echo " + request + " from 127.0.0.1"; }
  void SendHeader() {
    const uint32_t length = static_cast<uint32_t>(request.size());
    socket.Send(&length, 4);
  }
  void SendBody() { socket.Send(request.data(), static_cast<int>(request.size())); }
  bool Answered() {
    char chunk[256];
    while (int n = socket.Receive(chunk, sizeof chunk)) reply.append(chunk, static_cast<size_t>(n));
    return reply.size() >= Expected().size();
  }
};

TEST(SessionThreads, AnAcceptedConnectionIsServedByAThreadWithItsOwnPump) {
  TWSocket listener;
  SessionLog log;
  HostSessions(listener, log);
  Client client;
  client.request = "a request whose body comes later";
  client.socket.Port = ListenOnFreePort(listener);
  ASSERT_TRUE(client.socket.Connect());
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return client.socket.State() == wsConnected; }));

  client.SendHeader();
  WaitRounds(3, [] { return false; });  // the session is inside its non-pumping wait by now
  client.SendBody();
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return client.Answered(); }));
  EXPECT_EQ(client.reply, client.Expected());

  client.socket.Close();
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return log.destroyed == 1; }));
  std::lock_guard guard(log.lock);
  ASSERT_EQ(log.eventThreads.size(), 1u);
  EXPECT_NE(log.eventThreads[0], std::this_thread::get_id());
  // Freed on its own thread, after OnTerminate had run on the main thread.
  EXPECT_EQ(log.destroyThreads, log.eventThreads);
  EXPECT_EQ(log.terminated, 1);
  EXPECT_EQ(log.terminatedOnMain, 1);
}

TEST(SessionThreads, SixtyFourConnectionsAtOnceAreAllServed) {
  constexpr int kClients = 64;
  TWSocket listener;
  SessionLog log;
  HostSessions(listener, log);
  const std::string port = ListenOnFreePort(listener);
  ASSERT_NE(port, "");

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto client = std::make_unique<Client>();
    client->request = "request number " + std::to_string(i);
    client->socket.Port = port;
    Client* self = client.get();
    client->socket.OnSessionConnected = [self](TWSocket*, int error) {
      if (error != 0) return;
      self->SendHeader();
      self->SendBody();
    };
    ASSERT_TRUE(client->socket.Connect());
    clients.push_back(std::move(client));
  }

  const bool allAnswered = WaitRounds(3 * kGuardRounds, [&] {
    for (auto& client : clients) {
      if (!client->Answered()) return false;
    }
    return true;
  });
  ASSERT_TRUE(allAnswered);
  for (auto& client : clients) EXPECT_EQ(client->reply, client->Expected());

  for (auto& client : clients) client->socket.Close();
  ASSERT_TRUE(WaitRounds(3 * kGuardRounds, [&] { return log.destroyed == kClients; }));
  EXPECT_EQ(log.terminated, kClients);
  EXPECT_EQ(log.terminatedOnMain, kClients);
  std::lock_guard guard(log.lock);
  for (const std::thread::id& id : log.eventThreads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(SessionThreads, CloseSendsWhatWasStillBufferedBeforeItCloses) {
  TWSocket listener;
  TWSocket client;
  std::atomic<size_t> received{0};
  std::unique_ptr<SessionThread> reader;
  listener.OnSessionAvailable = [&](TWSocket* sender, int) {
    reader = std::make_unique<SessionThread>(sender->Accept(), [&](TWSocket& socket) {
      char chunk[65536];
      while (int n = socket.Receive(chunk, sizeof chunk)) received += static_cast<size_t>(n);
    });
    reader->Start();
  };
  client.Port = ListenOnFreePort(listener);
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return client.State() == wsConnected && reader; }));

  const std::vector<char> bulk(16 << 20, 'x');
  ASSERT_EQ(client.Send(bulk.data(), static_cast<int>(bulk.size())), static_cast<int>(bulk.size()));
  client.Close();  // FlushTimeout 60 s: waits until the reader has taken the rest
  reader->WaitFor();
  EXPECT_EQ(received, bulk.size());
  EXPECT_EQ(reader->Socket.State(), wsClosed);
}

}  // namespace
}  // namespace platform
