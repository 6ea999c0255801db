#include "imaging/NfiqMinutiae.h"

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

struct Minutia {
  int x = 0, y = 0;
  bool ending = true;
  bool removed = false;
};

// Binarises along the ridge flow: a pixel is ridge where the row through it along its block's
// direction is darker than the rows around it.
std::unique_ptr<RowImage> Binarise(const NfiqPadded& image, const NfiqBlockMaps& maps) {
  std::unique_ptr<RowImage> out = allocRowImage(image.width, image.height);
  for (int y = 0; y < image.height; ++y) std::fill_n((*out)[y], image.width, std::uint8_t{255});
  constexpr int kAcross = 9, kAlong = 7;
  std::array<std::array<int, kAcross * kAlong>, kNfiqDirections> offsets{};
  for (int d = 0; d < kNfiqDirections; ++d) {
    const auto [nx, ny] = nfiqAcross(d);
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

std::vector<Minutia> DetectMinutiae(const NfiqPadded& image, const NfiqBlockMaps& maps) {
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
double Reliability(const NfiqPadded& image, const NfiqBlockMaps& maps, const Minutia& m) {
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

std::vector<NfiqMinutia> nfiqMinutiae(const NfiqPadded& image, const NfiqBlockMaps& maps) {
  std::vector<NfiqMinutia> out;
  for (const Minutia& m : DetectMinutiae(image, maps)) out.push_back({m.x, m.y, m.ending, Reliability(image, maps, m)});
  return out;
}

}  // namespace imaging
