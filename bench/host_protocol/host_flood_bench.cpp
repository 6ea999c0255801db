// The host role under hostile load, each scenario in a process of its own so that its memory
// figures are its own:
// - compressed bombs: 100 messages at once on each large request type, each inflating to its
//   type's ceiling, from senders that never echo the reply; the host's peak memory beside its
//   idle memory, and whether an offline package sent during the bombs is taken. Run with the
//   default settings and, as the baseline, with the former ceiling and budget (64 MiB, 512 MiB).
// - idle flood: 2,000 silent connections, then a sign-on from another client; its answer time
//   beside the same sign-on on an idle host.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_protocol/Compression.h"
#include "host_protocol/OfflinePackage.h"
#include "host_protocol/PacketLayer.h"
#include "host_protocol/RelayCommsU.h"
#include "platform/ProcessMessages.h"
#include "testing/PumpUntil.h"
#include "testing/RawSockets.h"
#include "testing/RelayPeer.h"

using namespace relay;
using namespace qvtesting;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBombsPerType = 100;
constexpr int kSilentConnections = 2000;

double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024;
    }
  }
  return 0;
}

// Activates a host on a free loopback port; false when it could not listen.
bool Activate(TRelayComms& host, uint16_t& port) {
  port = ClosedPort();
  host.setHostPort(std::to_string(port));
  host.setTimeout(30000);  // the echo waits that the bombs' senders leave unanswered
  return host.ActivateHost() == 0;
}

// Runs the main thread's pump until work, on a thread of its own, is done; samples the memory.
double RunSampling(const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  double peak = ResidentMB();
  std::thread t([&] {
    work();
    finished = true;
  });
  while (!finished) {
    platform::WaitAndProcessMessages(std::chrono::milliseconds(10));
    peak = std::max(peak, ResidentMB());
  }
  t.join();
  return peak;
}

Bytes TenFingerPackage(TRelayComms& comms) {
  FingerSlots<FingerData> fingers{};
  for (int i = 0; i < 10; ++i) {
    fingers[i].FingerNumber = static_cast<uint16_t>(i + 1);
    fingers[i].FingerQuality = 60;
    fingers[i].Image.assign(25000, static_cast<uint8_t>(i * 17 + 3));  // a WSQ finger's size
    for (size_t b = 0; b < fingers[i].Image.size(); ++b) fingers[i].Image[b] ^= static_cast<uint8_t>(b * 131 >> 3);
  }
  ApplicantStaticData applicant;
  applicant.CaptureIdentifier = "CAP-LEGIT";
  applicant.Name = "Nomsa";
  applicant.Surname = "Dlamini";
  applicant.Gender = 1;
  applicant.PopulationGroup = 2;
  const Bytes userData(1200, 5);
  Bytes package;
  comms.BuildCivilMatchImageStoragePackage_Offline(7001, 1, "OPERATOR01", 424242, 777, applicant, 1200, userData.data(),
                                                   fingers, package, nullptr, 0, nullptr, false, nullptr);
  return package;
}

// A ceiling or budget of 0 keeps the host's default.
// Sends a message as packets of at most 32,000 bytes, each after the echo of the one before;
// true when the host's reply came (the sender then stays silent: the reply's echo never comes).
bool SendBomb(RawPeer& peer, uint8_t type, const Bytes& stream) {
  constexpr size_t kChunk = 32000;
  const size_t count = (stream.size() + kChunk - 1) / kChunk;
  for (size_t i = 0; i < count; ++i) {
    PacketSpec spec;
    spec.type = type;
    spec.compression = 1;
    spec.index = static_cast<uint8_t>(i);
    spec.first = i == 0;
    spec.last = i == count - 1;
    const auto from = stream.begin() + static_cast<std::ptrdiff_t>(i * kChunk);
    peer.Write(
        Packet(spec, Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(kChunk, stream.size() - i * kChunk)))));
    if (peer.Read(19, 20000).size() != 19) return false;
  }
  return ReadOnePacket(peer, 20000).ok;
}

// The bombs' senders, in a process of their own so that the host's memory is the host's alone.
// Writes how many bombs were handled to `report` and keeps its connections until `release`
// closes.
void Bombers(uint16_t port, uint32_t ceiling, int report, int release) {
  const uint8_t types[] = {MT_HOST_REQUEST, MT_KVLRELAY_UPLOAD_REQUEST, MT_USER_UPLOAD_REQUEST};
  std::atomic<int> replied{0};
  std::vector<RawPeer> senders;
  std::mutex sendersLock;
  std::vector<std::thread> bombers;
  for (const uint8_t type : types) {
    Bytes stream(MessageCeiling(type, ceiling), 0);
    uint8_t compression = 0;
    CompressDataZIP(stream, compression);
    for (int i = 0; i < kBombsPerType; ++i)
      bombers.emplace_back([&, type, stream] {
        RawPeer peer = RawPeer::Connect(port);
        if (SendBomb(peer, type, stream)) ++replied;
        std::lock_guard<std::mutex> g(sendersLock);
        senders.push_back(std::move(peer));
      });
  }
  for (auto& b : bombers) b.join();
  const int handled = replied;
  (void)!::write(report, &handled, sizeof handled);
  char byte;
  (void)!::read(release, &byte, 1);
}

