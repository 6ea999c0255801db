#include "imaging/SlapMask.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/RidgeOrientation.h"

namespace imaging {
namespace {

constexpr int kMaskBlock = 16;
constexpr int kActivityFactor = 17;
constexpr int kStretchRadius = 16;
constexpr int kSmallestMaskRegion = 160;
constexpr int kMostRegions = 511;

// Background blocks (bright and flat against the image's own statistics) are painted white so
// that dust and a grey platen do not pass for ridges.
void WhitenBackgroundBlocks(RowImage& image, int width, int height) {
  int across = 0, down = 0;
  blockGridSize(width, height, &across, &down, kMaskBlock);
  std::vector<double> means(static_cast<std::size_t>(across) * down), deviations(means.size());
  double sum_mean[2] = {255, 255}, sum_dev[2] = {0, 0};
  int count[2] = {0, 0};
  for (int by = 0; by < down; ++by)
    for (int bx = 0; bx < across; ++bx) {
      const int x1 = std::min(width, (bx + 1) * kMaskBlock), y1 = std::min(height, (by + 1) * kMaskBlock);
      double sum = 0, squares = 0;
      for (int y = by * kMaskBlock; y < y1; ++y)
        for (int x = bx * kMaskBlock; x < x1; ++x) {
          const double p = image[y][x];
          sum += p;
          squares += p * p;
        }
      const double n = static_cast<double>(x1 - bx * kMaskBlock) * (y1 - by * kMaskBlock);
      const double m = sum / n, s = std::sqrt(std::max(0.0, squares / n - m * m));
      const std::size_t i = static_cast<std::size_t>(by) * across + bx;
      means[i] = m;
      deviations[i] = s;
      const int kind = m > 230 && s < 5 ? 0 : 1;
      sum_mean[kind] += m;
      sum_dev[kind] += s;
      ++count[kind];
    }
  double mean_of[2], dev_of[2];
  for (int k = 0; k < 2; ++k) {
    mean_of[k] = count[k] ? sum_mean[k] / count[k] : 255;
    dev_of[k] = count[k] ? sum_dev[k] / count[k] : 0;
  }
  const double mean_limit = (60 * mean_of[0] + 40 * mean_of[1] + 50) * 0.01;
  const double dev_limit = (80 * dev_of[0] + 20 * dev_of[1] + 50) * 0.01;
  for (int by = 0; by < down; ++by)
    for (int bx = 0; bx < across; ++bx) {
      const std::size_t i = static_cast<std::size_t>(by) * across + bx;
      if (!(means[i] > mean_limit && deviations[i] < dev_limit)) continue;
      const int x1 = std::min(width, (bx + 1) * kMaskBlock), y1 = std::min(height, (by + 1) * kMaskBlock);
      for (int y = by * kMaskBlock; y < y1; ++y) std::memset(image[y] + bx * kMaskBlock, 255, x1 - bx * kMaskBlock);
    }
}

}  // namespace

void blockGridSize(int w, int h, int* blocksAcross, int* blocksDown, int block) {
  *blocksAcross = (w + block - 1) / block;
  *blocksDown = (h + block - 1) / block;
}

void decimateBy4(int w, int h, const RowImage& src, RowImage& dst) {
  for (int y = 0; 4 * y < h / 4 * 4; ++y)
    for (int x = 0; 4 * x < w / 4 * 4; ++x) dst[y][x] = src[4 * y][4 * x];
}

void blockActivityMap(int w, int h, const RowImage& image, int blocksAcross, int blocksDown, int block,
                      std::uint8_t* valueMap, int factor) {
  const std::size_t blocks = static_cast<std::size_t>(blocksAcross) * blocksDown;
  std::vector<std::array<long, 4>> sums(blocks, std::array<long, 4>{});
  std::vector<long> interior(blocks, 0);
  for (int y = 1; y + 1 < h; ++y) {
    const std::uint8_t *up = image[y - 1], *row = image[y], *down = image[y + 1];
    std::array<long, 4>* block_row = sums.data() + static_cast<std::size_t>(y / block) * blocksAcross;
    long* count_row = interior.data() + static_cast<std::size_t>(y / block) * blocksAcross;
    for (int x = 1; x + 1 < w; ++x) {
      const int p = row[x];
      std::array<long, 4>& s = block_row[x / block];
      s[0] += std::abs(p - row[x - 1]) + std::abs(p - row[x + 1]);
      s[1] += std::abs(p - down[x + 1]) + std::abs(p - up[x - 1]);
      s[2] += std::abs(p - up[x]) + std::abs(p - down[x]);
      s[3] += std::abs(p - down[x - 1]) + std::abs(p - up[x + 1]);
      ++count_row[x / block];
    }
  }
  // Partial and border blocks count as if they were whole.
  const long full = static_cast<long>(block) * block;
  for (std::size_t i = 0; i < blocks; ++i)
    if (interior[i] != 0 && interior[i] != full)
      for (long& s : sums[i]) s = s * full / interior[i];
  const long weak = 2 * full * factor;
  for (int by = 0; by < blocksDown; ++by)
    for (int bx = 0; bx < blocksAcross; ++bx) {
      std::array<long, 4> s{};
      long n = 0;
      for (int yy = std::max(0, by - 1); yy <= std::min(blocksDown - 1, by + 1); ++yy)
        for (int xx = std::max(0, bx - 1); xx <= std::min(blocksAcross - 1, bx + 1); ++xx, ++n)
          for (int k = 0; k < 4; ++k) s[k] += sums[static_cast<std::size_t>(yy) * blocksAcross + xx][k];
      const Orientation o = chooseOrientation(s[0] / n, s[1] * 71 / (100 * n), s[2] / n, s[3] * 71 / (100 * n), weak);
      valueMap[static_cast<std::size_t>(by) * blocksAcross + bx] = static_cast<std::uint8_t>(o.strength);
    }
}

bool removeSmallRegions(RowImage& rows, int w, int h, RegionPolarity polarity, int areaLimit, const RowImage* labelRows,
                        int label) {
  auto considered = [&](int x, int y) {
    if (labelRows && (*labelRows)[y][x] != label) return false;
    return polarity == RegionPolarity::Black ? rows[y][x] == 0 : rows[y][x] != 0;
  };
  std::vector<std::uint16_t> labels(static_cast<std::size_t>(w) * h, 0);
  std::vector<std::uint16_t> parent(1, 0);
  auto root = [&](std::uint16_t l) {
    while (parent[l] != l) l = parent[l] = parent[parent[l]];
    return l;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!considered(x, y)) continue;
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const std::uint16_t left = x > 0 ? labels[i - 1] : 0, upper = y > 0 ? labels[i - w] : 0;
      if (!left && !upper) {
        if (parent.size() > kMostRegions) return false;
        labels[i] = static_cast<std::uint16_t>(parent.size());
        parent.push_back(labels[i]);
      } else if (left && upper) {
        const std::uint16_t a = root(left), b = root(upper);
        parent[std::max(a, b)] = std::min(a, b);
        labels[i] = std::min(a, b);
      } else {
        labels[i] = left ? left : upper;
      }
    }
  std::vector<int> area(parent.size(), 0);
  for (std::uint16_t& l : labels)
    if (l) ++area[l = root(l)];
  const int largest = *std::max_element(area.begin(), area.end());
  const int relative = static_cast<int>(0.8 * largest);
  const std::uint8_t kept = polarity == RegionPolarity::Black ? 0 : 255;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint16_t l = labels[static_cast<std::size_t>(y) * w + x];
      if (!l) continue;
      const bool removed = area[l] <= areaLimit && area[l] <= relative;
      rows[y][x] = removed ? static_cast<std::uint8_t>(255 - kept) : kept;
    }
  return true;
}

