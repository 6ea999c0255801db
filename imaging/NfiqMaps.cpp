#include "imaging/NfiqMaps.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace imaging {
namespace {
constexpr int kWindow = 24;
// The DFT waves run 1..4 periods across the window. The first (one period, far wider than any
// ridge spacing) is no ridge wave: it measures the broad swings of grey, such as a finger's edge or
// a blot, and a direction along which they are too strong is refused.
constexpr int kWaves = 4;
constexpr int kFirstJudgedWave = 1;
// The maps read the grey levels in 6 bits.
constexpr int kGreyShift = 2;
// Low contrast: the window's 10th and 90th grey percentiles lie closer than this.
constexpr int kPercentile = 10;
constexpr int kLeastContrast = 5;
// A clear ridge wave: its strongest direction's power above kLeastPower and more than
// kLeastPowerRatio times the wave's mean power over the directions, and the first wave's power in
// that direction at most kMostBroadPower.
constexpr double kLeastPower = 100000, kLeastPowerRatio = 3.8, kMostBroadPower = 50000000;
// A fork: where no wave is clear, the most outstanding one still gives its direction where its
// power and its first wave's pass as a clear wave's, its ratio reaches kForkRatio times
// kLeastPowerRatio and the direction kForkStep steps to either side holds more than kForkShare of
// its power (the flow forks, or turns within the window, and spreads the wave over neighbouring
// directions).
constexpr double kForkRatio = 0.75, kForkShare = 0.7;
constexpr int kForkStep = 2;
// A direction goes where fewer than this many of its eight neighbours have one, or where it lies
// more than kFarthestFromNeighbours steps from their mean while that mean is at least
// kLeastStrength strong (the length of the mean of their unit vectors, 0..1).
constexpr int kLeastNeighboursToKeep = 3;
constexpr double kLeastStrength = 0.2;
constexpr int kFarthestFromNeighbours = 3;
// A block without a direction takes its neighbours' mean where at least this many have one.
constexpr int kLeastNeighboursToFill = 7;
// A block without a direction takes one from at least this many blocks with one found straight up,
// down, left and right of it.
constexpr int kLeastToInterpolate = 2;
// High curvature: a block with a direction whose neighbours' directions differ from it by this
// many steps on average; a block without one round which the neighbours' directions turn this many
// times, where at least kLeastNeighboursForVorticity of them have one.
constexpr int kLeastCurvature = 3;
constexpr int kLeastVorticity = 5;
constexpr int kLeastNeighboursForVorticity = 7;
// The quality map looks this many blocks around each block.
constexpr int kQualityReach = 2;
// The four side neighbours of a block: up, right, down, left.
constexpr int kSideX[4] = {0, 1, 0, -1}, kSideY[4] = {-1, 0, 1, 0};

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
        t.offset[d][i * kWindow + j] = static_cast<int>(std::lround(y) * stride + std::lround(x));
      }
  }
  for (int k = 0; k < kWaves; ++k)
    for (int i = 0; i < kWindow; ++i) {
      t.cosine[k][i] = std::cos(2 * kNfiqPi * (k + 1) * i / kWindow);
      t.sine[k][i] = std::sin(2 * kNfiqPi * (k + 1) * i / kWindow);
    }
  return t;
}

struct BlockGrid {
  int columns, rows;
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < columns && y < rows; }
  std::size_t at(int x, int y) const { return static_cast<std::size_t>(y) * columns + x; }
};

// The direction nearest to the angle a (of the doubled directions, in radians).
int DirectionOfDoubledAngle(double a) {
  if (a < 0) a += 2 * kNfiqPi;
  return static_cast<int>(std::lround(a * kNfiqDirections / (2 * kNfiqPi))) % kNfiqDirections;
}

// The mean direction of the neighbours of (x, y) that have one, by their doubled angles.
struct NeighbourMean {
  int direction = -1;
  double strength = 0;
  int count = 0;
};
NeighbourMean MeanOfNeighbours(const std::vector<std::int8_t>& direction, const BlockGrid& grid, int x, int y) {
  double cx = 0, cy = 0;
  NeighbourMean m;
  for (int i = 0; i < 8; ++i) {
    const int nx = x + kNfiqRingX[i], ny = y + kNfiqRingY[i];
    if (!grid.inside(nx, ny) || direction[grid.at(nx, ny)] < 0) continue;
    const double a = 2 * kNfiqPi * direction[grid.at(nx, ny)] / kNfiqDirections;
    cx += std::cos(a);
    cy += std::sin(a);
    ++m.count;
  }
  if (m.count == 0) return m;
  m.strength = std::hypot(cx, cy) / m.count;
  if (m.strength > 1e-9) m.direction = DirectionOfDoubledAngle(std::atan2(cy, cx));
  return m;
}

