// The sequence-check library per 500 x 500 finger: loading, loading with its quality and
// encoding, and encodings matched per second, each beside the imaging library's own step it is
// built on (one extraction; one template match), measured in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "imaging/TemplateMatching.h"
#include "simulators/SyntheticFingerprint.h"
#include "stand_ins/AwSequence.h"

namespace {

const imaging::GreyImage& Finger(int impression) {
  static const std::array<imaging::GreyImage, 2> fingers = [] {
    simulators::FingerSpec spec;
    spec.seed = 7;
    imaging::GreyImage first = simulators::SyntheticFinger(spec);
    spec.impression = 3;
    spec.rotation = 8;
    return std::array<imaging::GreyImage, 2>{first, simulators::SyntheticFinger(spec)};
  }();
  return fingers[static_cast<std::size_t>(impression)];
}

void BM_SetImage(benchmark::State& state) {
  AwSeqHandle h = 0;
  AwSeqCreate(&h);
  const imaging::GreyImage& f = Finger(0);
  for (auto _ : state) benchmark::DoNotOptimize(AwSeqSetFingerRaw(h, 1, f.pixels.data(), f.height, f.width));
  AwSeqClose(&h);
}

void BM_SetQualityEncoding(benchmark::State& state) {
  AwSeqHandle h = 0;
  AwSeqCreate(&h);
  const imaging::GreyImage& f = Finger(0);
  std::array<unsigned char, AWSEQ_ENCODING_SIZE> encoding{};
  int nfiq = 0;
  for (auto _ : state) {
    AwSeqSetFingerRaw(h, 1, f.pixels.data(), f.height, f.width);
    AwSeqNFIQFingerScore(h, 1, &nfiq);
    benchmark::DoNotOptimize(AwSeqGetEncoding(h, 1, encoding.data()));
  }
  AwSeqClose(&h);
}

// Baseline: one extraction of the same finger.
void BM_ExtractionBaseline(benchmark::State& state) {
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::extractTemplate(context.get(), Finger(0), buffer.data(), buffer.size(), nullptr));
}

void BM_MatchEncodings(benchmark::State& state) {
  AwSeqHandle h = 0;
  AwSeqCreate(&h);
  std::array<std::array<unsigned char, AWSEQ_ENCODING_SIZE>, 2> e{};
  for (int i = 0; i < 2; ++i) {
    AwSeqSetFingerRaw(h, 1, Finger(i).pixels.data(), Finger(i).height, Finger(i).width);
    AwSeqGetEncoding(h, 1, e[static_cast<std::size_t>(i)].data());
  }
  int score = 0;
  for (auto _ : state) benchmark::DoNotOptimize(AwSeqMatchEncodings(h, e[0].data(), e[1].data(), &score));
  state.SetItemsProcessed(state.iterations());
  AwSeqClose(&h);
}

// Baseline: the template match itself on the full-size templates.
void BM_TemplateMatchBaseline(benchmark::State& state) {
  auto context = imaging::createTemplateContext();
  std::array<std::vector<std::uint8_t>, 2> t;
  for (int i = 0; i < 2; ++i) {
    t[static_cast<std::size_t>(i)].resize(imaging::kTemplateLimit);
    int size = 0;
    imaging::extractTemplate(context.get(), Finger(i), t[static_cast<std::size_t>(i)].data(), imaging::kTemplateLimit,
                             &size);
    t[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(size));
  }
  int matched = 0, score = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(imaging::matchTemplates(context.get(), t[0].data(), t[0].size(), t[1].data(), t[1].size(),
                                                     imaging::kTemplateFormat, imaging::kDefaultSecurityLevel, &matched,
                                                     &score));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SetImage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetQualityEncoding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractionBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchEncodings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TemplateMatchBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
