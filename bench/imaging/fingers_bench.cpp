// Single thread, in milliseconds: slap segmentation of a 1600 x 1000 four-finger slap beside a
// baseline of one 3 x 3 mean pass over the same slap (the cheapest stage of its mask), and the
// quality class of a 500 x 500 finger beside the template extraction it is built on.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/QualityClass.h"
#include "imaging/SlapSegmentation.h"
#include "imaging/TemplateExtraction.h"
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

const imaging::GreyImage& Finger() {
  static const imaging::GreyImage finger = simulators::SyntheticFinger(simulators::FingerSpec{});
  return finger;
}

void BM_ExtractionBaseline(benchmark::State& state) {
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  for (auto _ : state) {
    int size = 0;
    benchmark::DoNotOptimize(imaging::extractTemplate(context.get(), Finger(), buffer.data(), buffer.size(), &size));
  }
}

void BM_FingerQuality(benchmark::State& state) {
  int quality = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::fingerQuality(Finger().pixels.data(), Finger().width, Finger().height, &quality));
  state.counters["class"] = quality;
}

}  // namespace

BENCHMARK(BM_SlapMeanPassBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SegmentFourFingers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractionBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerQuality)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
