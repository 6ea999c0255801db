// The capture pipeline of the SDK on a simulated scanner of 1600 x 1500 frames: frames through the
// flat path per second (acquisition, correction, filters, preview, decision), and the time from
// the decision to the capture callback (a capture-now: the capture window, its frame, the
// finished image and the callback). The baseline, measured in the same run, is the bare frame
// read of the same size through the same simulator bus.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/SocketScannerBus.h"
#include "scanner_sdk/WX_SDK.h"
#include "simulators/SlapScannerSimulator.h"
#include "testing/ScannerBusFolder.h"
#include "testing/TempFolder.h"

namespace {

constexpr int kWidth = 1600, kHeight = 1500;
constexpr std::size_t kConfigWidth = 292, kConfigHeight = 294;

std::unique_ptr<simulators::SlapScannerSimulator> frameScanner(const std::string& folder,
                                                               const platform::DeviceClock& clock) {
  auto scanner = std::make_unique<simulators::SlapScannerSimulator>(folder, 0, 9001, clock);
  scanner->withModel([](simulators::SlapScannerModel& model) {
    model.setConfigValue(kConfigWidth, kWidth);
    model.setConfigValue(kConfigHeight, kHeight);
    model.setScene(simulators::PlatenScene::Slap);
  });
  scanner->start();
  return scanner;
}

struct Previews {
  std::mutex mutex;
  std::condition_variable arrived;
  int64_t count = 0;
};
Previews& previews() {
  static Previews* made = new Previews;
  return *made;
}
void countPreview(int32_t, int32_t, uint8_t* frame, int32_t, int32_t) {
  WX_FreeImageData(frame);
  std::lock_guard<std::mutex> hold(previews().mutex);
  ++previews().count;
  previews().arrived.notify_all();
}
void waitPreviews(int64_t count) {
  std::unique_lock<std::mutex> hold(previews().mutex);
  previews().arrived.wait(hold, [&] { return previews().count >= count; });
}
int64_t previewCount() {
  std::lock_guard<std::mutex> hold(previews().mutex);
  return previews().count;
}

// An opened scanner in four-finger mode without the sensor check, with the preview counter.
int32_t openScanner() {
  int32_t count = 0, handle = -1;
  WX_InitSDK(0, 0, &count);
  WX_InitDevice(0, &handle);
  WX_SetAutomaticCalibrate(handle, 0);
  WX_SetCaptureMode(handle, 4, 3, 0);
  WX_RegisterPreviewCallback(handle, countPreview);
  return handle;
}

void FlatPathFramesPerSecond(benchmark::State& state) {
  platform::SystemDeviceClock clock;
  auto scanner = frameScanner(qvtesting::scannerBusFolder(), clock);
  int32_t handle = openScanner();
  // A manual capture: every frame takes the flat path and the preview, and the capture runs on.
  if (WX_StartCapture(handle, 0, 0) != 0) state.SkipWithError("the capture did not start");
  waitPreviews(previewCount() + 1);
  for (auto _ : state) {
    waitPreviews(previewCount() + 1);
    scanner->clearTranscript();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  WX_AbortCapture(handle);
  WX_ExitAllDevices();
}
BENCHMARK(FlatPathFramesPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void DecisionToCallback(benchmark::State& state) {
  platform::SystemDeviceClock clock;
  auto scanner = frameScanner(qvtesting::scannerBusFolder(), clock);
  int32_t handle = openScanner();
  for (auto _ : state) {
    state.PauseTiming();
    WX_StartCapture(handle, 0, 0);
    waitPreviews(previewCount() + 1);
    scanner->clearTranscript();
    state.ResumeTiming();
    uint8_t* image = nullptr;
    int32_t width = 0, height = 0;
    if (WX_TakeCurrentImageData(handle, 60'000, &image, &width, &height) != 0) state.SkipWithError("no image");
    WX_FreeImageData(image);
    state.PauseTiming();
    wx_sdk::SdkManager::instance().lockSlotByHandle(handle, false)->device->waitThreadsParked(60'000);
    state.ResumeTiming();
  }
  WX_ExitAllDevices();
}
BENCHMARK(DecisionToCallback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Baseline: the bare frame read of the same size through the same bus.
void FrameReadBaseline(benchmark::State& state) {
  qvtesting::TempFolder folder;
  platform::SystemDeviceClock clock;
  auto scanner = frameScanner(folder.Path(), clock);
  wx_sdk::ScannerTransport transport(std::make_unique<wx_sdk::SocketScannerBus>(folder.Path(), clock));
  wx_sdk::ScanDevice device(0, clock);
  transport.openPipes(scanner->socketPath(), device.pipeA, device.pipeB);
  wx_sdk::sendWindowCommand(device, wx_sdk::kOpCaptureWindow, 0, 0, kWidth, kHeight, 8, 49, 0);
  scanner->withModel([](simulators::SlapScannerModel& model) { model.prepareScene(simulators::PlatenScene::Slap); });
  std::vector<uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
  int32_t width = 0, height = 0;
  for (auto _ : state) {
    if (wx_sdk::readCaptureFrame(device, frame, width, height) != wx_sdk::kOk) state.SkipWithError("frame read failed");
    scanner->clearTranscript();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(FrameReadBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
BENCHMARK_MAIN();
