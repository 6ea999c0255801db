#include "imaging/NfiqQuality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "imaging/RidgeSkeleton.h"
#include "imaging/RowImage.h"

namespace imaging {
namespace {

constexpr int kDirections = 16;
constexpr int kWindow = 24;
constexpr int kWaves = 4;
constexpr int kPad = 24;
constexpr double kPi = 3.14159265358979323846;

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
// False minutiae: an ending whose ridge ends or branches within this many pixels, two minutiae
// at most this far apart, a minutia in a block next to the background.
constexpr int kShortestRidge = 14;
constexpr int kClosestPair = 4;
// Light specks of at most this many pixels (about 7 x 7) inside the ridges, pores and gaps in the
// ink, are filled before thinning.
constexpr int kLargestHole = 45;
// Thinning passes; ridges are at most about 12 pixels wide.
constexpr int kThinningPasses = 30;
// The half side of the window of a minutia's grey statistics.
constexpr int kReliabilityRadius = 8;

// The image with a border of kPad pixels copied from its edge, so that every window can be read
// without bounds checks.
struct Padded {
  int width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> pixels;
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + static_cast<std::ptrdiff_t>(y + kPad) * stride + (x + kPad);
  }
};

Padded Pad(const std::uint8_t* image, int width, int height) {
  Padded p;
  p.width = width;
  p.height = height;
  p.stride = width + 2 * kPad;
  p.pixels.resize(static_cast<std::size_t>(p.stride) * (height + 2 * kPad));
  for (int y = -kPad; y < height + kPad; ++y) {
    const std::uint8_t* src = image + static_cast<std::ptrdiff_t>(std::clamp(y, 0, height - 1)) * width;
    std::uint8_t* dst = p.pixels.data() + static_cast<std::ptrdiff_t>(y + kPad) * p.stride;
    std::fill_n(dst, kPad, src[0]);
    std::copy_n(src, width, dst + kPad);
    std::fill_n(dst + kPad + width, kPad, src[width - 1]);
  }
  return p;
}

// Unit vectors of direction d: across the ridges and along them.
std::pair<double, double> Across(int d) {
  const double a = d * kPi / kDirections;
  return {std::cos(a), std::sin(a)};
}

// Offsets of the rotated window of each direction from its block's corner: row i (across the
// ridges) holds kWindow pixels along them.
struct WindowTables {
  std::array<std::array<int, kWindow * kWindow>, kDirections> offset{};
  std::array<std::array<double, kWindow>, kWaves> cosine{}, sine{};
};

WindowTables MakeWindowTables(int stride) {
  WindowTables t;
  for (int d = 0; d < kDirections; ++d) {
    const auto [nx, ny] = Across(d);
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
      t.cosine[k][i] = std::cos(2 * kPi * (k + 1) * i / kWindow);
      t.sine[k][i] = std::sin(2 * kPi * (k + 1) * i / kWindow);
    }
  return t;
}

int FoldedDirectionDifference(int a, int b) {
  const int d = std::abs(a - b) % kDirections;
  return std::min(d, kDirections - d);
}
int SignedDirectionDifference(int from, int to) {
  int d = (to - from) % kDirections;
  if (d > kDirections / 2) d -= kDirections;
  if (d < -kDirections / 2) d += kDirections;
  return d;
}

}  // namespace

int NfiqBlockMaps::foregroundBlocks() const {
  return static_cast<int>(std::count_if(quality.begin(), quality.end(), [](std::uint8_t q) { return q > 0; }));
}

