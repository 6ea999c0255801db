#include "scanner_sdk/BackgroundFlattening.h"

#include <algorithm>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/RowImage.h"
#include "scanner_sdk/FingerArea.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

constexpr int kEstimateRadius = 40;
constexpr std::array<int, kMaskRings> kBandWeights = {80, 50, 40, 30, 20, 15, 10, 5};

// Knees and shapes of the tone curve at chosen background greys; between them they run linearly.
struct Knot {
  int background;
  double value;
};
double Interpolate(const std::vector<Knot>& knots, int b) {
  if (b <= knots.front().background) return knots.front().value;
  for (std::size_t k = 1; k < knots.size(); ++k)
    if (b <= knots[k].background) {
      const Knot &l = knots[k - 1], &r = knots[k];
      return l.value + (r.value - l.value) * (b - l.background) / (r.background - l.background);
    }
  return knots.back().value;
}

const std::vector<Knot> kLowerKnee = {{104, 49}, {120, 53}, {160, 65}, {192, 75}, {224, 88}, {240, 101}, {255, 115}};
const std::vector<Knot> kUpperKnee = {{104, 100}, {112, 102}, {248, 238}, {255, 240}};
// Output at a quarter, half and three quarters of the way between the knees, in 1/255; straight
// up to 176.
const std::array<std::vector<Knot>, 3> kShape = {{
    {{176, 63.75}, {192, 51}, {208, 38}, {224, 24}, {240, 13}, {255, 9}},
    {{176, 127.5}, {192, 115}, {208, 97}, {224, 77}, {240, 54}, {255, 39}},
    {{176, 191.25}, {192, 183}, {208, 170}, {224, 153}, {240, 130}, {255, 112}},
}};
constexpr int kStraightUpTo = 176;

FlattenCurveTable MakeCurve() {
  FlattenCurveTable t{};
  for (int b = 0; b < 256; ++b) {
    const int low = static_cast<int>(Interpolate(kLowerKnee, b) + 0.5);
    const int high = static_cast<int>(Interpolate(kUpperKnee, b) + 0.5);
    const int span = high - low;
    // Nodes of the row: the knees and the three shape points, joined by straight pieces.
    std::array<int, 5> at = {low, low + span / 4, low + span / 2, low + 3 * span / 4, high};
    std::array<double, 5> value = {0, 0, 0, 0, 255};
    for (int k = 1; k <= 3; ++k) value[k] = Interpolate(kShape[k - 1], b);
    for (int p = 0; p < 256; ++p) {
      double out = 0;
      if (p >= high) {
        out = 255;
      } else if (p > low && b <= kStraightUpTo) {
        out = 255.0 * (p - low) / span;
      } else if (p > low) {
        int k = 1;
        while (p > at[k]) ++k;
        out = value[k - 1] + (value[k] - value[k - 1]) * (p - at[k - 1]) / (at[k] - at[k - 1]);
      }
      t[b][p] = std::clamp(static_cast<int>(out + (b <= kStraightUpTo ? 0.0 : 0.5)), 0, 255);
    }
    // A darker background never gives a lighter output.
    if (b > 0)
      for (int p = 0; p < 256; ++p) t[b][p] = std::min(t[b][p], t[b - 1][p]);
  }
  return t;
}

// Fills the empty entries of per-line background sums from their nearest neighbour, looking
// ahead first, filled entries counting as holding values; the means, remainder dropped.
std::vector<int> LineMeans(std::vector<long>& sum, std::vector<long>& count) {
  const int n = static_cast<int>(sum.size());
  for (int i = 0; i < n; ++i) {
    if (count[i] > 0) continue;
    int from = -1;
    for (int d = 1; d < n && from < 0; ++d) {
      if (i + d < n && count[i + d] > 0)
        from = i + d;
      else if (i - d >= 0 && count[i - d] > 0)
        from = i - d;
    }
    sum[i] = from < 0 ? 128 : sum[from];
    count[i] = from < 0 ? 1 : count[from];
  }
  std::vector<int> mean(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) mean[i] = static_cast<int>(sum[i] / count[i]);
  return mean;
}

