#include "imaging/RidgeOrientation.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "imaging/ImageFilters.h"
#include "platform/ProcessorFeatures.h"

namespace imaging {
namespace {

constexpr int kPixelWindowRadius = 12;
constexpr int kSmoothingReach = 6;
constexpr int kBarScale = 10201;  // kernel weights are bar areas in 1/10201 of a pixel
constexpr int kBarLength = 11;
constexpr int kMostTapPairs = 18;

using AtanTable = std::array<std::array<std::uint8_t, 50>, 50>;

const AtanTable& Arctangents() {
  static const AtanTable table = [] {
    AtanTable t{};
    for (int dy = 0; dy < 50; ++dy)
      for (int dx = 0; dx < 50; ++dx)
        t[dy][dx] = static_cast<std::uint8_t>(std::atan2(dy, dx) * 180 / 3.14159265358979323846 + 0.5);
    t[0][0] = 90;
    return t;
  }();
  return table;
}

}  // namespace

Orientation chooseOrientation(long a, long b, long c, long d, long weak_limit) {
  const long m = std::max(std::max(a, b), std::max(c, d));
  // The neighbouring pair with the smallest sum, as (base, r, s, p, q); earlier pairs win ties.
  int base = 45;
  long r = b, s = c, p = d, q = a;
  if (c + d < r + s) base = 75, r = c, s = d, p = a, q = b;
  if (d + a < r + s) base = 105, r = d, s = a, p = b, q = c;
  if (a + b < r + s) base = 15, r = a, s = b, p = c, q = d;
  const long n = p + q + r + s - 4 * m;
  if (n == 0) return {kNotMeasurable, 255};
  const long offset = ((p - q) * 3 - r + s) * 15 / n;
  int code = static_cast<int>((base + offset) % 120);
  if (code < 0) code += 120;
  const long low = std::min(r, s);
  const long t = s < r ? q : p;
  const long u = (15 - std::labs(offset)) * (t - low) / 30;
  long strength;
  if (u > low)
    strength = 0;
  else if (t + u == 0)
    strength = 255;
  else
    strength = 255 * (low - u) / (t + u);
  if (m <= weak_limit) strength = 255;
  return {code, static_cast<int>(std::clamp(strength, 0L, 255L))};
}

namespace {

// The variations of row `row` between the rows above and below, into rows of distinct planes
// (so that the loop runs on vectors).
void VariationRow(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, int width,
                  std::int32_t* __restrict a, std::int32_t* __restrict b, std::int32_t* __restrict c,
                  std::int32_t* __restrict d) {
  for (int x = 1; x + 1 < width; ++x) {
    const int p = row[x];
    a[x] = std::abs(p - row[x - 1]) + std::abs(p - row[x + 1]);
    b[x] = std::abs(p - up[x - 1]) + std::abs(p - down[x + 1]);
    c[x] = std::abs(p - up[x]) + std::abs(p - down[x]);
    d[x] = std::abs(p - up[x + 1]) + std::abs(p - down[x - 1]);
  }
}

// The four variations of row y into rows of distinct planes: 0 at pixels without a full 3 x 3
// neighbourhood.
void VariationsOfRow(const RowImage& image, int width, int height, int y, std::int32_t* __restrict a,
                     std::int32_t* __restrict b, std::int32_t* __restrict c, std::int32_t* __restrict d) {
  if (y < 1 || y + 1 >= height) {
    for (std::int32_t* plane : {a, b, c, d}) std::fill_n(plane, width, 0);
    return;
  }
  a[0] = b[0] = c[0] = d[0] = 0;
  a[width - 1] = b[width - 1] = c[width - 1] = d[width - 1] = 0;
  VariationRow(image[y - 1], image[y], image[y + 1], width, a, b, c, d);
}

struct Tap {
  int dy, dx, weight;
};
struct Kernel {
  int centre;
  std::vector<Tap> pairs;      // each also applies at (-dy, -dx)
  int reachX = 0, reachY = 0;  // the largest |dx| and |dy| of its taps
};

// The area a bar one pixel wide and 11 long, centred and lying at the code's angle, covers of
// each pixel around the centre, sampled on a 21 x 21 grid per pixel.
std::array<Kernel, 120> MakeKernels() {
  std::array<Kernel, 120> kernels;
  constexpr int kSamples = 21;
  for (int code = 0; code < 120; ++code) {
    const double angle = code * 1.5 * 3.14159265358979323846 / 180;
    const double along_x = std::cos(angle), along_y = std::sin(angle);
    std::vector<Tap> half;
    for (int dy = -kSmoothingReach; dy <= 0; ++dy) {
      for (int dx = -kSmoothingReach; dx <= kSmoothingReach; ++dx) {
        if (dy == 0 && dx >= 0) continue;
        int inside = 0;
        for (int sy = 0; sy < kSamples; ++sy)
          for (int sx = 0; sx < kSamples; ++sx) {
            const double px = dx - 0.5 + (sx + 0.5) / kSamples, py = dy - 0.5 + (sy + 0.5) / kSamples;
            const double along = px * along_x + py * along_y, across = -px * along_y + py * along_x;
            if (std::fabs(along) <= kBarLength / 2.0 && std::fabs(across) <= 0.5) ++inside;
          }
        const int weight = static_cast<int>(std::lround(double{kBarScale} * inside / (kSamples * kSamples)));
        if (weight > 0) half.push_back({dy, dx, weight});
      }
    }
    std::sort(half.begin(), half.end(), [](const Tap& a, const Tap& b) { return a.weight > b.weight; });
    if (half.size() > static_cast<std::size_t>(kMostTapPairs)) half.resize(kMostTapPairs);
    int total = 0;
    for (const Tap& t : half) total += 2 * t.weight;
    int reachX = 0, reachY = 0;
    for (const Tap& t : half) reachX = std::max(reachX, std::abs(t.dx)), reachY = std::max(reachY, std::abs(t.dy));
    kernels[code] = {kBarLength * kBarScale - total, half, reachX, reachY};
  }
  return kernels;
}

const std::array<Kernel, 120>& Kernels() {
  static const std::array<Kernel, 120> kernels = MakeKernels();
  return kernels;
}

int FoldedDifference(int a, int b) {
  const int d = std::abs(a - b) % 120;
  return d > 60 ? 120 - d : d;
}

}  // namespace

int foldedCodeDifference(int a, int b) { return FoldedDifference(a, b); }

int directionRule(int px, int py, int qx, int qy) {
  int dx = std::abs(qx - px), dy = std::abs(qy - py);
  while (dx >= 50 || dy >= 50) {
    dx >>= 1;
    dy >>= 1;
  }
  int a = Arctangents()[dy][dx];
  if (qx - px > 0) {
    if (qy - py < 0) a = 360 - a;
  } else {
    a = qy - py > 0 ? 180 - a : a + 180;
  }
  return ((180 - a) % 360 + 360) % 360;
}

BlockField blockOrientation(const RowImage& image, int width, int height, const ExtractionSettings& settings) {
  BlockField field;
  field.columns = width / kBlockSize;
  field.rows = height / kBlockSize;
  const std::size_t blocks = static_cast<std::size_t>(field.columns) * field.rows;
  field.code.assign(blocks, kNotMeasurable);
  field.strength.assign(blocks, 255);
  if (blocks == 0) return field;
  std::array<std::vector<long>, 4> sums;
  std::array<std::vector<std::int32_t>, 4> row;
  for (int k = 0; k < 4; ++k) {
    sums[k].assign(blocks, 0);
    row[k].resize(static_cast<std::size_t>(width));
  }
  for (int y = 0; y < field.rows * kBlockSize; ++y) {
    VariationsOfRow(image, width, height, y, row[0].data(), row[1].data(), row[2].data(), row[3].data());
    for (int k = 0; k < 4; ++k) {
      long* blockRow = sums[k].data() + static_cast<std::size_t>(y / kBlockSize) * field.columns;
      const std::int32_t* variation = row[k].data();
      for (int c = 0; c < field.columns; ++c) {
        long sum = 0;
        for (int x = c * kBlockSize; x < (c + 1) * kBlockSize; ++x) sum += variation[x];
        blockRow[c] += sum;
      }
    }
  }
  const long weak = static_cast<long>(settings.blockContrastFactor) * 512;
  for (int r = 0; r < field.rows; ++r) {
    for (int c = 0; c < field.columns; ++c) {
      std::array<long, 4> s{};
      long n = 0;
      for (int rr = std::max(0, r - 1); rr <= std::min(field.rows - 1, r + 1); ++rr)
        for (int cc = std::max(0, c - 1); cc <= std::min(field.columns - 1, c + 1); ++cc, ++n)
          for (int k = 0; k < 4; ++k) s[k] += sums[k][static_cast<std::size_t>(rr) * field.columns + cc];
      const Orientation o = chooseOrientation(s[0] / n, s[1] * 71 / (100 * n), s[2] / n, s[3] * 71 / (100 * n), weak);
      field.code[static_cast<std::size_t>(r) * field.columns + c] = static_cast<std::uint8_t>(o.code);
      field.strength[static_cast<std::size_t>(r) * field.columns + c] = static_cast<std::uint8_t>(o.strength);
    }
  }
  return field;
}

namespace {

// chooseOrientation over a row of window sums, branch-free with the same results. The sums of
// a pixel's window stay below 2^19, and no sum lies further from the largest than |n|, so the
// offset is at most 60 in size and every product fits an int.
template <bool kStrength>
void ChooseRow(const std::int32_t* va, const std::int32_t* vb, const std::int32_t* vc, const std::int32_t* vd,
               int count, int weak, std::uint8_t* __restrict codes, std::uint8_t* __restrict strengths) {
  for (int x = 0; x < count; ++x) {
    // The sums are never negative.
    const int a = va[x], b = static_cast<int>(static_cast<unsigned>(vb[x]) * 71u / 100u), c = vc[x],
              d = static_cast<int>(static_cast<unsigned>(vd[x]) * 71u / 100u);
    const int m = std::max(std::max(a, b), std::max(c, d));
    int base = 45, r = b, s = c, p = d, q = a;
    const bool second = c + d < r + s;
    base = second ? 75 : base, r = second ? c : r, s = second ? d : s, p = second ? a : p, q = second ? b : q;
    const bool third = d + a < r + s;
    base = third ? 105 : base, r = third ? d : r, s = third ? a : s, p = third ? b : p, q = third ? c : q;
    const bool fourth = a + b < r + s;
    base = fourth ? 15 : base, r = fourth ? a : r, s = fourth ? b : s, p = fourth ? c : p, q = fourth ? d : q;
    const int n = p + q + r + s - 4 * m;
    const bool flat = n == 0;
    const int offset = truncatedQuotient(((p - q) * 3 - r + s) * 15, n + flat);  // no division by 0
    const int turned = base + offset;
    int code = turned - 120 * truncatedQuotient(turned, 120);
    code += code < 0 ? 120 : 0;
    const std::uint8_t mark = codes[x] & kBackgroundBit;
    codes[x] = static_cast<std::uint8_t>(mark | (flat ? kNotMeasurable : code));
    if constexpr (kStrength) {
      const int low = std::min(r, s);
      const int t = s < r ? q : p;
      const int u = truncatedQuotient((15 - std::abs(offset)) * (t - low), 30);
      const bool none = t + u == 0;
      // The cases by masks, so that the quotient is found for every pixel.
      int strength = std::min(std::max(truncatedQuotient(255 * (low - u), t + u + none), 0), 255);
      strength |= -static_cast<int>(none) & 255;
      strength &= -static_cast<int>(u <= low);
      strength |= -static_cast<int>((m <= weak) | flat) & 255;
      strengths[x] = static_cast<std::uint8_t>(strength);
    }
  }
}

// The pixel orientation of the image: window sums from column sums carried down the rows
// (gaining the row r below, losing the row r + 1 above), a row at a time. The variations of a
// row are measured as the window reaches it and kept in `ring` until it leaves, so that the
// working rows stay in the cache. Row y of the image is last read before row y of the results is
// written.
template <bool kStrength>
PLATFORM_AVX2_CLONES void PixelOrientation(const RowImage& image, int width, int height,
                                           const ExtractionSettings& settings, RowImage& codes, RowImage* strength,
                                           VariationPlanes& ring) {
  constexpr int r = kPixelWindowRadius;
  constexpr int kRingRows = 2 * r + 2;
  const int side = 2 * r + 1;
  const int weak = settings.pixelContrastFactor * side * side * 2;
  const std::size_t w = static_cast<std::size_t>(width);
  std::array<std::vector<std::int32_t>, 4> columns, sums;
  std::array<std::vector<std::uint32_t>, 4> totals;
  for (int k = 0; k < 4; ++k) {
    ring[k].resize(kRingRows * w);
    columns[k].assign(w, 0);
    totals[k].assign(w + 1, 0);
    sums[k].resize(w);
  }
  const auto slot = [&](int k, int y) { return ring[k].data() + static_cast<std::size_t>(y % kRingRows) * w; };
  const auto add = [&](int y) {
    VariationsOfRow(image, width, height, y, slot(0, y), slot(1, y), slot(2, y), slot(3, y));
    for (int k = 0; k < 4; ++k) {
      const std::int32_t* row = slot(k, y);
      std::int32_t* column = columns[k].data();
      for (std::size_t x = 0; x < w; ++x) column[x] += row[x];
    }
  };
  const auto take = [&](int y) {
    for (int k = 0; k < 4; ++k) {
      const std::int32_t* row = slot(k, y);
      std::int32_t* column = columns[k].data();
      for (std::size_t x = 0; x < w; ++x) column[x] -= row[x];
    }
  };
  for (int y = 0; y < std::min(r, height); ++y) add(y);
  for (int y = 0; y < height; ++y) {
    if (y + r < height) add(y + r);
    if (y - r - 1 >= 0) take(y - r - 1);
    for (int k = 0; k < 4; ++k) {
      runningTotals(columns[k].data(), width, totals[k].data());
      windowSumsOfRow(totals[k].data(), width, r, sums[k].data());
    }
    // A window of 25 x 25 variations of at most 510 each: the sums and products fit an int.
    ChooseRow<kStrength>(sums[0].data(), sums[1].data(), sums[2].data(), sums[3].data(), width, weak, codes[y],
                         kStrength ? (*strength)[y] : nullptr);
  }
}

}  // namespace

void pixelOrientation(const RowImage& image, int width, int height, const ExtractionSettings& settings, RowImage& codes,
                      RowImage& strength, VariationPlanes& ring) {
  PixelOrientation<true>(image, width, height, settings, codes, &strength, ring);
}

void pixelOrientationCodes(const RowImage& image, int width, int height, const ExtractionSettings& settings,
                           RowImage& codes, VariationPlanes& ring) {
  PixelOrientation<false>(image, width, height, settings, codes, nullptr, ring);
}

std::vector<RawSingularPoint> rawSingularPoints(const BlockField& f) {
  static constexpr std::array<std::pair<int, int>, 8> kInner = {
      {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}};
  static constexpr std::array<std::pair<int, int>, 12> kOuter = {
      {{-1, -2}, {0, -2}, {1, -2}, {2, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 2}, {-2, 1}, {-2, 0}, {-2, -1}}};
  auto at = [&](int c, int r) { return static_cast<int>(f.code[static_cast<std::size_t>(r) * f.columns + c]); };
  // Poincare index of a ring, or nothing (false) when a step is ambiguous or a block is unset.
  auto index = [&](int c, int r, const auto& ring, int& result) {
    int previous = at(c + ring.back().first, r + ring.back().second);
    int total = 0;
    for (const auto& [dx, dy] : ring) {
      const int code = at(c + dx, r + dy);
      if (code >= 120) return false;
      auto signed_step = [&](int value) {
        int d = ((value - previous) % 240 + 240) % 240;
        return d > 120 ? d - 240 : d;
      };
      const int d1 = signed_step(code), d2 = signed_step(code + 120);
      if (std::abs(d1) == std::abs(d2)) return false;
      const bool first = std::abs(d1) < std::abs(d2);
      total += first ? d1 : d2;
      previous = first ? code : code + 120;
    }
    result = total / 120;
    return true;
  };
  std::vector<RawSingularPoint> points;
  for (int r = 2; r < f.rows - 2; ++r) {
    for (int c = 2; c < f.columns - 2; ++c) {
      bool clear = true;
      for (const auto& [dx, dy] : kInner) clear = clear && at(c + dx, r + dy) != kBlockBackground;
      for (const auto& [dx, dy] : kOuter) clear = clear && at(c + dx, r + dy) != kBlockBackground;
      if (!clear) continue;
      int inner = 0, outer = 0;
      if (!index(c, r, kInner, inner) || !index(c, r, kOuter, outer)) continue;
      int kind = inner;
      if (inner != outer) {
        if (inner == 0 || outer == 0 || (inner > 0) != (outer > 0)) continue;
        kind = outer;
      }
      if (kind == 0) continue;
      if (points.size() < static_cast<std::size_t>(kSingularCapacity)) points.push_back({c, r, kind});
    }
  }
  return points;
}

void refineSingularPoints(const std::vector<RawSingularPoint>& raw, const RowImage& codes, int width, int height,
                          SingularPointList& refined) {
  refined.count = 0;
  auto code_at = [&](int x, int y) { return codes[y][x] & 127; };
  auto score = [&](int x, int y) {
    const int own = code_at(x, y);
    if (own == kNotMeasurable) return 0;
    int sum = 0;
    for (int yy = std::max(0, y - 2); yy <= std::min(height - 1, y + 2); ++yy)
      for (int xx = std::max(0, x - 2); xx <= std::min(width - 1, x + 2); ++xx) {
        const int c = code_at(xx, yy);
        if (c < 120) sum += FoldedDifference(c, own);
      }
    return sum;
  };
  std::vector<bool> used(raw.size(), false);
  for (std::size_t start = 0; start < raw.size(); ++start) {
    if (used[start]) continue;
    std::vector<std::size_t> group = {start};
    used[start] = true;
    for (std::size_t g = 0; g < group.size(); ++g)
      for (std::size_t j = 0; j < raw.size(); ++j) {
        if (used[j]) continue;
        const int dc = raw[j].column - raw[group[g]].column, dr = raw[j].row - raw[group[g]].row;
        if (dc * dc + dr * dr < 4) {
          used[j] = true;
          group.push_back(j);
        }
      }
    const int kind = raw[start].kind;
    if (std::any_of(group.begin(), group.end(), [&](std::size_t j) { return raw[j].kind != kind; })) continue;
    int best = -1, bx = 0, by = 0;
    for (std::size_t j : group)
      for (int y = raw[j].row * kBlockSize; y < (raw[j].row + 1) * kBlockSize && y < height; ++y)
        for (int x = raw[j].column * kBlockSize; x < (raw[j].column + 1) * kBlockSize && x < width; ++x) {
          const int s = score(x, y);
          if (s > best) best = s, bx = x, by = y;
        }
    const int cx = bx, cy = by;
    best = -1;
    for (int y = std::max(0, cy - 16); y <= std::min(height - 1, cy + 16); ++y)
      for (int x = std::max(0, cx - 16); x <= std::min(width - 1, cx + 16); ++x) {
        const int s = score(x, y);
        if (s > best) best = s, bx = x, by = y;
      }
    // The direction: the ray of the circle of radius 40 along which the flow agrees best.
    int direction = 0, best_mean = 120;
    for (int dy = -41; dy <= 41; ++dy)
      for (int dx = -41; dx <= 41; ++dx) {
        if (std::abs(dx * dx + dy * dy - 1600) >= 40) continue;
        const int qx = bx + dx, qy = by + dy;
        const int d = directionRule(bx, by, qx, qy);
        const int line_code = 120 - ((2 * d / 3) % 120);
        int sum = 0, n = 0;
        for (const auto& [x, y] : linePixels(bx, by, qx, qy)) {
          if (x < 0 || y < 0 || x >= width || y >= height) continue;
          const int c = code_at(x, y);
          if (c >= 120) continue;
          sum += FoldedDifference(line_code, c);
          ++n;
        }
        if (n > 0 && sum / n < best_mean) {
          best_mean = sum / n;
          direction = d;
        }
      }
    if (refined.count >= kSingularCapacity) break;
    const int i = refined.count++;
    refined.x[i] = static_cast<std::int16_t>(bx);
    refined.y[i] = static_cast<std::int16_t>(by);
    refined.direction[i] = static_cast<std::int16_t>(direction);
    refined.kind[i] = static_cast<std::uint8_t>(kind < 0 ? 255 : kind);
  }
}

namespace {

#if defined(__SSE2__)
// A kernel laid out for an image row stride as runs of eight neighbouring taps on one row, in
// pairs: each run's offset in the flat image from the centre and its eight weights (0 where the
// kernel has no tap), so that a run is summed by one multiply-add of eight 16-bit products, and
// a pair by one of sixteen where the processor has AVX2. The sums are whole numbers, the same in
// any order.
struct FlatKernel {
  static constexpr int kMostPairs = 2 * kSmoothingReach + 1;
  int centre = 0;
  int pairs = 0;
  std::array<int, 2 * kMostPairs> offset{};  // a pair's first run, then its second
  alignas(32) std::int16_t weight[kMostPairs][16] = {};
};
// Taps read up to this many bytes past the last row's last pixel.
constexpr int kFlatReadBeyond = 16;

std::array<FlatKernel, 120> FlatKernels(int width) {
  std::array<FlatKernel, 120> flat;
  const auto& kernels = Kernels();
  constexpr int kSide = 2 * kSmoothingReach + 1;
  for (int code = 0; code < 120; ++code) {
    FlatKernel& f = flat[code];
    f.centre = kernels[code].centre;
    // Weights of the whole window but its centre; each is at most kBarScale, a 16-bit value.
    std::array<std::array<std::int16_t, kSide>, kSide> window{};
    for (const Tap& t : kernels[code].pairs) {
      window[kSmoothingReach + t.dy][kSmoothingReach + t.dx] = static_cast<std::int16_t>(t.weight);
      window[kSmoothingReach - t.dy][kSmoothingReach - t.dx] = static_cast<std::int16_t>(t.weight);
    }
    // A run left over at the end pairs with one of no weight at the centre.
    int runs = 0;
    for (int row = 0; row < kSide; ++row) {
      int first = 0;
      while (first < kSide && window[row][first] == 0) ++first;
      int last = kSide - 1;
      while (last >= first && window[row][last] == 0) --last;
      for (int start = first; start <= last; start += 8, ++runs) {
        for (int i = 0; i < 8 && start + i <= last; ++i)
          f.weight[runs / 2][8 * (runs % 2) + i] = window[row][start + i];
        f.offset[runs] = (row - kSmoothingReach) * width + start - kSmoothingReach;
      }
    }
    f.pairs = (runs + 1) / 2;
  }
  return flat;
}

// The kernel's sum at `p` without the centre tap.
inline int TapSum(const FlatKernel& k, const std::uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  for (int r = 0; r < 2 * k.pairs; ++r) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k.offset[r]));
    const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(k.weight[r / 2] + 8 * (r % 2)));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define RIDGE_WIDE_SMOOTHING 1