namespace {

NfiqBlockMaps BlockMaps(const Padded& image) {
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
      double power[kDirections][kWaves];
      for (int d = 0; d < kDirections / 2; ++d) {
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
          power[d + kDirections / 2][k] = cc * cc + cs * cs;
        }
      }
      int best_d = 0, best_k = 0;
      for (int d = 0; d < kDirections; ++d)
        for (int k = 0; k < kWaves; ++k)
          if (power[d][k] > power[best_d][best_k]) best_d = d, best_k = k;
      double mean = 0;
      for (int d = 0; d < kDirections; ++d) mean += power[d][best_k];
      mean /= kDirections;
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
  static constexpr int kRingX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
  static constexpr int kRingY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
  for (int by = 0; by < maps.rows; ++by)
    for (int bx = 0; bx < maps.columns; ++bx) {
      const std::size_t b = static_cast<std::size_t>(by) * maps.columns + bx;
      if (!maps.lowFlow[b]) continue;
      double vx = 0, vy = 0;
      int count = 0;
      for (int i = 0; i < 8; ++i)
        for (int r = 1; r <= kFlowSearch; ++r) {
          const int nx = bx + r * kRingX[i], ny = by + r * kRingY[i];
          if (nx < 0 || ny < 0 || nx >= maps.columns || ny >= maps.rows) break;
          const std::size_t n = static_cast<std::size_t>(ny) * maps.columns + nx;
          if (!valid[n]) continue;
          const double a = 2 * kPi * maps.direction[n] / kDirections;
          vx += std::cos(a) / r;
          vy += std::sin(a) / r;
          ++count;
          break;
        }
      if (count < kLeastFlowNeighbours) continue;
      double a = std::atan2(vy, vx);
      if (a < 0) a += 2 * kPi;
      maps.direction[b] =
          static_cast<std::int8_t>(static_cast<int>(std::lround(a * kDirections / (2 * kPi))) % kDirections);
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
        const int n = maps.direction[static_cast<std::size_t>(by + kRingY[i]) * maps.columns + bx + kRingX[i]];
        if (n < 0) continue;
        curvature = std::max(curvature, FoldedDirectionDifference(maps.direction[b], n));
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

struct Minutia {
  int x = 0, y = 0;
  bool ending = true;
  bool removed = false;
};

// Binarises along the ridge flow: a pixel is ridge where the row through it along its block's
// direction is darker than the rows around it.
std::unique_ptr<RowImage> Binarise(const Padded& image, const NfiqBlockMaps& maps) {
  std::unique_ptr<RowImage> out = allocRowImage(image.width, image.height);
  for (int y = 0; y < image.height; ++y) std::fill_n((*out)[y], image.width, std::uint8_t{255});
  constexpr int kAcross = 9, kAlong = 7;
  std::array<std::array<int, kAcross * kAlong>, kDirections> offsets{};
  for (int d = 0; d < kDirections; ++d) {
    const auto [nx, ny] = Across(d);
    for (int i = 0; i < kAcross; ++i)
      for (int j = 0; j < kAlong; ++j) {
        const double u = i - kAcross / 2, v = j - kAlong / 2;
        offsets[d][i * kAlong + j] =
            static_cast<int>(std::lround(u * ny + v * nx) * image.stride + std::lround(u * nx - v * ny));
      }
  }
  for (int y = 0; y < image.height; ++y) {
    const int by = y / kNfiqBlock;
    std::uint8_t* row = (*out)[y];
    for (int x = 0; x < image.width; ++x) {
      const std::size_t b = static_cast<std::size_t>(by) * maps.columns + x / kNfiqBlock;
      if (maps.quality[b] == 0) continue;
      const int* offset = offsets[static_cast<std::size_t>(maps.direction[b])].data();
      const std::uint8_t* centre = image.at(x, y);
      int total = 0, middle = 0;
      for (int i = 0; i < kAcross; ++i) {
        int sum = 0;
        for (int j = 0; j < kAlong; ++j) sum += centre[offset[i * kAlong + j]];
        total += sum;
        if (i == kAcross / 2) middle = sum;
      }
      if (middle * kAcross < total) row[x] = 0;
    }
  }
  return out;
}

// Fills the small light specks inside the ridges (pores, ink gaps): each would thin to a ring of
// ridge with two false bifurcations.
void FillHoles(RowImage& binary, int width, int height) {
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(width) * height, 0);
  std::vector<int> component, stack;
  for (int y0 = 0; y0 < height; ++y0)
    for (int x0 = 0; x0 < width; ++x0) {
      const std::size_t start = static_cast<std::size_t>(y0) * width + x0;
      if (binary[y0][x0] == 0 || seen[start]) continue;
      component.clear();
      stack.assign(1, static_cast<int>(start));
      seen[start] = 1;
      bool small = true;
      while (!stack.empty()) {
        const int p = stack.back();
        stack.pop_back();
        if (small) component.push_back(p);
        if (static_cast<int>(component.size()) > kLargestHole) small = false;
        const int x = p % width, y = p / width;
        if (x == 0 || y == 0 || x == width - 1 || y == height - 1) small = false;
        static constexpr int kStepX[4] = {1, -1, 0, 0}, kStepY[4] = {0, 0, 1, -1};
        for (int i = 0; i < 4; ++i) {
          const int nx = x + kStepX[i], ny = y + kStepY[i];
          if (nx < 0 || ny < 0 || nx >= width || ny >= height || binary[ny][nx] == 0) continue;
          const std::size_t n = static_cast<std::size_t>(ny) * width + nx;
          if (seen[n]) continue;
          seen[n] = 1;
          stack.push_back(static_cast<int>(n));
        }
      }
      if (small)
        for (int p : component) binary[p / width][p % width] = 0;
    }
}

std::vector<Minutia> DetectMinutiae(const Padded& image, const NfiqBlockMaps& maps) {
  std::unique_ptr<RowImage> binary = Binarise(image, maps);
  const int width = image.width, height = image.height;
  FillHoles(*binary, width, height);
  thinRidges(*binary, width, height, kThinningPasses);
  // How far each block lies from the background, in blocks.
  auto distance_to_background = [&](int bx, int by) {
    for (int r = 0; r <= 3; ++r)
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          const int nx = bx + dx, ny = by + dy;
          if (nx < 0 || ny < 0 || nx >= maps.columns || ny >= maps.rows ||
              maps.quality[static_cast<std::size_t>(ny) * maps.columns + nx] == 0)
            return r;
        }
    return 4;
  };
  std::vector<Minutia> found;
  for (int y = 1; y < height - 1; ++y)
    for (int x = 1; x < width - 1; ++x) {
      if ((*binary)[y][x] != 0) continue;
      const int cn = crossingNumber(*binary, x, y);
      if (cn != 1 && cn != 3) continue;
      if (distance_to_background(x / kNfiqBlock, y / kNfiqBlock) <= 1) continue;
      found.push_back({x, y, cn == 1, false});
    }
  // Spurs and short pieces: an ending whose ridge meets a junction or another ending soon.
  std::vector<std::pair<int, int>> erased;
  for (Minutia& m : found) {
    if (!m.ending || m.removed) continue;
    erased.clear();
    const RidgeTrace trace = traceRidge(*binary, width, height, m.x, m.y, kShortestRidge, erased);
    restorePixels(*binary, erased);
    if (trace.steps >= kShortestRidge) continue;
    m.removed = true;
    for (Minutia& other : found)
      if (&other != &m && std::abs(other.x - trace.lastX) <= 2 && std::abs(other.y - trace.lastY) <= 2)
        other.removed = true;
  }
  // Pairs too close together: a break or a bridge across the ridges.
  const int gap2 = kClosestPair * kClosestPair;
  for (std::size_t i = 0; i < found.size(); ++i)
    for (std::size_t j = i + 1; j < found.size(); ++j) {
      const int dx = found[i].x - found[j].x, dy = found[i].y - found[j].y;
      if (dy > kClosestPair) break;
      if (dx * dx + dy * dy <= gap2) found[i].removed = found[j].removed = true;
    }
  std::vector<Minutia> kept;
  for (const Minutia& m : found)
    if (!m.removed) kept.push_back(m);
  return kept;
}

