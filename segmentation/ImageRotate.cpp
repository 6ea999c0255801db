#include "segmentation/ImageRotate.h"

#include <cstring>

namespace vqt_segment {
namespace {

// Inside only where all four neighbours exist.
std::uint8_t SampleOrWhite(const TFPImage& source, PointD p) {
  const double lastX = static_cast<double>(source.width()) - 1.0;
  const double lastY = static_cast<double>(source.height()) - 1.0;
  if (!(p.x >= 0.0 && p.x < lastX && p.y >= 0.0 && p.y < lastY)) return 255;
  const auto ix = static_cast<std::uint32_t>(p.x);
  const auto iy = static_cast<std::uint32_t>(p.y);
  return static_cast<std::uint8_t>(bilinearAt(source.getRows(), ix, iy, p.x - ix, p.y - iy));
}

}  // namespace

void rotateImage(TFPImage& image, double angle) {
  const std::uint32_t width = image.width();
  const std::uint32_t height = image.height();
  if (image.getRows() == nullptr) return;
  RowArray<std::uint8_t> turned = alloc2D<std::uint8_t>(height, width);
  if (turned.empty()) throw std::bad_alloc();
  const PointRotation rotation(angle, width / 2, height / 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = turned.rows()[y];
    for (std::uint32_t x = 0; x < width; ++x)
      out[x] = SampleOrWhite(image, rotation.apply(PointD{double(x), double(y)}));
  }
  std::memcpy(image.getRows()[0], turned.block(), static_cast<std::size_t>(width) * height);
  image.syncBitmap();
}

void copyRotatedRegion(const TFPImage& source, std::uint8_t* const* destination, double angle, std::uint32_t w,
                       std::uint32_t h, std::uint32_t centreX, std::uint32_t centreY, std::int32_t x0,
                       std::int32_t y0) {
  PointD start;
  rotatePoint(start, PointD{double(x0), double(y0)}, -angle, centreX, centreY);
  const PointRotation rotation(angle, centreX, centreY);
  for (std::uint32_t r = 0; r < h; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) {
      destination[r][c] = SampleOrWhite(source, rotation.apply(PointD{c + start.x, r + start.y}));
    }
  }
}

}  // namespace vqt_segment