// TapSum a pair of runs at a time, left as eight partial sums.
__attribute__((target("avx2"))) inline __m256i TapPartsWide(const FlatKernel& k, const std::uint8_t* p) {
  __m256i sum = _mm256_setzero_si256();
  for (int i = 0; i < k.pairs; ++i) {
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k.offset[2 * i]));
    const __m128i both = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(p + k.offset[2 * i + 1])));
    const __m256i weights = _mm256_load_si256(reinterpret_cast<const __m256i*>(k.weight[i]));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_cvtepu8_epi16(both), weights));
  }
  return sum;
}

// TapSum a pair of runs at a time.
__attribute__((target("avx2"))) inline int TapSumWide(const FlatKernel& k, const std::uint8_t* p) {
  const __m256i sum = TapPartsWide(k, p);
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(half);
}
#endif
#else
// A kernel laid out for an image row stride: each tap pair's offset in the flat image and its
// weight (0 past the kernel's own pairs), so that pixels away from the border sum without bounds
// checks.
struct FlatKernel {
  int centre = 0;
  std::array<int, kMostTapPairs> offset{};
  std::array<int, kMostTapPairs> weight{};
};
constexpr int kFlatReadBeyond = 0;

std::array<FlatKernel, 120> FlatKernels(int width) {
  std::array<FlatKernel, 120> flat;
  const auto& kernels = Kernels();
  for (int code = 0; code < 120; ++code) {
    FlatKernel& f = flat[code];
    f.centre = kernels[code].centre;
    int pair = 0;
    for (const Tap& t : kernels[code].pairs) {
      f.offset[pair] = t.dy * width + t.dx;
      f.weight[pair++] = t.weight;
    }
  }
  return flat;
}