// The ridge direction of the block at (x0, y0) from the window around it, -1 without a clear wave.
int MeasureDirection(const NfiqPadded& image, const WindowTables& tables, int x0, int y0) {
  const std::uint8_t* corner = image.at(x0, y0);
  // The window of direction d + 8 holds the same pixels as that of d, turned a quarter: its rows
  // are the columns of d's, so one reading of the pixels serves both.
  double power[kWaves][kNfiqDirections];
  for (int d = 0; d < kNfiqDirections / 2; ++d) {
    const int* offset = tables.offset[d].data();
    // The pixels first, then the sums, so that the sums run on vectors.
    int grid[kWindow * kWindow];
    for (int n = 0; n < kWindow * kWindow; ++n) grid[n] = corner[offset[n]] >> kGreyShift;
    int rows[kWindow] = {}, columns[kWindow] = {};
    for (int i = 0; i < kWindow; ++i)
      for (int j = 0; j < kWindow; ++j) {
        rows[i] += grid[i * kWindow + j];
        columns[j] += grid[i * kWindow + j];
      }
    for (int w = 0; w < kWaves; ++w) {
      double c = 0, s = 0, cc = 0, cs = 0;
      for (int i = 0; i < kWindow; ++i) {
        c += rows[i] * tables.cosine[w][i];
        s += rows[i] * tables.sine[w][i];
        cc += columns[i] * tables.cosine[w][i];
        cs += columns[i] * tables.sine[w][i];
      }
      power[w][d] = c * c + s * s;
      power[w][d + kNfiqDirections / 2] = cc * cc + cs * cs;
    }
  }
  // Each wave's strongest direction and how far it stands above the wave's mean; the waves are
  // tried from the strongest and most outstanding (power times ratio) down.
  struct Wave {
    double power = 0, ratio = 0;
    int direction = 0, wave = 0;
  };
  Wave waves[kWaves];
  int count = 0;
  for (int w = kFirstJudgedWave; w < kWaves; ++w) {
    Wave wave{power[w][0], 0, 0, w};
    double sum = 0;
    for (int d = 0; d < kNfiqDirections; ++d) {
      sum += power[w][d];
      if (power[w][d] > wave.power) wave.power = power[w][d], wave.direction = d;
    }
    wave.ratio = sum > 0 ? wave.power * kNfiqDirections / sum : 0;
    waves[count++] = wave;
  }
  std::stable_sort(waves, waves + count,
                   [](const Wave& a, const Wave& b) { return a.power * a.ratio > b.power * b.ratio; });
  for (int w = 0; w < count; ++w)
    if (waves[w].power > kLeastPower && waves[w].ratio > kLeastPowerRatio &&
        power[0][waves[w].direction] <= kMostBroadPower)
      return waves[w].direction;
  const Wave& top = waves[0];
  if (top.power > kLeastPower && top.ratio >= kForkRatio * kLeastPowerRatio &&
      power[0][top.direction] <= kMostBroadPower) {
    const double* spread = power[top.wave];
    const double share = kForkShare * top.power;
    if (spread[(top.direction + kNfiqDirections - kForkStep) % kNfiqDirections] > share ||
        spread[(top.direction + kForkStep) % kNfiqDirections] > share)
      return top.direction;
  }
  return -1;
}

// Closes the marked blocks: two growths by the four side neighbours, then two shrinkings (a block
// at the map's edge does not shrink for the outside).
void CloseMarks(std::vector<std::uint8_t>& marks, const BlockGrid& grid) {
  auto pass = [&](bool grow) {
    std::vector<std::uint8_t> out = marks;
    for (int y = 0; y < grid.rows; ++y)
      for (int x = 0; x < grid.columns; ++x)
        for (int i = 0; i < 4; ++i) {
          const int nx = x + kSideX[i], ny = y + kSideY[i];
          if (!grid.inside(nx, ny)) continue;
          if (grow && marks[grid.at(nx, ny)]) out[grid.at(x, y)] = 1;
          if (!grow && !marks[grid.at(nx, ny)]) out[grid.at(x, y)] = 0;
        }
    marks.swap(out);
  };
  pass(true);
  pass(true);
  pass(false);
  pass(false);
}

// Whether the direction of block (x, y) disagrees with its neighbours'.
bool Inconsistent(const std::vector<std::int8_t>& direction, const BlockGrid& grid, int x, int y) {
  const NeighbourMean m = MeanOfNeighbours(direction, grid, x, y);
  if (m.count < kLeastNeighboursToKeep) return true;
  return m.strength >= kLeastStrength &&
         nfiqFoldedDifference(m.direction, direction[grid.at(x, y)]) > kFarthestFromNeighbours;
}

