#include "scanner_sdk/FrameFilters.h"

#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "scanner_sdk/ParallelKernels.h"

namespace wx_sdk {

namespace {

bool usable(const imaging::GreyImage& image) {
  return image.PixelCount() > 0 && image.pixels.size() == image.PixelCount();
}

cv::Mat wrap(const imaging::GreyImage& image) {
  return cv::Mat(image.height, image.width, CV_8UC1, const_cast<uint8_t*>(image.pixels.data()));
}

}  // namespace

imaging::GreyImage resizeImage(const imaging::GreyImage& source, int outputWidth, float scale) {
  if (!usable(source) || outputWidth < 1) return {};
  imaging::GreyImage out(outputWidth, source.height, 255, source.ppi);
  CubicPositions positions;
  cubicPositions(positions, scale, source.width, outputWidth);
  cubicRows(positions, source.pixels.data(), out.pixels.data(), source.width, outputWidth, source.height);
  return out;
}

bool scaleImage(const imaging::GreyImage& source, imaging::GreyImage& destination, ScaleInterpolation interpolation) {
  if (!usable(source) || destination.width < 1 || destination.height < 1) return false;
  destination.pixels.resize(destination.PixelCount());
  cv::Mat out = wrap(destination);
  const int method = interpolation == ScaleInterpolation::nearest ? cv::INTER_NEAREST
                     : interpolation == ScaleInterpolation::area  ? cv::INTER_AREA
                                                                  : cv::INTER_LINEAR;
  cv::resize(wrap(source), out, out.size(), 0, 0, method);
  return true;
}

int32_t cropImage(const imaging::GreyImage& source, int x, int y, int width, int height,
                  imaging::GreyImage& destination) {
  if (!usable(source) || width < 1 || height < 1 || x < 0 || y < 0 || int64_t{x} + width > source.width ||
      int64_t{y} + height > source.height) {
    return kCropRejected;
  }
  destination.width = width;
  destination.height = height;
  destination.ppi = source.ppi;
  destination.pixels.resize(destination.PixelCount());
  for (int r = 0; r < height; ++r)
    std::memcpy(destination.Row(r), source.Row(y + r) + x, static_cast<std::size_t>(width));
  return kCropDone;
}

BrightnessSample sampleBrightness(int stepCode, int32_t deviceType, const imaging::GreyImage& image) {
  BrightnessSample result;
  bool fineSensor = deviceType == 16 || deviceType == 17;
  int step = fineSensor ? (stepCode == 0 ? 2 : 4) : (stepCode == 1 ? 8 : 4);
  int rows = usable(image) ? image.height / step : 0, columns = usable(image) ? image.width / step : 0;
  if (rows > 0 && columns > 0) {
    int64_t sum = 0;
    for (int i = 0; i < rows; ++i) {
      const uint8_t* row = image.Row(i * step);
      for (int j = 0; j < columns; ++j) sum += row[j * step];
    }
    result.mean = static_cast<int32_t>(sum / (int64_t{rows} * columns));
  }
  result.tooBright = result.mean >= result.limit;
  return result;
}

}  // namespace wx_sdk