// The kernel's sum at `p` without the centre tap. Every kernel has all its tap pairs (the
// missing ones weigh 0): the loop has one fixed count.
inline int TapSum(const FlatKernel& k, const std::uint8_t* p) {
  int sum = 0;
  for (int t = 0; t < kMostTapPairs; ++t) sum += k.weight[t] * (p[k.offset[t]] + p[-k.offset[t]]);
  return sum;
}
#endif

// The 3 x 3 mean at `p`, for pixels of no measurable orientation.
inline std::uint8_t NeighbourhoodMean(const std::uint8_t* p, int width) {
  const int sum =
      p[-width - 1] + p[-width] + p[-width + 1] + p[-1] + p[0] + p[1] + p[width - 1] + p[width] + p[width + 1];
  return static_cast<std::uint8_t>(sum / 9);
}

// Smooths pixels from .. to - 1 of an interior row, whose unsmoothed pixels start at `centre`.
// Whole kernels sum to 11 x 10201 x 255 at most: int is wide enough.
void SmoothInterior(const std::array<FlatKernel, 120>& flat, const std::uint8_t* centre, const std::uint8_t* code,
                    const std::uint8_t* mark, std::uint8_t* out, int from, int to, int width) {
  for (int x = from; x < to; ++x) {
    if (mark && !mark[x]) continue;
    const int c = code[x] & 127;
    const std::uint8_t* p = centre + x;
    out[x] = c >= 120
                 ? NeighbourhoodMean(p, width)
                 : static_cast<std::uint8_t>((flat[c].centre * p[0] + TapSum(flat[c], p)) / kBarScale / kBarLength);
  }
}

