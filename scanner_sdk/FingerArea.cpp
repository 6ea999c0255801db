#include "scanner_sdk/FingerArea.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/FingerColumns.h"
#include "imaging/ImageFilters.h"
#include "imaging/SlapMask.h"

namespace wx_sdk {
namespace {

using imaging::RowImage;

constexpr int kBlock = 4;
constexpr int kNeighbourhood = 3;  // 7 x 7 blocks
constexpr int kPeelPasses = 10;
constexpr int kSmallRegion = 4;
constexpr int kSmallFingerRegion = 16;
constexpr int kFingersSought = 4;
constexpr int kUnlabelled = 255;

// Per block statistics of one separation, row-major over the block grid.
struct BlockGrid {
  int w = 0, h = 0;
  std::vector<int> minimum, meanMinimum, score;
  std::vector<float> spread, meanSpread;
  std::size_t at(int i, int j) const { return static_cast<std::size_t>(j) * w + i; }
};

int Darkness(int v) {
  const int t = 255 - v;
  return t >= 200 ? t : std::clamp(t, 0, 100);
}

int Threshold(int level, double meanGrey) {
  const double t = level * std::pow(2.0, -(meanGrey - 160.0) * 0.025);
  return std::clamp(static_cast<int>(t), 0, kHighestSeparationLevel);
}

void Statistics(const RowImage& a, const RowImage& b, int width, int height, BlockGrid& g) {
  const std::size_t n = static_cast<std::size_t>(g.w) * g.h;
  g.minimum.assign(n, 255);
  g.spread.assign(n, 0.0f);
  for (int j = 0; j < g.h; ++j)
    for (int i = 0; i < g.w; ++i) {
      const int x0 = std::max(0, kBlock * i - kBlock), x1 = std::min(width - 1, kBlock * i + kBlock - 1);
      const int y0 = std::max(0, kBlock * j - kBlock), y1 = std::min(height - 1, kBlock * j + kBlock - 1);
      int m = 255, count = 0;
      long sum = 0;
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          m = std::min<int>(m, a[y][x]);
          if (a[y][x] < 255) {
            ++count;
            sum += b[y][x];
          }
        }
      g.minimum[g.at(i, j)] = m;
      if (a[kBlock * j][kBlock * i] == 255 || count <= 16) continue;
      const float mu = static_cast<float>(sum) / static_cast<float>(count);
      long squares = 0;
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
          if (a[y][x] < 255) {
            const int d = static_cast<int>(static_cast<float>(b[y][x]) - mu);
            squares += static_cast<long>(d) * d;
          }
      g.spread[g.at(i, j)] = std::sqrt(static_cast<float>(squares) / static_cast<float>(count));
    }
  g.meanMinimum.assign(n, 0);
  g.meanSpread.assign(n, 0.0f);
  for (int j = 0; j < g.h; ++j)
    for (int i = 0; i < g.w; ++i) {
      float spread = 0;
      long minimum = 0;
      int count = 0;
      for (int jj = std::max(0, j - kNeighbourhood); jj <= std::min(g.h - 1, j + kNeighbourhood); ++jj)
        for (int ii = std::max(0, i - kNeighbourhood); ii <= std::min(g.w - 1, i + kNeighbourhood); ++ii, ++count) {
          spread += g.spread[g.at(ii, jj)];
          minimum += g.minimum[g.at(ii, jj)];
        }
      g.meanSpread[g.at(i, j)] = spread / static_cast<float>(count);
      g.meanMinimum[g.at(i, j)] = static_cast<int>(static_cast<double>(minimum) / count + 0.5);
    }
}

void Scores(BlockGrid& g) {
  std::vector<int> raw(g.minimum.size(), 0);
  for (std::size_t k = 0; k < raw.size(); ++k) {
    const int mh = g.meanMinimum[k];
    const float sh = g.meanSpread[k];
    if (!((mh < 250 && sh >= 2.0f) || mh < 60)) continue;
    const float a = std::clamp(10.0f * g.spread[k], 0.0f, 100.0f), b = std::clamp(10.0f * sh, 0.0f, 100.0f);
    const float d1 = static_cast<float>(Darkness(g.minimum[k])), d2 = static_cast<float>(Darkness(mh));
    const float score = ((a + d2) * 20 + d1 * 10 + b * 40) * 0.028333332f;
    raw[k] = static_cast<int>(std::clamp(score, 0.0f, 255.0f));
  }
  g.score = raw;
  for (int j = 1; j + 1 < g.h; ++j)
    for (int i = 1; i + 1 < g.w; ++i) {
      const int sum =
          raw[g.at(i, j - 1)] + raw[g.at(i, j + 1)] + raw[g.at(i - 1, j)] + raw[g.at(i + 1, j)] + 4 * raw[g.at(i, j)];
      g.score[g.at(i, j)] = std::clamp(sum >> 3, 0, 255);
    }
}

// Mean of the neighbourhood minimum over the blocks scoring at least `strong`, those with
// `labels` == label when labels are given.
double StrongMean(const BlockGrid& g, int strong, const RowImage* labels, int label, bool integer) {
  long sum = 0, count = 0;
  for (int j = 0; j < g.h; ++j)
    for (int i = 0; i < g.w; ++i)
      if (g.score[g.at(i, j)] >= strong && (!labels || (*labels)[j][i] == label)) {
        sum += g.meanMinimum[g.at(i, j)];
        ++count;
      }
  if (count == 0) return 0;
  return integer ? static_cast<double>(sum / count) : static_cast<double>(sum) / static_cast<double>(count);
}

// Cubic B-spline weights at phases 0, 1/4, 1/2, 3/4.
std::array<std::array<float, 4>, 4> SplineWeights() {
  std::array<std::array<float, 4>, 4> w{};
  for (int p = 0; p < 4; ++p) {
    const float t = static_cast<float>(p) / 4.0f;
    w[p] = {(1 - t) * (1 - t) * (1 - t) / 6, (3 * t * t * t - 6 * t * t + 4) / 6,
            (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6, t * t * t / 6};
  }
  return w;
}

void Upsample(const RowImage& blocks, int gw, int gh, int width, int height, std::uint8_t* out) {
  const auto w = SplineWeights();
  for (int y = 0; y < height; ++y) {
    const int j = y / kBlock;
    const auto& wq = w[y % kBlock];
    for (int x = 0; x < width; ++x) {
      const int i = x / kBlock;
      const auto& wp = w[x % kBlock];
      float value = 0;
      for (int r = 0; r < 4; ++r) {
        const std::uint8_t* row = blocks[std::clamp(j - 1 + r, 0, gh - 1)];
        for (int c = 0; c < 4; ++c) value += wq[r] * wp[c] * static_cast<float>(row[std::clamp(i - 1 + c, 0, gw - 1)]);
      }
      out[static_cast<std::size_t>(y) * width + x] = value >= 128.0f ? kMaskBackground : kMaskFinger;
    }
  }
}

void Band(std::uint8_t* mask, int width, int height) {
  std::vector<std::uint8_t> before(static_cast<std::size_t>(width) * height);
  for (int ring = 0; ring < kMaskRings; ++ring) {
    std::memcpy(before.data(), mask, before.size());
    const auto value = static_cast<std::uint8_t>(kMaskInnerRing - ring);
    for (int y = 1; y + 1 < height; ++y)
      for (int x = 1; x + 1 < width; ++x) {
        if (before[static_cast<std::size_t>(y) * width + x] == kMaskBackground) continue;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const std::size_t k = static_cast<std::size_t>(y + dy) * width + x + dx;
            if (before[k] == kMaskBackground) mask[k] = value;
          }
      }
  }
}

}  // namespace