void buildSlapMask(const std::uint8_t* image, int width, int height, RowImage* const work[4], RowImage& mask) {
  RowImage &copy = *work[0], &smooth = *work[1], &stretched = *work[2], &activity = *work[3];
  for (int y = 0; y < height; ++y) std::memcpy(copy[y], image + static_cast<std::size_t>(y) * width, width);
  copyRowImage(width, height, copy, smooth);
  meanFilter3x3(width, height, smooth);
  WhitenBackgroundBlocks(smooth, width, height);
  enhanceContrast(width, height, smooth, stretched, kStretchRadius);
  copyRowImage(width, height, stretched, activity);

  int across = 0, down = 0;
  blockGridSize(width, height, &across, &down, kMaskBlock);
  std::vector<std::uint8_t> values(static_cast<std::size_t>(across) * down);
  blockActivityMap(width, height, activity, across, down, kMaskBlock, values.data(), kActivityFactor);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      activity[y][x] = values[static_cast<std::size_t>(y / kMaskBlock) * across + x / kMaskBlock];

  const int w4 = width / 4, h4 = height / 4;
  decimateBy4(width, height, activity, mask);
  for (int y = 0; y < h4; ++y)
    for (int x = 0; x < w4; ++x) mask[y][x] = mask[y][x] < 255 ? 0 : 255;
  removeSmallRegions(mask, w4, h4, RegionPolarity::Black, kSmallestMaskRegion);
}

}  // namespace imaging
