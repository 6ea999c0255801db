// The slap checks of the SDK on a synthetic right-hand slap of 1600 x 1000: `WX_Segment` (boxes,
// finger images and each finger's quality) and `WX_SequenceCheck` of the four fingers of a second,
// lighter impression of the hand against it, each on one thread and on all cores, beside a
// baseline of a 3 x 3 mean pass over the same slap measured in the same run.

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/ImageFilters.h"
#include "scanner_sdk/WX_SDK.h"
#include "simulators/SlapScannerSimulator.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/TempFolder.h"

namespace {

constexpr int32_t kRightFour = 2;

const simulators::SyntheticSlapPrint& Slap(double pressure) {
  static const simulators::SyntheticSlapPrint firm = [] {
    simulators::SlapSpec spec;
    return simulators::SyntheticSlapWithTruth(spec);
  }();
  static const simulators::SyntheticSlapPrint light = [] {
    simulators::SlapSpec spec;
    spec.pressure = 0.3;
    return simulators::SyntheticSlapWithTruth(spec);
  }();
  return pressure < 0.5 ? light : firm;
}

// The exports ask only that the SDK found a scanner: one simulated scanner in the process's bus
// folder, found once.
void FindScanner() {
  static platform::SystemDeviceClock clock;
  static std::unique_ptr<simulators::SlapScannerSimulator> scanner = [] {
    auto* folder = new qvtesting::TempFolder;
    ::setenv("WX_SCANNER_BUS", ("sim:" + folder->Path()).c_str(), 1);
    auto made = std::make_unique<simulators::SlapScannerSimulator>(folder->Path(), 0, 8100, clock);
    made->start();
    int32_t count = 0;
    WX_InitSDK(0, 0, &count);
    return made;
  }();
}

// Argument: threads, 0 for every core.
void UseThreads(const benchmark::State& state) {
  omp_set_num_threads(state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_num_procs());
}

void BM_MeanPassBaseline(benchmark::State& state) {
  const imaging::GreyImage& slap = Slap(0.5).image;
  auto rows = imaging::rowImageFromGrey(slap);
  for (auto _ : state) {
    imaging::meanFilter3x3(slap.width, slap.height, *rows);
    benchmark::DoNotOptimize(rows->block.get());
  }
}

void BM_Segment(benchmark::State& state) {
  FindScanner();
  UseThreads(state);
  const imaging::GreyImage& slap = Slap(0.5).image;
  int32_t count = 0;
  for (auto _ : state) {
    WX_SegmentInfo* records = nullptr;
    uint8_t** images = nullptr;
    int32_t *widths = nullptr, *heights = nullptr;
    if (WX_Segment(slap.pixels.data(), slap.width, slap.height, kRightFour, &count, &records, &images, &widths,
                   &heights) != 0)
      state.SkipWithError("the slap was not segmented");
    for (int32_t i = 0; images != nullptr && i < count; ++i) WX_FreeImageData(images[i]);
    WX_FreeImageData(records);
    WX_FreeImageData(images);
    WX_FreeImageData(widths);
    WX_FreeImageData(heights);
  }
  state.counters["fingers"] = count;
}

void BM_SequenceCheck(benchmark::State& state) {
  FindScanner();
  UseThreads(state);
  const simulators::SyntheticSlapPrint& later = Slap(0.3);
  std::vector<std::vector<uint8_t>> captures;
  std::vector<int32_t> widths, heights;
  for (const auto& f : later.fingers) {
    std::vector<uint8_t> cut;
    for (int y = f.box_y; y < f.box_y + f.box_height; ++y)
      for (int x = f.box_x; x < f.box_x + f.box_width; ++x)
        cut.push_back(later.image.pixels[static_cast<std::size_t>(y) * later.image.width + x]);
    captures.push_back(std::move(cut));
    widths.push_back(f.box_width);
    heights.push_back(f.box_height);
  }
  std::vector<uint8_t*> images;
  for (auto& c : captures) images.push_back(c.data());
  std::vector<uint8_t> slap = Slap(0.5).image.pixels;
  std::vector<int32_t> codes(images.size(), -1);
  int named = 0;
  for (auto _ : state) {
    if (WX_SequenceCheck(static_cast<int32_t>(images.size()), images.data(), widths.data(), heights.data(), slap.data(),
                         Slap(0.5).image.width, Slap(0.5).image.height, kRightFour, codes.data(), 2) != 0)
      state.SkipWithError("the sequence check failed");
    named = 0;
    for (int32_t code : codes) named += code != 0;
  }
  state.counters["captures"] = static_cast<double>(images.size());
  state.counters["named"] = named;
}

}  // namespace

BENCHMARK(BM_MeanPassBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Segment)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SequenceCheck)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
