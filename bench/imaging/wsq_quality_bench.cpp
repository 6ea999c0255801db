// WSQ quality at a given size: each generator finger, finger on a card and slap coded at 0.75
// and 2.25 bits per pixel, once. Counters: the stream's bytes and the PSNR of its decoded image
// (dB), beside the previous encoder's figures for the same request (stored: it is not kept as
// code), the previous PSNR read off at this stream's size, and the gain over it at equal size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "imaging/Wsq.h"
#include "imaging/tests/WsqQualitySet.h"

namespace {

using imaging::wsq_quality::PreviousFigures;

void BM_WsqQuality(benchmark::State& state, const imaging::GreyImage& image, const PreviousFigures& previous) {
  imaging::WsqEncodeOptions options;
  options.ratio = 8 / previous.bits_per_pixel;
  std::vector<std::uint8_t> stream;
  imaging::WsqImage decoded;
  for (auto _ : state) {
    imaging::WsqEncode(image, options, stream);
    imaging::WsqDecode(stream.data(), stream.size(), 1, decoded);
  }
  const auto size = static_cast<double>(stream.size());
  const double psnr = imaging::wsq_quality::Psnr(image.pixels, decoded.pixels);
  const double previous_at_size = imaging::wsq_quality::PreviousPsnrAt(previous, size);
  state.counters["bytes"] = size;
  state.counters["psnr"] = psnr;
  state.counters["old_bytes"] = previous.points[1].size;
  state.counters["old_psnr"] = previous.points[1].psnr;
  state.counters["old_psnr_at_bytes"] = previous_at_size;
  state.counters["gain_db"] = psnr - previous_at_size;
}

// Each benchmark keeps its own copy of its image and figures.
void RegisterAll() {
  for (const auto& sample : imaging::wsq_quality::Samples()) {
    const imaging::GreyImage image = sample.make();
    for (const PreviousFigures& previous : imaging::wsq_quality::Previous()) {
      if (previous.sample != sample.name) continue;
      std::string name = "BM_WsqQuality/" + sample.name + "/" + std::to_string(previous.bits_per_pixel).substr(0, 4);
      for (char& c : name)
        if (c == ' ') c = '_';
      benchmark::RegisterBenchmark(name.c_str(), BM_WsqQuality, image, previous)->Iterations(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
