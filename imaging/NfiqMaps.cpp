#include "imaging/NfiqMaps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace imaging {
namespace {

constexpr int kWindow = 24;
constexpr int kWaves = 4;

// Low contrast: the 10th and 90th grey percentiles of the window lie closer than this.
constexpr int kLeastContrast = 5;
// A clear ridge wave: its power at least this many times the mean power of its wave over the
// directions, and above an absolute floor that blank windows stay under.
constexpr double kLeastPowerRatio = 3.8;
constexpr double kLeastPower = 1e6;
// High curvature: a neighbour's direction this many steps away, or a turn of this many steps
// round the ring of neighbours.
constexpr int kSharpTurn = 4;
constexpr int kRingTurn = 5;
// A block of low flow takes its direction from the nearest blocks with one found along the eight
// ways out of it, within this many blocks, when it finds at least this many.
constexpr int kFlowSearch = 3;
constexpr int kLeastFlowNeighbours = 3;
// The quality levels of the blocks one, two and three blocks from the background, and of blocks
// of low flow or high curvature; a block next to the background whose own direction was measured
// is of level 2.
constexpr int kLevelNearBackground[4] = {0, 1, 2, 3};
constexpr int kLevelOfFlaw = 3;
constexpr int kLevelOfMeasuredEdge = 2;

// Offsets of the rotated window of each direction from its block's corner: row i (across the
// ridges) holds kWindow pixels along them.
struct WindowTables {
  std::array<std::array<int, kWindow * kWindow>, kNfiqDirections> offset{};
  std::array<std::array<double, kWindow>, kWaves> cosine{}, sine{};
};

WindowTables MakeWindowTables(int stride) {
  WindowTables t;
  for (int d = 0; d < kNfiqDirections; ++d) {
    const auto [nx, ny] = nfiqAcross(d);
    for (int i = 0; i < kWindow; ++i)
      for (int j = 0; j < kWindow; ++j) {
        const double u = i - (kWindow - 1) / 2.0, v = j - (kWindow - 1) / 2.0;
        const double x = (kNfiqBlock - 1) / 2.0 + u * nx - v * ny;
        const double y = (kNfiqBlock - 1) / 2.0 + u * ny + v * nx;
        t.offset[d][i * kWindow + j] =
            static_cast<int>(std::lround(std::floor(y + 0.5)) * stride + std::lround(std::floor(x + 0.5)));
      }
  }
  for (int k = 0; k < kWaves; ++k)
    for (int i = 0; i < kWindow; ++i) {
      t.cosine[k][i] = std::cos(2 * kNfiqPi * (k + 1) * i / kWindow);
      t.sine[k][i] = std::sin(2 * kNfiqPi * (k + 1) * i / kWindow);
    }
  return t;
}

int SignedDirectionDifference(int from, int to) {
  int d = (to - from) % kNfiqDirections;
  if (d > kNfiqDirections / 2) d -= kNfiqDirections;
  if (d < -kNfiqDirections / 2) d += kNfiqDirections;
  return d;
}

}  // namespace

int nfiqFoldedDifference(int a, int b) {
  const int d = std::abs(a - b) % kNfiqDirections;
  return std::min(d, kNfiqDirections - d);
}

NfiqPadded padNfiqImage(const std::uint8_t* image, int width, int height) {
  NfiqPadded p;
  p.width = width;
  p.height = height;
  p.stride = width + 2 * kNfiqPad;
  p.pixels.resize(static_cast<std::size_t>(p.stride) * (height + 2 * kNfiqPad));
  for (int y = -kNfiqPad; y < height + kNfiqPad; ++y) {
    const std::uint8_t* src = image + static_cast<std::ptrdiff_t>(std::clamp(y, 0, height - 1)) * width;
    std::uint8_t* dst = p.pixels.data() + static_cast<std::ptrdiff_t>(y + kNfiqPad) * p.stride;
    std::fill_n(dst, kNfiqPad, src[0]);
    std::copy_n(src, width, dst + kNfiqPad);
    std::fill_n(dst + kNfiqPad + width, kNfiqPad, src[width - 1]);
  }
  return p;
}

std::pair<double, double> nfiqAcross(int d) {
  const double a = d * kNfiqPi / kNfiqDirections;
  return {std::cos(a), std::sin(a)};
}

