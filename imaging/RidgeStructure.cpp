#include "imaging/RidgeStructure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/ProcessorFeatures.h"

namespace imaging {
namespace {

constexpr int kBlock = 16;
// The oriented window of a block's ridge profile: across the ridges and along them.
constexpr int kAcross = 12, kAlong = 8;
constexpr int kBins = 2 * kAcross + 1;
// Ridge periods of fingers at 500 ppi lie well inside this range (pixels).
constexpr double kShortestPeriod = 4.5, kLongestPeriod = 20;
// A block is foreground when its grey deviation reaches this share of the image's strong blocks
// (so global contrast does not matter) and this many grey levels (so a flat image has none).
constexpr double kForegroundShare = 0.3, kLeastDeviation = 3;
constexpr double kStrongBlocksQuantile = 0.95;
// Ridge clarity (signal share of the profile) from which a block is of no use, and at which fully.
constexpr double kUselessClarity = 0.45, kFullClarity = 0.85;
// Deviation, against the strong blocks', at which a block's ridges are fully pronounced.
constexpr double kFullDeviationShare = 0.6;

// The image smoothed with two 3 x 3 means: the sensor's pixel noise and the sharpness of the
// ridge edges both go, the ridges (about nine pixels apart) stay.
PLATFORM_AVX2_CLONES std::vector<float> Smoothed(const std::uint8_t* image, int w, int h) {
  std::vector<float> a(image, image + static_cast<std::size_t>(w) * h);
  auto b = std::make_unique_for_overwrite<float[]>(a.size());  // each pass writes all of it
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < h; ++y) {
      const float* in = a.data() + static_cast<std::size_t>(y) * w;
      float* out = b.get() + static_cast<std::size_t>(y) * w;
      // The border pixels repeat their edge neighbour; the others run without the clamps.
      out[0] = (in[0] + in[0] + in[std::min(1, w - 1)]) / 3;
      for (int x = 1; x + 1 < w; ++x) out[x] = (in[x - 1] + in[x] + in[x + 1]) / 3;
      if (w > 1) out[w - 1] = (in[w - 2] + in[w - 1] + in[w - 1]) / 3;
    }
    for (int y = 0; y < h; ++y) {
      const float* up = b.get() + static_cast<std::size_t>(std::max(y - 1, 0)) * w;
      const float* mid = b.get() + static_cast<std::size_t>(y) * w;
      const float* down = b.get() + static_cast<std::size_t>(std::min(y + 1, h - 1)) * w;
      float* out = a.data() + static_cast<std::size_t>(y) * w;
      for (int x = 0; x < w; ++x) out[x] = (up[x] + mid[x] + down[x]) / 3;
    }
  }
  return a;
}

struct BlockFeatures {
  double deviation = 0;  // grey standard deviation
  double coherence = 0;  // 0..1 agreement of the gradients on one ridge direction
  double normalX = 1, normalY = 0;
};

// std::lround without the call: the truncated value, and the exact fraction it left.
int RoundedHalfAway(double v) {
  const int whole = static_cast<int>(v);
  const double fraction = v - whole;
  return whole + (fraction >= 0.5) - (fraction <= -0.5);
}