// Removes the directions that disagree with their neighbours', from the map's centre outwards in
// growing square rings, each removal seen by the blocks after it, until a round removes none.
void RemoveInconsistentDirections(std::vector<std::int8_t>& direction, const BlockGrid& grid) {
  const int cx = grid.columns / 2, cy = grid.rows / 2;
  auto test = [&](int x, int y) {
    if (!grid.inside(x, y) || direction[grid.at(x, y)] < 0 || !Inconsistent(direction, grid, x, y)) return 0;
    direction[grid.at(x, y)] = -1;
    return 1;
  };
  for (int removed = 1; removed > 0;) {
    removed = test(cx, cy);
    for (int r = 1; cx - r >= 0 || cy - r >= 0 || cx + r < grid.columns || cy + r < grid.rows; ++r) {
      const int left = cx - r, right = cx + r, top = cy - r, bottom = cy + r;
      for (int x = left; x <= right; ++x) removed += test(x, top);
      for (int y = top; y <= bottom; ++y) removed += test(right, y);
      for (int x = right; x >= left; --x) removed += test(x, bottom);
      for (int y = bottom; y >= top; --y) removed += test(left, y);
    }
  }
}

// Smooths the directions outside low contrast in place, row by row: a direction with at least
// kLeastNeighboursToKeep neighbours that have one takes their mean where that is strong enough, and
// a block without one takes it where at least kLeastNeighboursToFill have one.
void SmoothDirections(std::vector<std::int8_t>& direction, const std::vector<std::uint8_t>& lowContrast,
                      const BlockGrid& grid) {
  for (int y = 0; y < grid.rows; ++y)
    for (int x = 0; x < grid.columns; ++x) {
      const std::size_t b = grid.at(x, y);
      if (lowContrast[b]) continue;
      const NeighbourMean m = MeanOfNeighbours(direction, grid, x, y);
      if (m.direction < 0 || m.strength < kLeastStrength) continue;
      const int least = direction[b] >= 0 ? kLeastNeighboursToKeep : kLeastNeighboursToFill;
      if (m.count >= least) direction[b] = static_cast<std::int8_t>(m.direction);
    }
}

// A block without a direction outside low contrast takes the mean of the nearest directions found
// straight up, down, left and right of it, the nearer weighing more; a search stops at low contrast
// and at the map's edge. The searches read the map as it stood before the pass: a direction given
// here does not reach further out over a background of noise.
void InterpolateDirections(std::vector<std::int8_t>& direction, const std::vector<std::uint8_t>& lowContrast,
                           const BlockGrid& grid) {
  const std::vector<std::int8_t> before = direction;
  for (int by = 0; by < grid.rows; ++by)
    for (int bx = 0; bx < grid.columns; ++bx) {
      const std::size_t b = grid.at(bx, by);
      if (before[b] >= 0 || lowContrast[b]) continue;
      int found[4], distance[4], count = 0, total = 0;
      for (int i = 0; i < 4; ++i)
        for (int r = 1; grid.inside(bx + r * kSideX[i], by + r * kSideY[i]); ++r) {
          const std::size_t n = grid.at(bx + r * kSideX[i], by + r * kSideY[i]);
          if (lowContrast[n]) break;
          if (before[n] < 0) continue;
          found[count] = before[n];
          distance[count++] = r;
          total += r;
          break;
        }
      if (count < kLeastToInterpolate) continue;
      double cx = 0, cy = 0;
      for (int i = 0; i < count; ++i) {
        const double weight = total - distance[i];
        const double a = 2 * kNfiqPi * found[i] / kNfiqDirections;
        cx += weight * std::cos(a);
        cy += weight * std::sin(a);
      }
      direction[b] = static_cast<std::int8_t>(DirectionOfDoubledAngle(std::atan2(cy, cx)));
    }
}

// High curvature: a block with a direction that differs from its neighbours' by kLeastCurvature
// steps on average, or a block without one round which the neighbours' directions turn (each change
// between two neighbours counts one by its sense) kLeastVorticity times.
void MarkHighCurvature(NfiqBlockMaps& maps, const BlockGrid& grid) {
  for (int by = 0; by < grid.rows; ++by)
    for (int bx = 0; bx < grid.columns; ++bx) {
      const std::size_t b = grid.at(bx, by);
      const int own = maps.direction[b];
      int ring[8], valid = 0, curvature = 0;
      for (int i = 0; i < 8; ++i) {
        const int x = bx + kNfiqRingX[i], y = by + kNfiqRingY[i];
        ring[i] = grid.inside(x, y) ? maps.direction[grid.at(x, y)] : -1;
        if (ring[i] < 0) continue;
        ++valid;
        if (own >= 0) curvature += nfiqFoldedDifference(ring[i], own);
      }
      if (own >= 0) {
        if (valid > 0 && curvature / valid >= kLeastCurvature) maps.highCurvature[b] = 1;
        continue;
      }
      if (valid < kLeastNeighboursForVorticity) continue;
      int vorticity = 0;
      for (int i = 0; i < 8; ++i) {
        const int from = ring[i], to = ring[(i + 1) % 8];
        if (from < 0 || to < 0 || from == to) continue;
        const int turn = (to - from + kNfiqDirections) % kNfiqDirections;
        vorticity += turn > kNfiqDirections / 2 ? -1 : 1;
      }
      if (std::abs(vorticity) >= kLeastVorticity) maps.highCurvature[b] = 1;
    }
}

