// The packet layer and the host role over loopback, each next to a plain baseline in the same
// run: a 1 MiB message at the largest packet size against stop-and-wait over raw sockets, and
// sign-on requests against one host instance.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "host_protocol/SocketChannel.h"
#include "host_protocol/tests/HostFixture.h"
#include "testing/PacketTestSocket.h"
#include "testing/RelayPeer.h"

using namespace relay;
using namespace relay_test;

namespace {

constexpr size_t kMessageSize = 1 << 20;
constexpr uint16_t kLargestPacketSize = 32000 + 21;

void NoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A 1 MiB message at the largest packet size, client copy on this thread and session copy on a
// thread of its own, against stop-and-wait over raw sockets: the same amount of data in chunks of
// the same size, each waited for with a 19-byte reply. Each iteration times one of each, so both
// see the same machine; the counters are the medians over the iterations, and the median of the
// iterations' ratios.
void BM_MessageAgainstRawStopAndWait(benchmark::State& state) {
  platform::EnsureApplication();
  std::atomic<bool> stop{false};

  RawListener sessionListener;
  std::thread session([&] {
    RawPeer accepted = sessionListener.Accept();
    platform::EnsureEventLoop();
    platform::TWSocket socket;
    socket.Dup(::dup(accepted.fd()));
    SocketChannel channel(socket, WaitStyle::SleepOnly, &stop);
    TCommsContainer container;
    container.Timeout = 5000;
    while (!stop) {
      std::vector<uint8_t> data;
      uint8_t compression;
      std::string text;
      if (ReceiveData(channel, container, data, compression, 5000, text, PacketCopy::Session) != 0) break;
    }
  });
  RawPeer client = RawPeer::Connect(sessionListener.port());
  NoDelay(client.fd());
  platform::TWSocket socket;
  socket.Dup(::dup(client.fd()));
  SocketChannel channel(socket, WaitStyle::PumpMessages);
  TCommsContainer container;
  container.PacketSize = kLargestPacketSize;

  RawListener rawListener;
  std::thread receiver([&] {
    RawPeer peer = rawListener.Accept();
    NoDelay(peer.fd());
    const Bytes reply(19, 1);
    while (!stop) {
      Bytes chunk = peer.Read(kLargestPacketSize, 2000);
      if (chunk.size() != kLargestPacketSize) break;
      peer.Write(reply);
    }
  });
  RawPeer raw = RawPeer::Connect(rawListener.port());
  NoDelay(raw.fd());
  const Bytes chunk(kLargestPacketSize, 0x5A);
  const size_t chunks = (kMessageSize + 31999) / 32000;

  // Sent without compression, which leaves the buffer as it is.
  std::vector<uint8_t> data(kMessageSize, 0x5A);
  std::vector<double> messageTimes, rawTimes, ratios;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::string text;
    if (SendData(channel, container, 50, data, 0, text) != 0) state.SkipWithError(text.c_str());
    const Clock::time_point sent = Clock::now();
    for (size_t i = 0; i < chunks; ++i) {
      raw.Write(chunk);
      raw.Read(19);
    }
    const Clock::time_point end = Clock::now();
    messageTimes.push_back(std::chrono::duration<double, std::milli>(sent - start).count());
    rawTimes.push_back(std::chrono::duration<double, std::milli>(end - sent).count());
    ratios.push_back(messageTimes.back() / rawTimes.back());
  }
  const auto median = [](std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["message_ms"] = median(messageTimes);
  state.counters["raw_ms"] = median(rawTimes);
  state.counters["ratio"] = median(ratios);
  stop = true;
  socket.Close();
  raw.Close();
  session.join();
  receiver.join();
}
BENCHMARK(BM_MessageAgainstRawStopAndWait)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

class SignOnHost {
 public:
  SignOnHost() {
    platform::EnsureApplication();
    port_ = ClosedPort();
    host_.setHostPort(std::to_string(port_));
    host_.OnHOSTSignOnRequest = [this](const std::string& id, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                       int16_t) { host_.HOSTSignOnProcessed(id, 1, 1, 0); };
    host_.ActivateHost();
  }
  ~SignOnHost() { host_.DeactivateHost(); }
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
  TRelayComms host_;
};

// Requests per second from 32 raw clients at once, each doing its requests one after another.
void BM_SignOnsFrom32Clients(benchmark::State& state) {
  SignOnHost host;
  constexpr int kClients = 32, kPerClient = 8;
  for (auto _ : state) {
    std::atomic<int> failures{0};
    RunBesidePump([&] {
      std::vector<std::thread> clients;
      for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&] {
          for (int i = 0; i < kPerClient; ++i)
            if (RawRequest(host.port(), 0, SignOnRequest(1 + i)).size() != 15) ++failures;
        });
      for (auto& t : clients) t.join();
    });
    if (failures) state.SkipWithError("a sign-on failed");
  }
  state.SetItemsProcessed(state.iterations() * kClients * kPerClient);
}
BENCHMARK(BM_SignOnsFrom32Clients)->Unit(benchmark::kMillisecond)->UseRealTime();

// One request against an idle host: connection, request, reply and the session's end.
void BM_SignOnLatencyIdleHost(benchmark::State& state) {
  SignOnHost host;
  for (auto _ : state) {
    Bytes reply;
    RunBesidePump([&] { reply = RawRequest(host.port(), 0, SignOnRequest(7)); });
    if (reply.size() != 15) state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_SignOnLatencyIdleHost)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
