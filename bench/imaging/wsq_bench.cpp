// WSQ encode and decode, single thread, of a 500 x 500 finger and a 1600 x 1000 slap at the
// ratio the system asks for: milliseconds per image and megapixels per second. The baseline,
// measured in the same run, is one plain pass over the same pixels (to floats and back), what
// the codec does at least twice; each codec figure also reads as a multiple of it (counter
// "per_pass", against the quickest of twenty passes timed just before), which stays comparable
// between runs on a busy machine and between versions of the codec.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "imaging/Wsq.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

const imaging::GreyImage& Image(int which) {
  static const imaging::GreyImage finger = simulators::SyntheticFinger(simulators::FingerSpec{});
  static const imaging::GreyImage slap = simulators::SyntheticSlap(simulators::SlapSpec{});
  return which == 0 ? finger : slap;
}

void PlainPass(const imaging::GreyImage& image, std::vector<float>& plane, std::vector<std::uint8_t>& back) {
  std::transform(image.pixels.begin(), image.pixels.end(), plane.begin(),
                 [](std::uint8_t p) { return (p - 127.5f) * 0.01f; });
  std::transform(plane.begin(), plane.end(), back.begin(),
                 [](float v) { return static_cast<std::uint8_t>(std::clamp(v * 100 + 128, 0.0f, 255.0f)); });
  benchmark::DoNotOptimize(back.data());
}

// Seconds of the quickest of several plain passes.
double PlainPassSeconds(const imaging::GreyImage& image) {
  std::vector<float> plane(image.pixels.size());
  std::vector<std::uint8_t> back(image.pixels.size());
  double quickest = 1e9;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    PlainPass(image, plane, back);
    quickest = std::min(quickest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return quickest;
}

void Count(benchmark::State& state, const imaging::GreyImage& image) {
  state.counters["Mpixel"] =
      benchmark::Counter(image.pixels.size() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Times the codec's loop and gives its time per image over the plain pass's, measured first.
template <class Body>
void TimedAgainstPass(benchmark::State& state, const imaging::GreyImage& image, Body&& body) {
  const double pass = PlainPassSeconds(image);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["per_pass"] = seconds / static_cast<double>(state.iterations()) / pass;
}

void BM_WsqEncode(benchmark::State& state, int which) {
  const imaging::GreyImage& image = Image(which);
  std::vector<std::uint8_t> stream;
  TimedAgainstPass(state, image, [&] {
    imaging::WsqEncode(image, imaging::WsqEncodeOptions{}, stream);
    benchmark::DoNotOptimize(stream.data());
  });
  Count(state, image);
  state.counters["ratio"] = static_cast<double>(image.pixels.size()) / stream.size();
}

void BM_WsqDecode(benchmark::State& state, int which) {
  const imaging::GreyImage& image = Image(which);
  std::vector<std::uint8_t> stream;
  imaging::WsqEncode(image, imaging::WsqEncodeOptions{}, stream);
  imaging::WsqImage decoded;
  TimedAgainstPass(state, image, [&] {
    imaging::WsqDecode(stream.data(), stream.size(), 1, decoded);
    benchmark::DoNotOptimize(decoded.pixels.data());
  });
  Count(state, image);
}

void BM_PlainPass(benchmark::State& state, int which) {
  const imaging::GreyImage& image = Image(which);
  std::vector<float> plane(image.pixels.size());
  std::vector<std::uint8_t> back(image.pixels.size());
  for (auto _ : state) PlainPass(image, plane, back);
  Count(state, image);
}

}  // namespace

BENCHMARK_CAPTURE(BM_PlainPass, finger_500x500, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainPass, slap_1600x1000, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WsqEncode, finger_500x500, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WsqEncode, slap_1600x1000, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WsqDecode, finger_500x500, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WsqDecode, slap_1600x1000, 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