void Flatten(GreyImage& frame, const GreyImage& texture, const GreyImage& mask) {
  const int w = frame.width, h = frame.height;
  std::vector<long> columnSum(w, 0), columnCount(w, 0), rowSum(h, 0), rowCount(h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask.At(x, y) == kMaskBackground) {
        columnSum[x] += texture.At(x, y);
        ++columnCount[x];
        rowSum[y] += texture.At(x, y);
        ++rowCount[y];
      }
  const std::vector<int> columnMean = LineMeans(columnSum, columnCount), rowMean = LineMeans(rowSum, rowCount);

  // The background estimate: texture where there is no finger, finger runs bridged linearly.
  std::vector<std::uint8_t> e(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* out = e.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) out[x] = texture.At(x, y);
    for (int s = 0; s < w;) {
      if (mask.At(s, y) != kMaskFinger) {
        ++s;
        continue;
      }
      int end = s;
      while (end < w && mask.At(end, y) == kMaskFinger) ++end;
      const int first = s > 0 ? texture.At(s - 1, y) : std::clamp((columnMean[0] + rowMean[y]) >> 1, 0, 255);
      int last = 0;
      if (end < w) {
        last = texture.At(end, y);
      } else {
        last = std::clamp((columnMean[w - 1] + rowMean[y]) >> 1, 0, 255);
        end = w - 1;
      }
      const float slope = end > s ? static_cast<float>(last - first) / static_cast<float>(end - s) : 0.0f;
      for (int k = 0; k <= end - s; ++k)
        out[s + k] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(first + k * slope + 0.5f), 0, 255));
      s = end + 1;
    }
  }
  imaging::boxMeanFilterFlat(w, h, e.data(), kEstimateRadius);
  const FlattenCurveTable& curve = FlattenCurve();
  for (std::size_t i = 0; i < e.size(); ++i)
    frame.pixels[i] = static_cast<std::uint8_t>(curve[e[i]][texture.pixels[i]]);
}

void Suppress(GreyImage& frame, const GreyImage& mask) {
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    const std::uint8_t m = mask.pixels[i];
    if (m == kMaskFinger) continue;
    const int p = frame.pixels[i];
    frame.pixels[i] = m == kMaskBackground ? 255 : static_cast<std::uint8_t>((25500 - bandWeight(m) * (255 - p)) / 100);
  }
}

}  // namespace

const FlattenCurveTable& FlattenCurve() {
  static const FlattenCurveTable table = MakeCurve();
  return table;
}

int bandWeight(std::uint8_t ringValue) {
  const int k = kMaskInnerRing - ringValue;
  return k >= 0 && k < kMaskRings ? kBandWeights[static_cast<std::size_t>(k)] : 0;
}

int suppressBackground(GreyImage& frame, const GreyImage& texture, bool hullMode, int level) {
  GreyImage mask;
  separateFingerArea(frame, texture, hullMode, level, mask);
  Suppress(frame, mask);
  return 0;
}

int flattenBackground(GreyImage& frame, const GreyImage& texture, int level) {
  GreyImage mask;
  separateFingerArea(frame, texture, false, level, mask);
  Flatten(frame, texture, mask);
  return 0;
}

int flattenAndSuppressBackground(GreyImage& frame, const GreyImage& texture, bool hullMode, int firstLevel,
                                 int secondLevel) {
  auto work = imaging::rowImageFromGrey(frame);
  GreyImage mask;
  separateFingerAreaInPlace(*work, frame.width, frame.height, texture, false, firstLevel, mask);
  Flatten(frame, texture, mask);
  separateFingerAreaInPlace(*work, frame.width, frame.height, texture, hullMode, secondLevel, mask);
  Suppress(frame, mask);
  return 0;
}

}  // namespace wx_sdk