#if defined(RIDGE_WIDE_SMOOTHING)
std::atomic<bool> wideSmoothing{true};

__attribute__((target("avx2"))) void SmoothInteriorWide(const std::array<FlatKernel, 120>& flat,
                                                        const std::uint8_t* centre, const std::uint8_t* code,
                                                        const std::uint8_t* mark, std::uint8_t* out, int from, int to,
                                                        int width) {
  const auto one = [&](int x) {
    if (mark && !mark[x]) return;
    const int c = code[x] & 127;
    const std::uint8_t* p = centre + x;
    out[x] = c >= 120
                 ? NeighbourhoodMean(p, width)
                 : static_cast<std::uint8_t>((flat[c].centre * p[0] + TapSumWide(flat[c], p)) / kBarScale / kBarLength);
  };
  for (int x = from; x < to;) {
    // Four neighbours of measurable orientation, all to be smoothed, at a time, whose partial sums
    // are added up together.
    if (x + 4 <= to && (!mark || (mark[x] && mark[x + 1] && mark[x + 2] && mark[x + 3]))) {
      const int codes[4] = {code[x] & 127, code[x + 1] & 127, code[x + 2] & 127, code[x + 3] & 127};
      if (std::max(std::max(codes[0], codes[1]), std::max(codes[2], codes[3])) < 120) {
        const std::uint8_t* p = centre + x;
        const __m256i h01 = _mm256_hadd_epi32(TapPartsWide(flat[codes[0]], p), TapPartsWide(flat[codes[1]], p + 1));
        const __m256i h23 = _mm256_hadd_epi32(TapPartsWide(flat[codes[2]], p + 2), TapPartsWide(flat[codes[3]], p + 3));
        const __m256i h = _mm256_hadd_epi32(h01, h23);  // per half: the four pixels' sums of that half
        alignas(16) int taps[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(taps),
                        _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
        for (int i = 0; i < 4; ++i)
          out[x + i] = static_cast<std::uint8_t>((flat[codes[i]].centre * p[i] + taps[i]) / kBarScale / kBarLength);
        x += 4;
        continue;
      }
    }
    one(x++);
  }
}
#endif

}  // namespace

