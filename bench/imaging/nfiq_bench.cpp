// The NFIQ 1.0 class of a 500 x 500 finger, single thread, in milliseconds per image, beside two
// baselines measured in the same run on the same image: the ridge-area measure that extraction's
// acceptance reads and template extraction. The reference NFIQ (the whole of its minutia detection) takes about as long
// as the extraction; the aim is half of that.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/NfiqQuality.h"
#include "imaging/RidgeStructure.h"
#include "imaging/TemplateExtraction.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

const imaging::GreyImage& Finger() {
  static const imaging::GreyImage finger = simulators::SyntheticFinger(simulators::FingerSpec{});
  return finger;
}

void BM_Nfiq(benchmark::State& state) {
  imaging::NfiqResult result;
  for (auto _ : state) {
    const int code = imaging::computeNfiq(Finger().pixels.data(), Finger().width, Finger().height, &result);
    benchmark::DoNotOptimize(code);
  }
  state.counters["class"] = result.decision.nfiqClass;
  state.counters["minutiae"] = result.features.values[1];
}

void BM_RidgeAreaBaseline(benchmark::State& state) {
  for (auto _ : state) {
    const imaging::RidgeStructure r =
        imaging::measureRidgeStructure(Finger().pixels.data(), Finger().width, Finger().height);
    benchmark::DoNotOptimize(r.ridgeArea);
  }
}

void BM_ExtractionBaseline(benchmark::State& state) {
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  int size = 0;
  for (auto _ : state) {
    const int code = imaging::extractTemplate(context.get(), Finger(), buffer.data(), buffer.size(), &size);
    benchmark::DoNotOptimize(code);
  }
}

}  // namespace

BENCHMARK(BM_Nfiq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RidgeAreaBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractionBaseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
