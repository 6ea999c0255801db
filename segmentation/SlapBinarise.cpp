#include "segmentation/SlapBinarise.h"

#include <cstring>
#include <vector>

namespace vqt_segment {
namespace {

constexpr std::uint32_t kHalfWindow = 4;
constexpr double kWindowPixels = 81.0;

}  // namespace

TwoLevelImage binariseByLocalMean(const TFPImage& image, double factor) {
  TwoLevelImage out;
  const std::uint32_t w = image.width(), h = image.height();
  out.width = w;
  out.height = h;
  out.rows = alloc2D<std::uint8_t>(h, w);
  if (h == 0 || w == 0) return out;
  if (out.rows.empty()) throw std::bad_alloc();
  std::memset(out.rows.block(), kLight, static_cast<std::size_t>(w) * h);
  if (w <= 2 * kHalfWindow || h <= 2 * kHalfWindow) return out;

  // Window sums are whole numbers, so running sums give every mean exactly as the direct
  // 81-pixel sum would, at a fraction of the work.
  const std::uint8_t* const* p = image.getRows();
  const std::uint32_t innerW = w - 2 * kHalfWindow, innerH = h - 2 * kHalfWindow;
  std::vector<std::uint32_t> sums(static_cast<std::size_t>(innerW) * innerH);
  std::vector<std::uint32_t> columns(w, 0);
  for (std::uint32_t y = 0; y < 2 * kHalfWindow + 1; ++y)
    for (std::uint32_t x = 0; x < w; ++x) columns[x] += p[y][x];
  for (std::uint32_t y = kHalfWindow; y + kHalfWindow < h; ++y) {
    if (y > kHalfWindow) {
      for (std::uint32_t x = 0; x < w; ++x) columns[x] += p[y + kHalfWindow][x] - p[y - kHalfWindow - 1][x];
    }
    std::uint32_t window = 0;
    for (std::uint32_t x = 0; x < 2 * kHalfWindow + 1; ++x) window += columns[x];
    std::uint32_t* line = sums.data() + static_cast<std::size_t>(y - kHalfWindow) * innerW;
    for (std::uint32_t x = kHalfWindow; x + kHalfWindow < w; ++x) {
      if (x > kHalfWindow) window += columns[x + kHalfWindow] - columns[x - kHalfWindow - 1];
      line[x - kHalfWindow] = window;
    }
  }
  double sumOfMeans = 0.0;
  for (std::uint32_t s : sums) sumOfMeans += s / kWindowPixels;
  const double threshold = factor * sumOfMeans / (static_cast<double>(w) * h);
  for (std::uint32_t y = 0; y < innerH; ++y) {
    const std::uint32_t* line = sums.data() + static_cast<std::size_t>(y) * innerW;
    std::uint8_t* b = out.rows.rows()[y + kHalfWindow] + kHalfWindow;
    for (std::uint32_t x = 0; x < innerW; ++x) b[x] = line[x] / kWindowPixels <= threshold ? kDark : kLight;
  }
  return out;
}

}  // namespace vqt_segment
