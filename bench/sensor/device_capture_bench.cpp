// One capture of a 416x416 finger through the SDK's device object, the finger lying on the
// platen, from the request to the template in the list, with the simulated sensor on a pty paced at 115,200 baud, next
// to the lower bound of that rate: the request's and the reply's ILV bytes at ten bits a byte (without the serial
// packets' framing and acknowledgements). Prints both in milliseconds.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>

#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "simulators/SensorCommands.h"
#include "simulators/SensorSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kBaud = 115200;
double g_captureMs = 0;
double g_boundMs = 0;

simulators::FingerSpec Finger(uint64_t impression) {
  simulators::FingerSpec spec;
  spec.width = spec.height = simulators::SensorCommands::kImageSide;
  spec.seed = 61;
  spec.impression = impression;
  return spec;
}

void BM_CaptureOverPacedPty(benchmark::State& state) {
  simulators::SensorSimulator sensor;
  ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor.PortPath()).c_str(), 1);
  sensor.SetLineRate(kBaud);
  sensor.Start();
  lumeri_sdk::C_LUMERI_Device device;
  if (device.OpenDevice(5, kBaud) != 0) return state.SkipWithError("open failed");
  // The finger lies on the platen from the start; one capture first makes the simulator's image
  // of it, which a real finger needs no generator for.
  sensor.PlaceFingers({Finger(1)});
  lumeri_sdk::C_LUMERI_TemplateList warm;
  if (device.Capture(10, 1, 0, 200, 1, 0, nullptr, nullptr, warm) != 0) return state.SkipWithError("capture failed");
  double totalMs = 0;
  size_t wireBytes = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    lumeri_sdk::C_LUMERI_TemplateList list;
    if (device.Capture(10, 1, 0, 200, 1, 0, nullptr, nullptr, list) != 0) return state.SkipWithError("capture failed");
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    lumeri_sdk::T_LUMERI_TYPE_TEMPLATE type = 0;
    list.GetTemplate(0, type, length, bytes);
    // Request as sent; reply: header, status, result, record index, and the template's item.
    const size_t request = sensor.ReceivedRequests().back().size();
    const size_t reply = 3 + 1 + 1 + 4 + 3 + length;
    wireBytes = request + reply;
  }
  if (state.iterations() > 0) {
    g_captureMs = totalMs / static_cast<double>(state.iterations());
    g_boundMs = static_cast<double>(wireBytes) * 10 * 1000 / kBaud;
  }
}

BENCHMARK(BM_CaptureOverPacedPty)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_captureMs > 0) {
    std::printf("capture of one finger at %u baud: %.1f ms; bytes-on-the-wire lower bound %.1f ms (ratio %.2f)\n",
                kBaud, g_captureMs, g_boundMs, g_captureMs / g_boundMs);
  }
  return 0;
}
