// Ping-pong of one 19-byte message (the size of a packet's two headers, the packet layer's echo)
// between a client on the main thread and a session thread over loopback: once through the
// stand-in sockets with their pumps and round waits, once over plain blocking sockets. The
// stand-in's waits must follow the data, not 10 ms rounds, so its round trip should stay within
// a small factor of the plain one; the run ends by printing that factor.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/TThread.h"
#include "platform/TWSocket.h"
#include "platform/WaitRounds.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMessageSize = 19;
constexpr uint32_t kGuardRounds = 1000;

std::map<std::string, double> g_roundTripNs;

void Record(benchmark::State& state, const char* name, Clock::time_point start) {
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (state.iterations() > 0) g_roundTripNs[name] = ns / static_cast<double>(state.iterations());
}

// The stand-in's session side: takes the accepted handle on its own thread and echoes
// everything, pumping only its own socket.
class EchoSession : public platform::TThread {
 public:
  explicit EchoSession(platform::TSocket handle) : handle_(handle) {}
  ~EchoSession() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    platform::TWSocket socket;
    socket.Dup(handle_);
    socket.OnDataAvailable = [](platform::TWSocket* sender, int) {
      char bytes[256];
      const int n = sender->Receive(bytes, sizeof bytes);
      sender->Send(bytes, n);
    };
    while (!Terminated() && socket.State() == platform::wsConnected) {
      platform::WaitRounds(kGuardRounds, [&] { return Terminated() || socket.State() != platform::wsConnected; });
    }
  }

 private:
  platform::TSocket handle_;
};

void BM_RoundTripStandIn(benchmark::State& state) {
  platform::TWSocket listener;
  platform::TWSocket client;
  std::unique_ptr<EchoSession> session;
  listener.OnSessionAvailable = [&](platform::TWSocket* sender, int) {
    session = std::make_unique<EchoSession>(sender->Accept());
    session->Start();
  };
  if (!listener.Listen()) return state.SkipWithError("listen failed");
  client.Port = listener.GetXPort();
  client.Connect();
  platform::WaitRounds(kGuardRounds, [&] { return client.State() == platform::wsConnected && session; });

  char message[kMessageSize];
  std::memset(message, 'p', sizeof message);
  char reply[kMessageSize];
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    client.Send(message, kMessageSize);
    if (!platform::WaitRounds(kGuardRounds, [&] { return client.RcvdCount() >= kMessageSize; })) {
      return state.SkipWithError("no echo");
    }
    client.Receive(reply, kMessageSize);
  }
  Record(state, "stand-in", start);
  client.Close();
}

bool SendAll(int fd, const char* data, int size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<int>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char* data, int size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, static_cast<size_t>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<int>(n);
  }
  return true;
}

void BM_RoundTripPlainSockets(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return state.SkipWithError("listen failed");
  }
  const int on = 1;
  std::thread echo([listener, on] {
    const int peer = ::accept(listener, nullptr, nullptr);
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char bytes[kMessageSize];
    while (ReceiveAll(peer, bytes, kMessageSize) && SendAll(peer, bytes, kMessageSize)) {
    }
    ::close(peer);
  });
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("connect failed");
  } else {
    char message[kMessageSize];
    std::memset(message, 'p', sizeof message);
    char reply[kMessageSize];
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
      if (!SendAll(client, message, kMessageSize) || !ReceiveAll(client, reply, kMessageSize)) {
        state.SkipWithError("no echo");
        break;
      }
    }
    Record(state, "plain", start);
  }
  ::close(client);
  echo.join();
  ::close(listener);
}

BENCHMARK(BM_RoundTripStandIn)->UseRealTime();
BENCHMARK(BM_RoundTripPlainSockets)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto standIn = g_roundTripNs.find("stand-in");
  const auto plain = g_roundTripNs.find("plain");
  if (standIn != g_roundTripNs.end() && plain != g_roundTripNs.end() && plain->second > 0) {
    std::printf("round trip: stand-in %.1f us, plain %.1f us, ratio %.2f (goal: at most 3)\n", standIn->second / 1000,
                plain->second / 1000, standIn->second / plain->second);
  }
  return 0;
}