// The quality map: 0 for the background (low contrast or no direction); else 4, except
//   1: low flow or high curvature within kQualityReach blocks of the background or the map's edge,
//   2: low flow or high curvature elsewhere, or a block within kQualityReach of the background,
//   3: a block within kQualityReach of low flow or high curvature.
void MakeQualityMap(NfiqBlockMaps& maps, const BlockGrid& grid) {
  auto background = [&](std::size_t n) { return maps.direction[n] < 0 || maps.lowContrast[n] != 0; };
  auto troubled = [&](std::size_t n) { return maps.lowFlow[n] != 0 || maps.highCurvature[n] != 0; };
  const int r = kQualityReach;
  for (int by = 0; by < grid.rows; ++by)
    for (int bx = 0; bx < grid.columns; ++bx) {
      const std::size_t b = grid.at(bx, by);
      if (background(b)) continue;
      bool near_background = false, near_edge = false, near_trouble = false;
      for (int y = by - r; y <= by + r; ++y)
        for (int x = bx - r; x <= bx + r; ++x) {
          if (!grid.inside(x, y)) {
            near_edge = true;
            continue;
          }
          const std::size_t n = grid.at(x, y);
          near_background = near_background || background(n);
          near_trouble = near_trouble || troubled(n);
        }
      if (troubled(b))
        maps.quality[b] = near_background || near_edge ? 1 : 2;
      else
        maps.quality[b] = near_background ? 2 : near_trouble ? 3 : 4;
    }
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
  const BlockGrid grid{maps.columns, maps.rows};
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
  // Low contrast, else the measured direction; low flow where no wave is clear. The last block of a
  // row or column that the image does not fill is read flush with the image's edge.
  for (int by = 0; by < maps.rows; ++by)
    for (int bx = 0; bx < maps.columns; ++bx) {
      const std::size_t b = grid.at(bx, by);
      const int x0 = std::min(bx * kNfiqBlock, image.width - kNfiqBlock);
      const int y0 = std::min(by * kNfiqBlock, image.height - kNfiqBlock);
      std::array<int, (256 >> kGreyShift)> histogram{};
      for (int y = y0 - kNfiqBlock; y < y0 + 2 * kNfiqBlock; ++y) {
        const std::uint8_t* row = image.at(x0 - kNfiqBlock, y);
        for (int x = 0; x < kWindow; ++x) ++histogram[row[x] >> kGreyShift];
      }
      const int tail = kWindow * kWindow * kPercentile / 100;
      int low = 0, high = static_cast<int>(histogram.size()) - 1;
      for (int seen = histogram[low]; seen < tail && low < high;) seen += histogram[++low];
      for (int seen = histogram[high]; seen < tail && high > 0;) seen += histogram[--high];
      if (high - low < kLeastContrast) {
        maps.lowContrast[b] = 1;
        continue;
      }
      maps.direction[b] = static_cast<std::int8_t>(MeasureDirection(image, tables, x0, y0));
      maps.lowFlow[b] = maps.direction[b] < 0;
    }
  CloseMarks(maps.lowFlow, grid);
  // The directions cleaned and smoothed, the gaps filled from the directions around them, and
  // cleaned and smoothed once more.
  RemoveInconsistentDirections(maps.direction, grid);
  SmoothDirections(maps.direction, maps.lowContrast, grid);
  InterpolateDirections(maps.direction, maps.lowContrast, grid);
  RemoveInconsistentDirections(maps.direction, grid);
  SmoothDirections(maps.direction, maps.lowContrast, grid);
  // The blocks at the map's edge have no direction.
  for (int by = 0; by < maps.rows; ++by)
    for (int bx = 0; bx < maps.columns; ++bx)
      if (bx == 0 || by == 0 || bx == maps.columns - 1 || by == maps.rows - 1) maps.direction[grid.at(bx, by)] = -1;
  MarkHighCurvature(maps, grid);
  MakeQualityMap(maps, grid);
  return maps;
}

NfiqBlockMaps nfiqBlockMaps(const std::uint8_t* image, int width, int height) {
  if (!image || width < kNfiqBlock || height < kNfiqBlock) return {};
  return nfiqBlockMapsOf(padNfiqImage(image, width, height));
}

}  // namespace imaging
