// The flat path of a finished type-48 capture on one frame: flat-field correction of the raw
// 2524 x 1512 frame against its reference, the contrast curve, and the Lanczos geometric
// correction to 1600 x 1500. Measured on one thread (the baseline) and on all cores, beside
// OpenCV's own remap and table look-up doing the same kind of work, all in the same run.

#include <benchmark/benchmark.h>

#include <time.h>

#include <opencv2/imgproc.hpp>

#include "scanner_sdk/ContrastCurves.h"
#include "scanner_sdk/CorrectionTables.h"
#include "scanner_sdk/FlatField.h"
#include "scanner_sdk/Remap.h"

namespace {

constexpr int kWindowWidth = 2524, kWindowHeight = 1512;

struct Fixture {
  imaging::GreyImage raw{kWindowWidth, kWindowHeight};
  wx_sdk::IntImage reference;
  wx_sdk::CorrectionTables tables;
  Fixture() {
    imaging::GreyImage lit(kWindowWidth, kWindowHeight);
    for (int r = 0; r < kWindowHeight; ++r) {
      for (int c = 0; c < kWindowWidth; ++c) {
        int shading = 200 - (c - kWindowWidth / 2) * (c - kWindowWidth / 2) / 80'000;
        lit.At(c, r) = static_cast<uint8_t>(shading);
        raw.At(c, r) = static_cast<uint8_t>(shading * (96 + ((c / 9 + r / 7) % 2) * 100) / 255);
      }
    }
    reference = wx_sdk::buildReference(lit).reference;
    wx_sdk::buildTables1600(kWindowWidth, kWindowHeight, tables);
  }
};

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void FlatPathChain(benchmark::State& state) {
  const Fixture& f = fixture();
  cv::setNumThreads(static_cast<int>(state.range(0)));
  imaging::GreyImage frame, out(1600, 1500);
  const double cpuBefore = ProcessCpuSeconds();
  for (auto _ : state) {
    frame = f.raw;
    wx_sdk::flatFieldCorrect(wx_sdk::kFlatSameSize, 48, frame, f.reference, 0, 0, 220);
    wx_sdk::contrastCurve(40, 215, 12, frame);
    if (!wx_sdk::geometricCorrect(f.tables, frame, wx_sdk::RemapKernel::lanczos, false, out)) {
      state.SkipWithError("remap refused");
    }
    benchmark::DoNotOptimize(out.pixels.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The work of all threads per frame: beside the one-thread figure it shows what sharing the rows
  // costs, and divided by the threads the time a frame takes where each has a core of its own.
  const double cpuPerFrame = (ProcessCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["all_threads_cpu_ms"] = 1000 * cpuPerFrame;
  state.counters["per_thread_ms"] = 1000 * cpuPerFrame / static_cast<double>(state.range(0));
}
BENCHMARK(FlatPathChain)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(cv::getNumberOfCPUs())
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// OpenCV on its own threads: integer division against the reference, a table look-up and its
// 8 x 8 Lanczos remap through the same tables.
void OpenCvChainBaseline(benchmark::State& state) {
  cv::setNumThreads(-1);  // all cores
  const Fixture& f = fixture();
  cv::Mat reference(kWindowHeight, kWindowWidth, CV_32SC1, const_cast<int32_t*>(f.reference.values.data()));
  cv::Mat mapX(1500, 1600, CV_32FC1, const_cast<float*>(f.tables.x.data()));
  cv::Mat mapY(1500, 1600, CV_32FC1, const_cast<float*>(f.tables.y.data()));
  cv::Mat lut(1, 256, CV_8UC1), raw(kWindowHeight, kWindowWidth, CV_8UC1, const_cast<uint8_t*>(f.raw.pixels.data()));
  for (int v = 0; v < 256; ++v) lut.at<uint8_t>(v) = static_cast<uint8_t>(255 - v);
  cv::Mat scaled, corrected, curved, out;
  for (auto _ : state) {
    raw.convertTo(scaled, CV_32SC1, 220);
    cv::divide(scaled, reference, corrected, 1, CV_8UC1);
    cv::LUT(corrected, lut, curved);
    cv::remap(curved, out, mapX, mapY, cv::INTER_LANCZOS4, cv::BORDER_CONSTANT, cv::Scalar(255));
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(OpenCvChainBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