int NfiqBlockMaps::foregroundBlocks() const {
  return static_cast<int>(std::count_if(quality.begin(), quality.end(), [](std::uint8_t q) { return q > 0; }));
}

NfiqBlockMaps nfiqBlockMapsOf(const NfiqPadded& image) {
  NfiqBlockMaps maps;
  maps.columns = (image.width + kNfiqBlock - 1) / kNfiqBlock;
  maps.rows = (image.height + kNfiqBlock - 1) / kNfiqBlock;
  const std::size_t blocks = static_cast<std::size_t>(maps.columns) * maps.rows;
  maps.direction.assign(blocks, -1);
  maps.lowContrast.assign(blocks, 0);
  maps.lowFlow.assign(blocks, 0);
  maps.highCurvature.assign(blocks, 0);
  maps.quality.assign(blocks, 0);
  static thread_local int tables_stride = -1;
  static thread_local WindowTables tables;
  if (tables_stride != image.stride) {
    tables = MakeWindowTables(image.stride);
    tables_stride = image.stride;
  }
  std::vector<std::uint8_t> valid(blocks, 0);
  for (int by = 0; by < maps.rows; ++by)
    for (int bx = 0; bx < maps.columns; ++bx) {
      const std::size_t b = static_cast<std::size_t>(by) * maps.columns + bx;
      const int x0 = bx * kNfiqBlock, y0 = by * kNfiqBlock;
      // Low contrast: the window's 10th and 90th grey percentiles lie close together.
      std::array<int, 256> histogram{};
      for (int y = y0 - kNfiqBlock; y < y0 + 2 * kNfiqBlock; ++y) {
        const std::uint8_t* row = image.at(x0 - kNfiqBlock, y);
        for (int x = 0; x < kWindow; ++x) ++histogram[row[x]];
      }
      const int tenth = kWindow * kWindow / 10;
      int low = 0, high = 255;
      for (int seen = 0; low < 255 && seen + histogram[low] <= tenth; ++low) seen += histogram[low];
      for (int seen = 0; high > 0 && seen + histogram[high] <= tenth; --high) seen += histogram[high];
      if (high - low < kLeastContrast) {
        maps.lowContrast[b] = 1;
        continue;
      }
      // The ridge wave of each direction: the projections across the rotated window against
      // four waves of 1 to 4 periods over the window.
      const std::uint8_t* corner = image.at(x0, y0);
      // The window of direction d + 8 holds the same pixels as that of d, turned a quarter: its
      // rows are the columns of d's, so one reading of the pixels serves both.
      double power[kNfiqDirections][kWaves];
      for (int d = 0; d < kNfiqDirections / 2; ++d) {
        const int* offset = tables.offset[d].data();
        // The pixels first, then the sums, so that the sums run on vectors.
        int grid[kWindow * kWindow];
        for (int n = 0; n < kWindow * kWindow; ++n) grid[n] = corner[offset[n]];
        int rows[kWindow] = {}, columns[kWindow] = {};
        for (int i = 0; i < kWindow; ++i)
          for (int j = 0; j < kWindow; ++j) {
            rows[i] += grid[i * kWindow + j];
            columns[j] += grid[i * kWindow + j];
          }
        for (int k = 0; k < kWaves; ++k) {
          double c = 0, s = 0, cc = 0, cs = 0;
          for (int i = 0; i < kWindow; ++i) {
            c += rows[i] * tables.cosine[k][i];
            s += rows[i] * tables.sine[k][i];
            cc += columns[i] * tables.cosine[k][i];
            cs += columns[i] * tables.sine[k][i];
          }
          power[d][k] = c * c + s * s;
          power[d + kNfiqDirections / 2][k] = cc * cc + cs * cs;
        }
      }
      int best_d = 0, best_k = 0;
      for (int d = 0; d < kNfiqDirections; ++d)
        for (int k = 0; k < kWaves; ++k)
          if (power[d][k] > power[best_d][best_k]) best_d = d, best_k = k;
      double mean = 0;
      for (int d = 0; d < kNfiqDirections; ++d) mean += power[d][best_k];
      mean /= kNfiqDirections;
      const double best = power[best_d][best_k];
      if (best > kLeastPower && best > kLeastPowerRatio * mean) {
        maps.direction[b] = static_cast<std::int8_t>(best_d);
        valid[b] = 1;
      } else {
        maps.lowFlow[b] = 1;
      }
    }
  // Blocks of low flow take the mean direction of the nearest blocks with a measured one along the
  // eight ways out of them, each weighed by its nearness; with too few found they stay background.
  for (int by = 0; by < maps.rows; ++by)
    for (int bx = 0; bx < maps.columns; ++bx) {
      const std::size_t b = static_cast<std::size_t>(by) * maps.columns + bx;
      if (!maps.lowFlow[b]) continue;
      double vx = 0, vy = 0;
      int count = 0;
      for (int i = 0; i < 8; ++i)
        for (int r = 1; r <= kFlowSearch; ++r) {
          const int nx = bx + r * kNfiqRingX[i], ny = by + r * kNfiqRingY[i];
          if (nx < 0 || ny < 0 || nx >= maps.columns || ny >= maps.rows) break;
          const std::size_t n = static_cast<std::size_t>(ny) * maps.columns + nx;
          if (!valid[n]) continue;
          const double a = 2 * kNfiqPi * maps.direction[n] / kNfiqDirections;
          vx += std::cos(a) / r;
          vy += std::sin(a) / r;
          ++count;
          break;
        }
      if (count < kLeastFlowNeighbours) continue;
      double a = std::atan2(vy, vx);
      if (a < 0) a += 2 * kNfiqPi;
      maps.direction[b] = static_cast<std::int8_t>(static_cast<int>(std::lround(a * kNfiqDirections / (2 * kNfiqPi))) %
                                                   kNfiqDirections);
    }
  // High curvature: the direction turns sharply against a neighbour, or all the way round the ring
  // of neighbours.
  for (int by = 1; by < maps.rows - 1; ++by)
    for (int bx = 1; bx < maps.columns - 1; ++bx) {
      const std::size_t b = static_cast<std::size_t>(by) * maps.columns + bx;
      if (maps.direction[b] < 0) continue;
      int curvature = 0, vorticity = 0, ring = 0;
      int previous = -1, first = -1;
      for (int i = 0; i < 8; ++i) {
        const int n = maps.direction[static_cast<std::size_t>(by + kNfiqRingY[i]) * maps.columns + bx + kNfiqRingX[i]];
        if (n < 0) continue;
        curvature = std::max(curvature, nfiqFoldedDifference(maps.direction[b], n));
        if (previous >= 0)
          vorticity += SignedDirectionDifference(previous, n);
        else
          first = n;
        previous = n;
        ++ring;
      }
      if (ring > 1) vorticity += SignedDirectionDifference(previous, first);
      if (curvature >= kSharpTurn || std::abs(vorticity) >= kRingTurn) maps.highCurvature[b] = 1;
    }
  // The quality map: background where there is no direction, at the image's edge and in low
  // contrast; the level falls with low flow, high curvature and nearness to the background.
  for (int by = 0; by < maps.rows; ++by)
    for (int bx = 0; bx < maps.columns; ++bx) {
      const std::size_t b = static_cast<std::size_t>(by) * maps.columns + bx;
      if (maps.direction[b] < 0 || bx == 0 || by == 0 || bx == maps.columns - 1 || by == maps.rows - 1) continue;
      int level = 4;
      if (maps.lowFlow[b] || maps.highCurvature[b]) level = kLevelOfFlaw;
      int distance = 4;
      for (int r = 1; r <= 3 && distance == 4; ++r)
        for (int dy = -r; dy <= r && distance == 4; ++dy)
          for (int dx = -r; dx <= r; ++dx) {
            const int nx = bx + dx, ny = by + dy;
            const bool outside = nx <= 0 || ny <= 0 || nx >= maps.columns - 1 || ny >= maps.rows - 1;
            if (outside || maps.direction[static_cast<std::size_t>(ny) * maps.columns + nx] < 0) {
              distance = r;
              break;
            }
          }
      if (distance <= 3) level = std::min(level, kLevelNearBackground[distance]);
      if (distance == 1 && !maps.lowFlow[b]) level = kLevelOfMeasuredEdge;
      maps.quality[b] = static_cast<std::uint8_t>(std::max(level, 1));
    }
  return maps;
}

NfiqBlockMaps nfiqBlockMaps(const std::uint8_t* image, int width, int height) {
  if (!image || width < kNfiqBlock || height < kNfiqBlock) return {};
  return nfiqBlockMapsOf(padNfiqImage(image, width, height));
}

}  // namespace imaging