// A ceiling or budget of 0 keeps the host's default.
void Bombs(uint32_t ceiling, uint64_t budget, const char* label) {
  platform::EnsureApplication();
  TRelayComms host;
  uint16_t port = 0;
  if (ceiling) host.setMaxMessageSize(ceiling);
  if (budget) host.setReceiveBudget(budget);
  ceiling = host.vMaxMessageSize();
  budget = host.vReceiveBudget();
  if (!Activate(host, port)) return;
  std::atomic<int> taken{0};
  host.OnHOSTCivilMatchImageOfflineRequest = [&](const std::string& id, const TRequestCivilMatchImageOffline& r) {
    if (r.StaticData.CaptureIdentifier == "CAP-LEGIT") ++taken;
    host.HOSTCivilMatchRequestProcessed(id, 1, 60, 0);
  };
  for (int i = 0; i < 20; ++i) platform::WaitAndProcessMessages(std::chrono::milliseconds(10));
  const double idle = ResidentMB();
  int report[2], release[2];
  if (::pipe(report) != 0 || ::pipe(release) != 0) return;
  const pid_t bombers = ::fork();
  if (bombers == 0) {
    ::close(release[1]);
    Bombers(port, ceiling, report[1], release[0]);
    std::_Exit(0);
  }
  ::close(release[0]);
  int handled = 0;
  int16_t packageCode = -1;
  double packageSeconds = 0;
  const double peak = RunSampling([&] {
    // The package goes while the bombs arrive.
    TRelayComms client;
    client.setHostIP("127.0.0.1");
    client.setHostPort(std::to_string(port));
    Bytes package = TenFingerPackage(client);
    const auto start = Clock::now();
    packageCode = client.PerformHOST_REQUESTCivilMatchImage_Offline(1, 1, package);
    packageSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)!::read(report[0], &handled, sizeof handled);
  });
  double after = 0;
  RunSampling([&] { after = ResidentMB(); });
  std::printf(
      "bombs %-18s ceiling %8u budget %9llu: host idle %6.1f MB, peak %6.1f MB, after %6.1f MB (%d of %d bombs "
      "handled); package %s code %d in %.2f s\n",
      label, ceiling, static_cast<unsigned long long>(budget), idle, peak, after, handled, 3 * kBombsPerType,
      taken ? "taken," : "NOT taken,", packageCode, packageSeconds);
  std::fflush(stdout);
  ::close(release[1]);
  ::waitpid(bombers, nullptr, 0);
  host.DeactivateHost();
}

// Seconds from connect to the sign-on's reply; negative when no reply came.
double SignOnSeconds(uint16_t port) {
  const auto start = Clock::now();
  RawPeer peer = RawPeer::Connect(port);
  PacketSpec spec;
  peer.Write(Packet(spec, SignOnRequest(9)));
  if (peer.Read(19, 20000).size() != 19 || !ReadOnePacket(peer, 20000).ok) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void IdleFlood() {
  platform::EnsureApplication();
  TRelayComms host;
  uint16_t port = 0;
  if (!Activate(host, port)) return;
  host.OnHOSTSignOnRequest = [&](const std::string& id, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int16_t) {
    host.HOSTSignOnProcessed(id, 1, 1, 0);
  };
  double idle = 0, flooded = 0;
  RunSampling([&] { idle = SignOnSeconds(port); });
  std::vector<RawPeer> silent;
  const double peak = RunSampling([&] {
    for (int i = 0; i < kSilentConnections; ++i) silent.push_back(RawPeer::Connect(port));
    flooded = SignOnSeconds(port);
  });
  std::printf(
      "idle flood of %d silent connections: sign-on answered in %.3f s (idle host: %.3f s); peak %.1f MB with the "
      "clients\n",
      kSilentConnections, flooded, idle, peak);
  std::fflush(stdout);
  for (RawPeer& s : silent) s.Close();
  host.DeactivateHost();
}

// Each scenario in a child process of its own.
void InChild(const std::function<void()>& scenario) {
  const pid_t child = ::fork();
  if (child == 0) {
    scenario();
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace

int main() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  InChild([] { Bombs(64u * 1024 * 1024, 512ull * 1024 * 1024, "(former settings)"); });
  InChild([] { Bombs(0, 0, "(defaults)"); });
  InChild(IdleFlood);
  return 0;
}
