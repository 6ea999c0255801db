// The sequence component on 500 x 500 synthetic fingers, through the sequence-check library:
// loading a finger, loading it with its NFIQ class and encoding (what the capture does for each
// finger), and encodings matched per second (a genuine pair), beside a baseline of copying the
// finger's pixels once (the component keeps its own copy of every image it loads).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "devices/TSequence.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

constexpr int kSide = 500;

simulators::FingerSpec Finger(std::uint64_t impression) {
  simulators::FingerSpec spec;
  spec.width = spec.height = kSide;
  spec.seed = 7;
  spec.impression = impression;
  spec.rotation = impression == 0 ? 0 : 5;
  return spec;
}

const simulators::GreyImage& Image() {
  static const simulators::GreyImage image = simulators::SyntheticFinger(Finger(0));
  return image;
}

void BM_Baseline_CopyPixels(benchmark::State& state) {
  const simulators::GreyImage& image = Image();
  std::vector<unsigned char> copy(image.pixels.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), image.pixels.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_Baseline_CopyPixels);

void BM_SetFinger(benchmark::State& state) {
  devices::TSequence sequence;
  const simulators::GreyImage& image = Image();
  for (auto _ : state) {
    if (sequence.SetFingerRAW(1, image.pixels.data(), image.width, image.height) != 0) state.SkipWithError("load");
  }
}
BENCHMARK(BM_SetFinger)->Unit(benchmark::kMillisecond);

void BM_SetFingerQualityEncoding(benchmark::State& state) {
  devices::TSequence sequence;
  const simulators::GreyImage& image = Image();
  std::vector<unsigned char> encoding(devices::kSequenceEncodingSize);
  for (auto _ : state) {
    int nfiq = 0;
    if (sequence.SetFingerRAW(1, image.pixels.data(), image.width, image.height) != 0 ||
        sequence.GetFingerNFIQScore(1, &nfiq) != 0 || sequence.GetEncoding(1, encoding.data(), encoding.size()) != 0) {
      state.SkipWithError(sequence.vLastMessage().c_str());
    }
  }
}
BENCHMARK(BM_SetFingerQualityEncoding)->Unit(benchmark::kMillisecond);

void BM_MatchEncodings(benchmark::State& state) {
  devices::TSequence sequence;
  std::vector<std::vector<unsigned char>> encodings;
  for (std::uint64_t impression : {0, 1}) {
    const simulators::GreyImage image = simulators::SyntheticFinger(Finger(impression));
    std::vector<unsigned char> encoding(devices::kSequenceEncodingSize);
    sequence.SetFingerRAW(1, image.pixels.data(), image.width, image.height);
    sequence.GetEncoding(1, encoding.data(), encoding.size());
    encodings.push_back(encoding);
  }
  int score = 0;
  for (auto _ : state) {
    if (sequence.MatchEncodings(encodings[0].data(), encodings[0].size(), encodings[1].data(), encodings[1].size(),
                                &score) != 0) {
      state.SkipWithError("match");
    }
  }
  state.counters["score"] = score;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchEncodings);

}  // namespace

BENCHMARK_MAIN();