BlockFeatures BlockOf(const std::vector<float>& s, int w, int x0, int y0) {
  double sum = 0, squares = 0, gxx = 0, gyy = 0, gxy = 0;
  for (int y = y0; y < y0 + kBlock; ++y) {
    const float* row = s.data() + static_cast<std::size_t>(y) * w;
    for (int x = x0; x < x0 + kBlock; ++x) {
      sum += row[x];
      squares += static_cast<double>(row[x]) * row[x];
      const double gx = row[x + 1] - row[x - 1], gy = row[x + w] - row[x - w];
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  BlockFeatures b;
  constexpr double n = kBlock * kBlock;
  b.deviation = std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
  const double energy = gxx + gyy;
  if (energy > 0) b.coherence = std::sqrt((gxx - gyy) * (gxx - gyy) + 4 * gxy * gxy) / energy;
  const double angle = 0.5 * std::atan2(2 * gxy, gxx - gyy);  // of the strongest change: across the ridges
  b.normalX = std::cos(angle);
  b.normalY = std::sin(angle);
  return b;
}

// How clear the block's ridges are, 0..1: the share of the grey variance in its oriented window
// that the mean profile across the ridges explains; 0 when the profile's period is not a
// finger's. Sharp edges and soft ones give the same share: both repeat along the ridge.
double RidgeClarity(const std::vector<float>& s, int w, int h, int cx, int cy, const BlockFeatures& b) {
  std::array<double, kBins> sum{}, squares{};
  std::array<int, kBins> count{};
  const int reach = kAcross + 1;
  for (int dy = -reach; dy <= reach; ++dy) {
    const int y = cy + dy;
    if (y < 0 || y >= h) continue;
    // The columns of the window on this row, with a pixel to spare: only they are tested.
    double first = -reach, last = reach;
    const auto narrow = [&](double scale, double shift, double limit) {
      if (std::fabs(scale) < 1e-6) return;  // any column meets this bound as well as another
      const double one = (-limit - shift) / scale, other = (limit - shift) / scale;
      first = std::max(first, std::min(one, other) - 1);
      last = std::min(last, std::max(one, other) + 1);
    };
    narrow(b.normalX, dy * b.normalY, kAcross);
    narrow(-b.normalY, dy * b.normalX, kAlong);
    for (int dx = static_cast<int>(std::floor(first)); dx <= static_cast<int>(std::ceil(last)); ++dx) {
      const int x = cx + dx;
      if (x < 0 || x >= w) continue;
      const double across = dx * b.normalX + dy * b.normalY, along = dy * b.normalX - dx * b.normalY;
      if (std::fabs(across) > kAcross || std::fabs(along) > kAlong) continue;
      const int bin = RoundedHalfAway(across) + kAcross;
      const double p = s[static_cast<std::size_t>(y) * w + x];
      sum[bin] += p;
      squares[bin] += p * p;
      ++count[bin];
    }
  }
  double total = 0, explained = 0, within = 0;
  int n = 0;
  for (int i = 0; i < kBins; ++i) {
    total += sum[i];
    n += count[i];
  }
  if (n == 0) return 0;
  const double mean = total / n;
  int first = -1, last = -1, crossings = 0, sign = 0;
  for (int i = 0; i < kBins; ++i) {
    if (count[i] == 0) continue;
    const double m = sum[i] / count[i];
    explained += count[i] * (m - mean) * (m - mean);
    within += squares[i] - count[i] * m * m;
    if (first < 0) first = i;
    last = i;
    const int side = m > mean ? 1 : -1;
    if (sign != 0 && side != sign) ++crossings;
    sign = side;
  }
  if (crossings == 0 || explained <= 0) return 0;
  const double period = 2.0 * (last - first) / crossings;
  if (period < kShortestPeriod || period > kLongestPeriod) return 0;
  return explained / (explained + std::max(0.0, within));
}

double Ramp(double v, double from, double to) { return std::clamp((v - from) / (to - from), 0.0, 1.0); }

}  // namespace

RidgeStructure measureRidgeStructure(const std::uint8_t* image, int w, int h) {
  RidgeStructure m;
  if (!image || w < 3 || h < 3) return m;
  const std::vector<float> s = Smoothed(image, w, h);

  // Blocks one pixel clear of the border, where the gradients have both neighbours.
  std::vector<BlockFeatures> blocks;
  std::vector<std::pair<int, int>> at;
  for (int by = 1; by + kBlock < h; by += kBlock)
    for (int bx = 1; bx + kBlock < w; bx += kBlock) {
      blocks.push_back(BlockOf(s, w, bx, by));
      at.emplace_back(bx + kBlock / 2, by + kBlock / 2);
    }
  std::vector<double> deviations;
  for (const BlockFeatures& b : blocks)
    if (b.deviation >= kLeastDeviation) deviations.push_back(b.deviation);
  if (deviations.empty()) return m;
  const auto strong = deviations.begin() + static_cast<std::ptrdiff_t>(kStrongBlocksQuantile * (deviations.size() - 1));
  std::nth_element(deviations.begin(), strong, deviations.end());
  const double reference = *strong;
  double clarity = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const BlockFeatures& b = blocks[i];
    if (b.deviation < std::max(kLeastDeviation, kForegroundShare * reference)) continue;
    ++m.foregroundBlocks;
    const double c = RidgeClarity(s, w, h, at[i].first, at[i].second, b);
    clarity += c;
    m.ridgeArea += Ramp(c, kUselessClarity, kFullClarity) * b.coherence *
                   std::min(1.0, b.deviation / (kFullDeviationShare * reference));
  }
  m.clarity = clarity / m.foregroundBlocks;
  return m;
}

}  // namespace imaging
