// Template extraction, single thread, of a 500 x 500 finger: milliseconds per image beside a
// baseline of two 3 x 3 mean passes over the same image (the cheapest stage of the pipeline) and
// the aim (`aim_ms`).
// The accuracy run extracts 200 synthetic impressions (50 masters, four impressions each, turned,
// shifted, stretched, at varied pressure and noise) and prints minutiae recall and precision
// against the generator's truth.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/TemplateExtraction.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/MinutiaeAccuracy.h"
#include "testing/VariedImpressions.h"

namespace {

const imaging::GreyImage& Finger() {
  static const imaging::GreyImage finger = simulators::SyntheticFinger(simulators::FingerSpec{});
  return finger;
}

void BM_MeanPassesBaseline(benchmark::State& state) {
  auto rows = imaging::rowImageFromGrey(Finger());
  for (auto _ : state) {
    imaging::meanFilter3x3(Finger().width, Finger().height, *rows);
    imaging::meanFilter3x3(Finger().width, Finger().height, *rows);
    benchmark::DoNotOptimize(rows->block.get());
  }
}

void BM_ExtractTemplate(benchmark::State& state) {
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  int size = 0;
  for (auto _ : state) {
    const int result = imaging::extractTemplate(context.get(), Finger(), buffer.data(), buffer.size(), &size);
    benchmark::DoNotOptimize(result);
  }
  state.counters["minutiae"] = context->features[0]->count;
  state.counters["bytes"] = size;
  // 0.64 times the 55 ms the reference tool took on the same finger, measured apart.
  state.counters["aim_ms"] = 35;
}

void BM_ExtractionAccuracy(benchmark::State& state) {
  for (auto _ : state) {
    auto context = imaging::createTemplateContext();
    std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
    testing_support::MinutiaeAccuracy total;
    int refused = 0;
    for (int master = 0; master < 50; ++master) {
      for (int impression = 0; impression < 4; ++impression) {
        const simulators::SyntheticPrint print =
            simulators::SyntheticFingerWithTruth(testing_support::VariedImpression(master, impression));
        int size = 0;
        refused += imaging::extractTemplate(context.get(), print.image, buffer.data(), buffer.size(), &size) != 0;
        total += testing_support::MeasureMinutiae(*context, print.truth);
      }
    }
    state.counters["recall"] = total.Recall();
    state.counters["precision"] = total.Precision();
    state.counters["refused"] = refused;
  }
}

}  // namespace

BENCHMARK(BM_MeanPassesBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractTemplate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractionAccuracy)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