void drawLine(RowImage& image, int width, int height, int x0, int y0, int x1, int y1, std::uint8_t value) {
  (void)width;
  (void)height;
  const int dx = x1 - x0, dy = y1 - y0;
  if (std::abs(dx) >= std::abs(dy)) {
    const double slope = dx == 0 ? 0.0 : static_cast<double>(dy) / dx;
    const int step = dx < 0 ? -1 : 1;
    for (int k = 0; k <= std::abs(dx); ++k)
      image[static_cast<int>(std::floor(y0 + k * step * slope + 0.5))][x0 + k * step] = value;
  } else {
    const double slope = static_cast<double>(dx) / dy;
    const int step = dy < 0 ? -1 : 1;
    for (int k = 0; k <= std::abs(dy); ++k)
      image[y0 + k * step][static_cast<int>(std::floor(x0 + k * step * slope + 0.5))] = value;
  }
}

int fillConvexHull(RowImage& grid, const RowImage& labels, int width, int height, int label) {
  struct Point {
    int x, y;
  };
  std::vector<Point> points;
  auto background = [&](int x, int y) { return grid[y][x] == 255; };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (labels[y][x] != label || grid[y][x] == 255) continue;
      const bool rim = x == 0 || y == 0 || x == width - 1 || y == height - 1;
      if (rim || background(x - 1, y) || background(x + 1, y) || background(x, y - 1) || background(x, y + 1))
        points.push_back({x, y});
    }
  if (points.size() < 2) return 0;
  auto pivot = std::min_element(points.begin(), points.end(),
                                [](Point a, Point b) { return a.y < b.y || (a.y == b.y && a.x > b.x); });
  const Point p = *pivot;
  points.erase(pivot);
  auto turn = [&](Point a, Point b) { return (b.y - p.y) * (p.x - a.x) + (a.y - p.y) * (b.x - p.x); };
  auto distance = [&](Point a) { return (a.x - p.x) * (a.x - p.x) + (a.y - p.y) * (a.y - p.y); };
  std::sort(points.begin(), points.end(), [&](Point a, Point b) {
    const int o = turn(a, b);
    return o > 0 || (o == 0 && distance(a) < distance(b));
  });
  // Of the points on one ray from the pivot only the farthest stays.
  std::vector<Point> sorted;
  for (std::size_t k = 0; k < points.size(); ++k)
    if (k + 1 == points.size() || turn(points[k], points[k + 1]) != 0) sorted.push_back(points[k]);
  std::vector<Point> hull = {p, sorted[0]};
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    const Point next = sorted[k];
    while (hull.size() >= 2) {
      const Point top = hull.back(), second = hull[hull.size() - 2];
      if ((top.y - second.y) * (next.x - second.x) - (next.y - second.y) * (top.x - second.x) > 0) break;
      hull.pop_back();
    }
    if (hull.size() < 2) return 0;
    hull.push_back(next);
  }
  for (std::size_t k = 0; k < hull.size(); ++k) {
    const Point a = hull[k], b = hull[(k + 1) % hull.size()];
    drawLine(grid, width, height, a.x, a.y, b.x, b.y, kMaskInnerRing);
  }
  for (int y = 0; y < height; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
      if (grid[y][x] == kMaskInnerRing) {
        if (first < 0) first = x;
        last = x;
      }
    for (int x = first; first >= 0 && x <= last; ++x) grid[y][x] = 0;
  }
  return 1;
}