void useWideSmoothing(bool use) {
#if defined(RIDGE_WIDE_SMOOTHING)
  wideSmoothing.store(use, std::memory_order_relaxed);
#else
  (void)use;
#endif
}

void orientedSmoothing(RowImage& image, int width, int height, const RowImage& codes,
                       const std::vector<std::uint8_t>* only) {
  const std::vector<std::uint8_t> source = [&] {
    std::vector<std::uint8_t> copy;
    copy.reserve(static_cast<std::size_t>(width) * height + kFlatReadBeyond);
    for (int y = 0; y < height; ++y) copy.insert(copy.end(), image[y], image[y] + width);
    copy.resize(copy.size() + kFlatReadBeyond);
    return copy;
  }();
  auto in = [&](int x, int y) { return static_cast<long>(source[static_cast<std::size_t>(y) * width + x]); };
  const auto& kernels = Kernels();
  // Near the border: taps and neighbours outside the image are left out of the sum and weights.
  const auto cut = [&](int x, int y, int code) {
    if (code >= 120) {
      long sum = 0, n = 0;
      for (int yy = std::max(0, y - 1); yy <= std::min(height - 1, y + 1); ++yy)
        for (int xx = std::max(0, x - 1); xx <= std::min(width - 1, x + 1); ++xx, ++n) sum += in(xx, yy);
      return static_cast<std::uint8_t>(sum / n);
    }
    const Kernel& k = kernels[code];
    if (x >= k.reachX && x + k.reachX < width && y >= k.reachY && y + k.reachY < height) {
      // Every tap inside: the weights are the whole kernel's, and the sum fits an int.
      const std::uint8_t* p = source.data() + static_cast<std::size_t>(y) * width + x;
      int whole = k.centre * p[0];
      for (const Tap& t : k.pairs) {
        const int offset = t.dy * width + t.dx;
        whole += t.weight * (p[offset] + p[-offset]);
      }
      return static_cast<std::uint8_t>(whole / (kBarScale * kBarLength));
    }
    long sum = k.centre * in(x, y), weights = k.centre;
    for (const Tap& t : k.pairs) {
      for (int sign : {1, -1}) {
        const int xx = x + sign * t.dx, yy = y + sign * t.dy;
        if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
        sum += t.weight * in(xx, yy);
        weights += t.weight;
      }
    }
    return static_cast<std::uint8_t>(sum / weights);
  };
  const std::array<FlatKernel, 120> flat = FlatKernels(width);
#if defined(RIDGE_WIDE_SMOOTHING)
  const auto interior = platform::processorHasAvx2() && wideSmoothing.load(std::memory_order_relaxed)
                            ? SmoothInteriorWide
                            : SmoothInterior;
#else
  const auto interior = SmoothInterior;
#endif
  for (int y = 0; y < height; ++y) {
    const bool interiorRow = y >= kSmoothingReach && y + kSmoothingReach < height;
    const std::uint8_t* mark = only ? only->data() + static_cast<std::size_t>(y) * width : nullptr;
    const std::uint8_t* code = codes[y];
    std::uint8_t* out = image[y];
    // The border's pixels, cut; the others in one run.
    const int from = interiorRow ? std::min(kSmoothingReach, width) : width;
    const int to = interiorRow ? std::max(from, width - kSmoothingReach) : width;
    const auto border = [&](int x) {
      if (!mark || mark[x]) out[x] = cut(x, y, code[x] & 127);
    };
    for (int x = 0; x < from; ++x) border(x);
    if (from < to)
      interior(flat, source.data() + static_cast<std::size_t>(y) * width, code, mark, out, from, to, width);
    for (int x = to; x < width; ++x) border(x);
  }
}

std::vector<std::pair<int, int>> linePixels(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> pixels;
  const int dx = x1 - x0, dy = y1 - y0;
  const bool along_x = std::abs(dx) >= std::abs(dy);
  const int longer = along_x ? std::abs(dx) : std::abs(dy);
  const int shorter = along_x ? std::abs(dy) : std::abs(dx);
  const int major_step = (along_x ? dx : dy) >= 0 ? 1 : -1;
  const int minor_step = (along_x ? dy : dx) >= 0 ? 1 : -1;
  if (longer == 0) return pixels;
  const int gain = 100 * shorter / longer;
  int major = along_x ? x0 : y0, minor = along_x ? y0 : x0, accumulator = 0;
  for (int i = 0; i < longer; ++i) {
    pixels.push_back(along_x ? std::pair{major, minor} : std::pair{minor, major});
    accumulator += gain;
    if (accumulator >= 50) {
      minor += minor_step;
      accumulator -= 100;
    } else if (accumulator < -49) {
      minor -= minor_step;
      accumulator += 100;
    }
    major += major_step;
  }
  return pixels;
}

}  // namespace imaging
