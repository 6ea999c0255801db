// Round trips of a small echo request through libKPT100.so to the simulated sensor, over the
// serial transport and over the USB transport (envelopes on the sensor's virtual serial port),
// next to a raw write/read ping-pong of the same request and reply sizes over a pty pair. Prints
// round trips per second of all three.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/sensor/RawPty.h"
#include "sensor_kit/commands/KPT100.h"
#include "simulators/SensorSimulator.h"
#include "testing/UsbSensorTree.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::vector<uint8_t> kPayload(32, 0x5A);
std::map<std::string, double> g_perSecond;

void Record(benchmark::State& state, const char* name, Clock::time_point start) {
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (state.iterations() > 0 && s > 0) g_perSecond[name] = state.iterations() / s;
}

// Echo round trips on an open link until the state ends.
void RoundTrips(benchmark::State& state, KptLinkContext* link, const char* name) {
  const std::vector<uint8_t> request = simulators::MakeIlvFrame(simulators::SensorSimulator::kEchoCommand, kPayload);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    uint8_t* reply = nullptr;
    uint32_t size = 0;
    uint8_t status = 0;
    if (KPT_SendReceive(link, simulators::SensorSimulator::kEchoCommand, request.data(),
                        static_cast<uint32_t>(request.size()), &reply, &size, nullptr, &status, nullptr) != KPT_OK) {
      state.SkipWithError("exchange failed");
      break;
    }
    KPT_FrameRelease(link, &reply);
  }
  Record(state, name, start);
}

void BM_LinkSerial(benchmark::State& state) {
  simulators::SensorSimulator sensor;
  ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor.PortPath()).c_str(), 1);
  sensor.Start();
  KptLinkContext* link = nullptr;
  if (KPT_InitCom(&link, "RS232", "\\\\.\\COM5", 115200) != KPT_OK) return state.SkipWithError("open failed");
  RoundTrips(state, link, "serial");
  KPT_CloseCom(&link);
}

void BM_LinkUsb(benchmark::State& state) {
  qvtesting::UsbSensorTree tree;
  simulators::SensorSimulator sensor(simulators::SensorSimulator::Framing::Envelope);
  if (!sensor.PlugIn(tree.Identity("1-1", "ttyACM0", "BENCH001"))) return state.SkipWithError("no tree");
  sensor.Start();
  KptLinkContext* link = nullptr;
  if (KPT_InitCom(&link, "USB", "COM3", 7000) != KPT_OK) return state.SkipWithError("open failed");
  RoundTrips(state, link, "usb");
  KPT_CloseCom(&link);
  TlUsb_Shutdown();
}

void BM_RawPingPong(benchmark::State& state) {
  int master = -1, slave = -1;
  if (!sensor_bench::OpenRawPty(&master, &slave)) return state.SkipWithError("no pty");
  const size_t requestSize = kPayload.size() + 3, replySize = kPayload.size() + 4;
  const size_t iterations = state.max_iterations;
  std::thread peer([&] {
    std::vector<uint8_t> buffer(replySize);
    for (size_t i = 0; i < iterations; ++i) {
      if (!sensor_bench::TransferAll(master, buffer.data(), requestSize, false) ||
          !sensor_bench::TransferAll(master, buffer.data(), replySize, true)) {
        break;
      }
    }
  });
  std::vector<uint8_t> buffer(replySize, 0x5A);
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    sensor_bench::TransferAll(slave, buffer.data(), requestSize, true);
    sensor_bench::TransferAll(slave, buffer.data(), replySize, false);
  }
  Record(state, "raw", start);
  peer.join();
  ::close(slave);
  ::close(master);
}

BENCHMARK(BM_LinkSerial)->UseRealTime()->Iterations(500);
BENCHMARK(BM_LinkUsb)->UseRealTime()->Iterations(500);
BENCHMARK(BM_RawPingPong)->UseRealTime()->Iterations(500);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_perSecond.count("serial") && g_perSecond.count("usb") && g_perSecond.count("raw")) {
    std::printf(
        "round trips per second: raw ping-pong %.0f; link over serial %.0f (ratio %.2f), over USB %.0f (ratio %.2f)\n",
        g_perSecond["raw"], g_perSecond["serial"], g_perSecond["raw"] / g_perSecond["serial"], g_perSecond["usb"],
        g_perSecond["raw"] / g_perSecond["usb"]);
  }
  return 0;
}
