// Single thread, in milliseconds: slap segmentation of a 1600 x 1000 four-finger slap beside a
// baseline of one 3 x 3 mean pass over the same slap (the cheapest stage of its mask). The
// quality class has its own benchmark (quality_bench.cpp).
#include <benchmark/benchmark.h>

#include "imaging/ImageFilters.h"
#include "imaging/SlapSegmentation.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

const imaging::GreyImage& Slap() {
  static const imaging::GreyImage slap = simulators::SyntheticSlap(simulators::SlapSpec{});
  return slap;
}

void BM_SlapMeanPassBaseline(benchmark::State& state) {
  auto rows = imaging::rowImageFromGrey(Slap());
  for (auto _ : state) {
    imaging::meanFilter3x3(Slap().width, Slap().height, *rows);
    benchmark::DoNotOptimize(rows->block.get());
  }
}

void BM_SegmentFourFingers(benchmark::State& state) {
  auto context = imaging::createSegmentationContext(Slap().width, Slap().height);
  imaging::SegmentationResult result;
  int code = 0;
  for (auto _ : state) {
    code = imaging::segmentFourFingers(Slap().pixels.data(), Slap().width, Slap().height, context.get(), &result,
                                       imaging::kRightHand);
    benchmark::DoNotOptimize(code);
  }
  state.counters["fingers"] = result.count;
  state.counters["code"] = code;
}

}  // namespace

BENCHMARK(BM_SlapMeanPassBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFourFingers)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