void separateFingerAreaInPlace(RowImage& a, int width, int height, const imaging::GreyImage& texture, bool hullMode,
                               int level, imaging::GreyImage& mask) {
  level = std::clamp(level, 0, kHighestSeparationLevel);
  imaging::meanFilter3x3(width, height, a);
  auto b = imaging::rowImageFromGrey(texture);
  imaging::meanFilter3x3(width, height, *b);

  BlockGrid g;
  imaging::blockGridSize(width, height, &g.w, &g.h, kBlock);
  Statistics(a, *b, width, height, g);
  imaging::releaseRowImage(b);
  Scores(g);

  const int strong = static_cast<int>(0.7 * level);
  const int global = Threshold(level, StrongMean(g, strong, nullptr, 0, false));
  auto blocks = imaging::allocRowImage(g.w, g.h);
  RowImage& m = *blocks;
  for (int j = 0; j < g.h; ++j)
    for (int i = 0; i < g.w; ++i) m[j][i] = g.score[g.at(i, j)] >= global ? 0 : 255;
  imaging::removeSmallRegions(m, g.w, g.h, imaging::RegionPolarity::Black, kSmallRegion);

  // Each block's own threshold: the global one, or its finger's in finger mode.
  std::vector<int> threshold(g.score.size(), global);
  if (hullMode) {
    fillConvexHull(m, m, g.w, g.h, 0);
  } else {
    imaging::ColumnSearch search;
    imaging::findFingerColumns(m, g.w, g.h, kFingersSought, -45, 45, search);
    auto labelImage = imaging::allocRowImage(g.w, g.h);
    RowImage& labels = *labelImage;
    for (int j = 0; j < g.h; ++j) std::memset(labels[j], kUnlabelled, static_cast<std::size_t>(g.w));
    std::vector<int> xs(imaging::kMostLinePoints), ys(imaging::kMostLinePoints);
    const int fingers = static_cast<int>(search.fingers.size());
    for (int k = 0; k < fingers; ++k) {
      const auto& line = search.fingers[static_cast<std::size_t>(k)].line;
      for (int c = line[0] + 1; c < line[2]; ++c) {
        int count = 0;
        imaging::rasterLine(search.top[static_cast<std::size_t>(c)], 0, search.bottom[static_cast<std::size_t>(c)],
                            g.h - 1, xs.data(), ys.data(), &count);
        for (int n = 0; n < count; ++n)
          if (xs[n] >= 0 && xs[n] < g.w && ys[n] >= 0 && ys[n] < g.h)
            labels[ys[n]][xs[n]] = static_cast<std::uint8_t>(k);
      }
    }
    std::vector<int> fingerThreshold(static_cast<std::size_t>(fingers));
    for (int k = 0; k < fingers; ++k)
      fingerThreshold[static_cast<std::size_t>(k)] = Threshold(level, StrongMean(g, strong, &labels, k, true));
    for (int j = 0; j < g.h; ++j)
      for (int i = 0; i < g.w; ++i) {
        const int l = labels[j][i];
        if (l != kUnlabelled) threshold[g.at(i, j)] = fingerThreshold[static_cast<std::size_t>(l)];
        m[j][i] = g.score[g.at(i, j)] >= threshold[g.at(i, j)] ? 0 : 255;
      }
    for (int k = 0; k < fingers; ++k)
      imaging::removeSmallRegions(m, g.w, g.h, imaging::RegionPolarity::Black, kSmallFingerRegion, &labels, k);
    for (int k = 0; k < fingers; ++k) fillConvexHull(m, labels, g.w, g.h, k);
  }

  for (int j = 0; j < g.h; ++j)
    for (int i = 0; i < g.w; ++i)
      if (g.score[g.at(i, j)] == 0) m[j][i] = 255;

  // Peeling: weak foreground blocks next to background give way, ten rings deep.
  auto copy = imaging::allocRowImage(g.w, g.h);
  for (int pass = 0; pass < kPeelPasses; ++pass) {
    imaging::copyRowImage(g.w, g.h, m, *copy);
    const RowImage& before = *copy;
    for (int j = 1; j + 1 < g.h; ++j)
      for (int i = 1; i + 1 < g.w; ++i) {
        if (before[j][i] != 255) continue;
        const std::array<std::pair<int, int>, 4> around = {{{i - 1, j}, {i + 1, j}, {i, j - 1}, {i, j + 1}}};
        for (const auto& [ni, nj] : around)
          if (before[nj][ni] != 255 && g.score[g.at(ni, nj)] < threshold[g.at(ni, nj)]) m[nj][ni] = 255;
      }
  }

  mask = imaging::GreyImage(width, height, kMaskBackground, texture.ppi);
  Upsample(m, g.w, g.h, width, height, mask.pixels.data());
  Band(mask.pixels.data(), width, height);
}

int separateFingerArea(const imaging::GreyImage& frame, const imaging::GreyImage& texture, bool hullMode, int level,
                       imaging::GreyImage& mask) {
  auto work = imaging::rowImageFromGrey(frame);
  separateFingerAreaInPlace(*work, frame.width, frame.height, texture, hullMode, level, mask);
  return 0;
}

}  // namespace wx_sdk
