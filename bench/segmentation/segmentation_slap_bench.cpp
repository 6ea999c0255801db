// A 1600 x 1500 four-finger slap through the library's own segmentation, single thread, in
// milliseconds (aim: under 60). The slap-scanner SDK's segmentation is not part of this tree
// yet; beside it runs, as this run's baseline, a plain OpenCV cut of the same image: quarter
// pyramid, adaptive threshold, closing and connected components.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "segmentation/SlapSegment.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

const imaging::GreyImage& Slap() {
  static const imaging::GreyImage slap = simulators::SyntheticSlap(simulators::SlapSpec{.width = 1600, .height = 1500});
  return slap;
}

void BM_SegmentSlapBoxes(benchmark::State& state) {
  const imaging::GreyImage& grey = Slap();
  std::int32_t found = 0;
  for (auto _ : state) {
    vqt_segment::TSlapImage slap(grey.width, grey.height);
    slap.readPacked(grey.pixels.data(), grey.width, grey.height);
    vqt_segment::FingerImageSlots images;
    vqt_segment::FingerBoxRecord records[4];
    const vqt_segment::FingerBoxSlots boxes{&records[0], &records[1], &records[2], &records[3]};
    std::int32_t type = 0;
    vqt_segment::segmentSlapBoxes(slap, images, boxes, 4, found, vqt_segment::kSlapUnknown, type, true);
    benchmark::DoNotOptimize(records);
  }
  state.counters["fingers"] = found;
}

void BM_OpenCvCutBaseline(benchmark::State& state) {
  cv::setNumThreads(0);
  const imaging::GreyImage& grey = Slap();
  const cv::Mat image(grey.height, grey.width, CV_8UC1, const_cast<std::uint8_t*>(grey.pixels.data()));
  cv::Mat half, quarter, binary, labels, stats, centroids;
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  int blobs = 0;
  for (auto _ : state) {
    cv::pyrDown(image, half);
    cv::pyrDown(half, quarter);
    cv::adaptiveThreshold(quarter, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 9, 10);
    cv::morphologyEx(binary, binary, cv::MORPH_CLOSE, kernel);
    blobs = cv::connectedComponentsWithStats(binary, labels, stats, centroids);
    benchmark::DoNotOptimize(stats.data);
  }
  state.counters["components"] = blobs;
}

}  // namespace

BENCHMARK(BM_SegmentSlapBoxes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvCutBaseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
