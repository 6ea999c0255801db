// Frame reads of 1600 x 1500 from the simulated scanner through the simulator bus, beside the
// raw socket moving the same bytes in the same chunks (the baseline, measured in the same run).

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/BulkSocket.h"
#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"
#include "scanner_sdk/SocketScannerBus.h"
#include "simulators/SlapScannerSimulator.h"
#include "testing/TempFolder.h"

namespace {

constexpr int kWidth = 1600, kHeight = 1500;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kWidth) * kHeight;

void FrameReadsThroughTheSimulatorBus(benchmark::State& state) {
  qvtesting::TempFolder folder;
  platform::SystemDeviceClock clock;
  simulators::SlapScannerSimulator scanner(folder.Path(), 0, 1001, clock);
  scanner.start();
  wx_sdk::ScannerTransport transport(std::make_unique<wx_sdk::SocketScannerBus>(folder.Path(), clock));
  wx_sdk::ScanDevice device(0, clock);
  transport.openPipes(scanner.socketPath(), device.pipeA, device.pipeB);
  wx_sdk::sendWindowCommand(device, wx_sdk::kOpCaptureWindow, 0, 0, kWidth, kHeight, 8, 49, 0);
  scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Slap); });
  std::vector<uint8_t> frame(kFrameBytes);
  int32_t width, height;
  for (auto _ : state) {
    if (wx_sdk::readCaptureFrame(device, frame, width, height) != wx_sdk::kOk) state.SkipWithError("frame read failed");
    scanner.clearTranscript();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FrameReadsThroughTheSimulatorBus)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes in the same 64 KiB pieces over a bare socket pair, read as they are written.
void RawSocketBaseline(benchmark::State& state) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::vector<uint8_t> source(kFrameBytes, 0x80), sink(65'536);
  bool running = true;
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t done = 0; done < kFrameBytes;) {
        ssize_t sent = ::send(fds[0], source.data() + done, std::min<std::size_t>(65'536, kFrameBytes - done), 0);
        if (sent <= 0) break;
        done += static_cast<std::size_t>(sent);
      }
    });
    for (std::size_t done = 0; done < kFrameBytes && running;) {
      ssize_t got = ::recv(fds[1], sink.data(), std::min<std::size_t>(sink.size(), kFrameBytes - done), 0);
      if (got <= 0) running = false;
      done += static_cast<std::size_t>(got);
    }
    writer.join();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(RawSocketBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
