// A 200 KB image message echoed by the simulated sensor through libKPT_Tlrs232.so at 115200
// baud (a pty runs at its own pace whatever the rate), next to the same bytes written and read
// raw over a pty pair, there and back. Prints the ratio and the framing overhead in bytes.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/sensor/RawPty.h"
#include "sensor_kit/commands/ILV.h"
#include "sensor_kit/serial/KPT_Tlrs232.h"
#include "sensor_kit/serial/SerialPacket.h"
#include "simulators/SensorSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kImageBytes = 200 * 1024;

std::map<std::string, double> g_ms;

std::vector<uint8_t> ImageRequest() {
  std::vector<uint8_t> frame(kImageBytes + 16);
  std::vector<uint8_t> image(kImageBytes);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>((i * 13) ^ (i >> 9));
  uint32_t length = 0;
  ILV_Init(frame.data(), &length, simulators::SensorSimulator::kEchoCommand);
  ILV_AddValue(frame.data(), static_cast<uint32_t>(frame.size()), &length, image.data(), kImageBytes);
  frame.resize(length);
  return frame;
}

void Record(benchmark::State& state, const char* name, Clock::time_point start) {
  if (state.iterations() > 0) {
    g_ms[name] = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / state.iterations();
  }
}

// Bytes on the line for one message: escaped packets one way, ACKs the other.
size_t WireBytes(const std::vector<uint8_t>& message) {
  uint8_t packet[kpt_tlrs232::kMaxPacketBytes];
  size_t total = 0;
  uint8_t sequence = 0;
  for (size_t at = 0; at < message.size(); at += kpt_tlrs232::kMaxPacketData, ++sequence) {
    const size_t chunk = std::min(kpt_tlrs232::kMaxPacketData, message.size() - at);
    total += kpt_tlrs232::BuildDataPacket(0x01, sequence, message.data() + at, chunk, packet);
    total += kpt_tlrs232::BuildAnswerPacket(0x62, sequence, packet);
  }
  return total;
}

void BM_FramedEcho(benchmark::State& state) {
  simulators::SensorSimulator sensor;
  ::setenv("QV_SERIAL_PORTS", ("COM3=" + sensor.PortPath()).c_str(), 1);
  sensor.Start();
  void* handle = nullptr;
  if (TLRS232_Initialize(&handle, "\\\\.\\COM3", 115200) != TLRS232_OK) return state.SkipWithError("open failed");
  const std::vector<uint8_t> request = ImageRequest();
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    uint8_t* reply = nullptr;
    uint32_t size = 0;
    if (TLRS232_Send(handle, request.data(), static_cast<uint32_t>(request.size())) != TLRS232_OK ||
        TLRS232_ReceiveEx(handle, 10000, &reply, &size) != TLRS232_OK || size != request.size() + 1) {
      TLRS232_ReceiveFreeEx(handle, &reply);
      state.SkipWithError("echo failed");
      break;
    }
    TLRS232_ReceiveFreeEx(handle, &reply);
  }
  Record(state, "framed", start);
  TLRS232_Close(&handle);
}

void BM_RawEcho(benchmark::State& state) {
  int master = -1, slave = -1;
  if (!sensor_bench::OpenRawPty(&master, &slave)) return state.SkipWithError("no pty");
  std::vector<uint8_t> request = ImageRequest();
  const size_t iterations = state.max_iterations;
  std::thread echo([&] {
    std::vector<uint8_t> buffer(request.size());
    for (size_t i = 0; i < iterations; ++i) {
      if (!sensor_bench::TransferAll(master, buffer.data(), buffer.size(), false) ||
          !sensor_bench::TransferAll(master, buffer.data(), buffer.size(), true)) {
        break;
      }
    }
  });
  std::vector<uint8_t> back(request.size());
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    sensor_bench::TransferAll(slave, request.data(), request.size(), true);
    sensor_bench::TransferAll(slave, back.data(), back.size(), false);
  }
  Record(state, "raw", start);
  echo.join();
  ::close(slave);
  ::close(master);
}

BENCHMARK(BM_FramedEcho)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_RawEcho)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const std::vector<uint8_t> request = ImageRequest();
  const size_t wire = WireBytes(request);
  std::printf("framing: %zu message bytes take %zu line bytes (+%zu, %.2f%%)\n", request.size(), wire,
              wire - request.size(), 100.0 * static_cast<double>(wire - request.size()) / request.size());
  if (g_ms.count("framed") && g_ms.count("raw") && g_ms["raw"] > 0) {
    std::printf("200 KB echo over the pty: framed %.2f ms, raw %.2f ms, ratio %.2f (aim: at most 1.3)\n",
                g_ms["framed"], g_ms["raw"], g_ms["framed"] / g_ms["raw"]);
    // A pty moves bytes at memory speed, so every packet's wait for its ACK shows in full; on a
    // line at 115200 baud (10 bits a byte) the bytes themselves take the time.
    const double lineMs = 1000.0 * 10 / 115200;
    const double packets = 2.0 * ((request.size() + kpt_tlrs232::kMaxPacketData - 1) / kpt_tlrs232::kMaxPacketData);
    const double turnaroundMs = (g_ms["framed"] - g_ms["raw"] * wire / request.size()) / packets;
    const double framedLine = 2 * wire * lineMs + packets * turnaroundMs, rawLine = 2 * request.size() * lineMs;
    std::printf("at 115200 baud: framed %.0f ms, raw %.0f ms, ratio %.3f (ACK turnaround %.3f ms a packet)\n",
                framedLine, rawLine, framedLine / rawLine, turnaroundMs);
  }
  return 0;
}