// A minutia's reliability: the range of its block's quality level, and within it how well the grey
// levels around it spread about the middle grey.
double Reliability(const Padded& image, const NfiqBlockMaps& maps, const Minutia& m) {
  const int r = kReliabilityRadius;
  double sum = 0, squares = 0;
  int count = 0;
  for (int y = std::max(0, m.y - r); y <= std::min(image.height - 1, m.y + r); ++y) {
    const std::uint8_t* row = image.at(0, y);
    for (int x = std::max(0, m.x - r); x <= std::min(image.width - 1, m.x + r); ++x) {
      sum += row[x];
      squares += static_cast<double>(row[x]) * row[x];
      ++count;
    }
  }
  const double mean = sum / count;
  const double deviation = std::sqrt(std::max(0.0, squares / count - mean * mean));
  const double grey = std::min(1.0 - std::abs(mean - 127.0) / 127.0, std::min(1.0, deviation / 64.0));
  const int level = maps.quality[static_cast<std::size_t>(m.y / kNfiqBlock) * maps.columns + m.x / kNfiqBlock];
  static constexpr double kBase[5] = {0.01, 0.05, 0.10, 0.25, 0.50};
  static constexpr double kSpan[5] = {0.0, 0.04, 0.14, 0.24, 0.49};
  return kBase[level] + kSpan[level] * grey;
}

}  // namespace

NfiqBlockMaps nfiqBlockMaps(const std::uint8_t* image, int width, int height) {
  if (!image || width < kNfiqBlock || height < kNfiqBlock) return {};
  return BlockMaps(Pad(image, width, height));
}

int computeNfiq(const std::uint8_t* image, int width, int height, NfiqResult* result) {
  if (!image || width < 1 || height < 1 || !result) return kNfiqNoImage;
  NfiqResult out;
  if (width < kNfiqBlock || height < kNfiqBlock) {
    *result = out;
    return kNfiqDone;
  }
  const Padded padded = Pad(image, width, height);
  const NfiqBlockMaps maps = BlockMaps(padded);
  const int foreground = maps.foregroundBlocks();
  double* f = out.features.values;
  f[0] = foreground;
  if (foreground == 0) {
    *result = out;
    return kNfiqDone;
  }
  const std::vector<Minutia> minutiae = DetectMinutiae(padded, maps);
  f[1] = static_cast<double>(minutiae.size());
  for (const Minutia& m : minutiae) {
    const double reliability = Reliability(padded, maps, m);
    for (int i = 0; i < 5; ++i)
      if (reliability > 0.5 + 0.1 * i) f[2 + i] += 1;
  }
  int levels[5] = {};
  for (std::uint8_t q : maps.quality) ++levels[q];
  for (int i = 1; i <= 4; ++i) f[6 + i] = static_cast<double>(levels[i]) / foreground;
  if (minutiae.size() > 5) out.decision = classifyNfiqFeatures(out.features);
  *result = out;
  return kNfiqDone;
}

}  // namespace imaging
