// A 1600 x 1500 slap through the two-level pyramid and one full-image rotation, single thread,
// in milliseconds; beside them OpenCV's Gaussian pyramid and bilinear affine warp of the same
// image as the baseline of this run.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "segmentation/Fpimage.h"
#include "segmentation/ImageRotate.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

constexpr double kAngle = 0.2;  // radians, about 11.5 degrees

const imaging::GreyImage& Slap() {
  static const imaging::GreyImage slap = simulators::SyntheticSlap(simulators::SlapSpec{.width = 1600, .height = 1500});
  return slap;
}

cv::Mat SlapMat() {
  const imaging::GreyImage& slap = Slap();
  return cv::Mat(slap.height, slap.width, CV_8UC1, const_cast<std::uint8_t*>(slap.pixels.data())).clone();
}

void BM_Pyramid(benchmark::State& state) {
  const vqt_segment::TFPImage image(Slap());
  for (auto _ : state) {
    vqt_segment::TFPImage work(image);
    std::uint32_t w = 0, h = 0;
    benchmark::DoNotOptimize(work.reduceToQuarter(w, h));
  }
}

void BM_PyramidOpenCvBaseline(benchmark::State& state) {
  cv::setNumThreads(0);
  const cv::Mat image = SlapMat();
  cv::Mat half, quarter;
  for (auto _ : state) {
    cv::Mat work = image.clone();
    cv::pyrDown(work, half);
    cv::pyrDown(half, quarter);
    benchmark::DoNotOptimize(quarter.data);
  }
}

void BM_Rotate(benchmark::State& state) {
  const vqt_segment::TFPImage image(Slap());
  for (auto _ : state) {
    vqt_segment::TFPImage work(image);
    vqt_segment::rotateImage(work, kAngle);
    benchmark::DoNotOptimize(work.getRows());
  }
}

void BM_RotateOpenCvBaseline(benchmark::State& state) {
  cv::setNumThreads(0);
  const cv::Mat image = SlapMat();
  const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(800, 750), kAngle * 180 / CV_PI, 1.0);
  cv::Mat out;
  for (auto _ : state) {
    cv::Mat work = image.clone();
    cv::warpAffine(work, out, turn, work.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    benchmark::DoNotOptimize(out.data);
  }
}

}  // namespace

BENCHMARK(BM_Pyramid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyramidOpenCvBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateOpenCvBaseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
