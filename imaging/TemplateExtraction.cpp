#include "imaging/TemplateExtraction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/RidgeOrientation.h"
#include "imaging/RidgeSkeleton.h"
#include "imaging/RidgeStructure.h"
#include "imaging/RowImage.h"
#include "imaging/TemplateFormat.h"
#include "platform/ProcessorFeatures.h"

namespace imaging {
namespace {

constexpr int kContrastRadius = 16;
constexpr int kMaskRadius = 16;
constexpr int kDensityRadius = 16;

// Density weight by orientation code: ridges measured across a diagonal look denser.
const std::array<std::uint8_t, 128>& DensityWeights() {
  static const std::array<std::uint8_t, 128> table = [] {
    constexpr std::array<std::uint8_t, 31> first = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91, 90, 89,
                                                    88,  87,  86,  85, 84, 83, 82, 81, 80, 79, 79, 79, 78, 78, 78};
    std::array<std::uint8_t, 128> t{};
    for (int code = 0; code < 120; ++code) {
      const int k = code % 60;
      t[code] = first[k <= 30 ? k : 60 - k];
    }
    return t;
  }();
  return table;
}

// Window sums of a 0/1 plane of radius r, cut at the border: column sums carried down the
// rows, and the window sums of each row from their running totals.
PLATFORM_AVX2_CLONES std::unique_ptr<std::int32_t[]> WindowCounts(const std::uint8_t* plane, int width, int height,
                                                                  int r) {
  // Every count is written.
  auto out = std::make_unique_for_overwrite<std::int32_t[]>(static_cast<std::size_t>(width) * height);
  std::vector<std::int32_t> columns(static_cast<std::size_t>(width), 0);
  std::vector<std::uint32_t> totals(static_cast<std::size_t>(width) + 1);
  const auto rowOf = [plane, width](int y) { return plane + static_cast<std::size_t>(y) * width; };
  for (int y = 0; y < std::min(r, height); ++y) {
    const std::uint8_t* add = rowOf(y);
    for (int x = 0; x < width; ++x) columns[x] += add[x];
  }
  for (int y = 0; y < height; ++y) {
    if (y + r < height) {
      const std::uint8_t* add = rowOf(y + r);
      for (int x = 0; x < width; ++x) columns[x] += add[x];
    }
    if (y - r - 1 >= 0) {
      const std::uint8_t* take = rowOf(y - r - 1);
      for (int x = 0; x < width; ++x) columns[x] -= take[x];
    }
    runningTotals(columns.data(), width, totals.data());
    windowSumsOfRow(totals.data(), width, r, out.get() + static_cast<std::size_t>(y) * width);
  }
  return out;
}

std::vector<std::uint8_t> MeanOf(const RowImage& image, int width, int height, int radius) {
  std::vector<std::uint8_t> mean;
  mean.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) mean.insert(mean.end(), image[y], image[y] + width);
  boxMeanFilterFlat(width, height, mean.data(), radius);
  return mean;
}

// The points whose row lies close enough to row y for one of its pixels to be near them: the
// pixels of a row need look only at these.
SingularPointList PointsNearRow(const SingularPointList& points, int y, int squared_limit) {
  SingularPointList near;
  for (int i = 0; i < points.count; ++i) {
    const int dy = y - points.y[i];
    if (dy * dy >= squared_limit) continue;
    near.x[near.count] = points.x[i];
    near.y[near.count++] = points.y[i];
  }
  return near;
}

bool NearSingularPoint(const SingularPointList& points, int x, int y, int squared_limit) {
  for (int i = 0; i < points.count; ++i) {
    const int dx = x - points.x[i], dy = y - points.y[i];
    if (dx * dx + dy * dy < squared_limit) return true;
  }
  return false;
}

// Background enclosed by the finger is a smudge or a blot on it, not the finger's rim: only the
// background that reaches the image's border keeps its bit, so that minutiae beside a smudge
// are not taken for minutiae at the rim.
void ClearMaskHoles(RowImage& o, int width, int height) {
  std::vector<std::uint8_t> outside(static_cast<std::size_t>(width) * height, 0);
  std::vector<std::pair<int, int>> open;
  auto reach = [&](int x, int y) {
    std::uint8_t& seen = outside[static_cast<std::size_t>(y) * width + x];
    if (seen || !(o[y][x] & kBackgroundBit)) return;
    seen = 1;
    open.emplace_back(x, y);
  };
  for (int x = 0; x < width; ++x) {
    reach(x, 0);
    reach(x, height - 1);
  }
  for (int y = 0; y < height; ++y) {
    reach(0, y);
    reach(width - 1, y);
  }
  while (!open.empty()) {
    const auto [x, y] = open.back();
    open.pop_back();
    if (x > 0) reach(x - 1, y);
    if (x + 1 < width) reach(x + 1, y);
    if (y > 0) reach(x, y - 1);
    if (y + 1 < height) reach(x, y + 1);
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (!outside[static_cast<std::size_t>(y) * width + x])
        o[y][x] = static_cast<std::uint8_t>(o[y][x] & ~kBackgroundBit);
}

// The means of an image over the three binarisation windows.
struct WindowMeans {
  std::vector<std::uint8_t> small, medium, large;
};

WindowMeans MeansOf(const RowImage& image, int width, int height, const ExtractionSettings& s) {
  return {MeanOf(image, width, height, static_cast<int>(s.binarizeRadiusSmall)),
          MeanOf(image, width, height, static_cast<int>(s.binarizeRadiusMedium)),
          MeanOf(image, width, height, static_cast<int>(s.binarizeRadiusLarge))};
}

// Binarises `image` with a window chosen by the ridge density in `density`, from the means of
// the image as it is.
void AdaptiveBinarise(RowImage& image, int width, int height, const RowImage& density, const ExtractionSettings& s,
                      const WindowMeans& means) {
  const int high = s.densityHigh, low = s.densityLow;
  for (int y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * width;
    const std::uint8_t *small = means.small.data() + row, *medium = means.medium.data() + row,
                       *large = means.large.data() + row;
    const std::uint8_t* d = density[y];
    std::uint8_t* pixel = image[y];
    for (int x = 0; x < width; ++x) {
      const int mean = d[x] >= high ? small[x] : d[x] >= low ? medium[x] : large[x];
      pixel[x] = pixel[x] >= mean ? 255 : 0;
    }
  }
}

// The sums of each pixel's three vertical neighbours of row y (rows cut at the border count
// once), so that 3 x 3 sums are three of them side by side.
void ColumnTriples(const RowImage& image, int width, int height, int y, std::int16_t* __restrict out) {
  const std::uint8_t* up = image[std::max(0, y - 1)];
  const std::uint8_t* row = image[y];
  const std::uint8_t* down = image[std::min(height - 1, y + 1)];
  for (int x = 0; x < width; ++x) out[x] = static_cast<std::int16_t>(up[x] + row[x] + down[x]);
}

// The integer square root with its lowest bit set, as the distance rule of the filters.
int RoughDistance(long squared) {
  int value = 1024;
  for (int step = 512; step >= 1; step /= 2) value += static_cast<long>(value) * value > squared ? -step : step;
  return value;
}

// Squared distance of two candidates, or -1 when they are never close.
long SquaredDistance(const MinutiaCandidate& a, const MinutiaCandidate& b) {
  const int dx = std::abs(a.x - b.x), dy = std::abs(a.y - b.y);
  if (dx >= 1025 || dy >= 1025) return -1;
  const long squared = static_cast<long>(dx) * dx + static_cast<long>(dy) * dy;
  return squared > 1048576 ? -1 : squared;
}

void FilterCandidates(std::vector<MinutiaCandidate>& c, const RowImage& codes, int width, int height,
                      const ExtractionSettings& s) {
  auto close = [&](const MinutiaCandidate& a, const MinutiaCandidate& b, int below) {
    const long squared = SquaredDistance(a, b);
    return squared >= 0 && RoughDistance(squared) < below;
  };
  // Crowds.
  std::vector<bool> crowded(c.size(), false);
  for (std::size_t i = 0; i < c.size(); ++i) {
    int near = 0;
    for (std::size_t j = 0; j < c.size(); ++j)
      if (i != j && close(c[i], c[j], 15)) ++near;
    crowded[i] = near > 5;
  }
  for (std::size_t i = 0; i < c.size(); ++i)
    if (crowded[i]) c[i].direction = -15;
  // Facing pairs.
  if (s.pairFilter) {
    for (std::size_t i = 0; i < c.size(); ++i) {
      for (std::size_t j = i + 1; j < c.size(); ++j) {
        if (c[i].direction < 0 && c[i].direction != -45) break;
        if (c[j].direction < 0 && c[j].direction != -45) continue;
        const int reach = c[i].type == 1 && c[j].type == 1 ? 6 : 3;
        if (!close(c[i], c[j], reach)) continue;
        const int d = std::abs(c[i].direction - c[j].direction) % 360;
        const int folded = d > 180 ? 360 - d : d;
        if (c[i].direction >= 0 && c[j].direction >= 0 && std::abs(folded - 180) <= 27) {
          c[i].direction = -45;
          c[j].direction = -45;
        }
      }
    }
  }
  // Border.
  for (MinutiaCandidate& m : c) {
    if (m.direction < 0) continue;
    bool border = false;
    for (int y = std::max(0, m.y - 10); y <= std::min(height - 1, m.y + 10) && !border; ++y)
      for (int x = std::max(0, m.x - 10); x <= std::min(width - 1, m.x + 10) && !border; ++x)
        border = (codes[y][x] & kBackgroundBit) != 0;
    if (border) m.direction = -25;
  }
  c.erase(std::remove_if(c.begin(), c.end(), [](const MinutiaCandidate& m) { return m.direction < 0; }), c.end());
}

void KeepMinutiae(const std::vector<MinutiaCandidate>& c, FeatureSet& fs) {
  const int columns = 2 * fs.blockColumns, rows = 2 * fs.blockRows;
  std::vector<std::uint8_t> inside(static_cast<std::size_t>(columns) * rows, 0);
  for (int r = 0; r < rows; ++r)
    for (int col = 0; col < columns; ++col)
      inside[static_cast<std::size_t>(r) * columns + col] =
          (fs.blockMap[static_cast<std::size_t>(r / 2) * kBlockMapSide + col / 2] & 127) != kNotMeasurable;
  std::vector<std::uint8_t> kept_inside = inside;
  for (int r = 0; r < rows; ++r)
    for (int col = 0; col < columns; ++col) {
      if (!inside[static_cast<std::size_t>(r) * columns + col]) continue;
      bool edge = false;
      for (int rr = r - 1; rr <= r + 1; ++rr)
        for (int cc = col - 1; cc <= col + 1; ++cc)
          edge = edge || rr < 0 || cc < 0 || rr >= rows || cc >= columns ||
                 !inside[static_cast<std::size_t>(rr) * columns + cc];
      if (edge) kept_inside[static_cast<std::size_t>(r) * columns + col] = 0;
    }
  auto is_inside = [&](const MinutiaCandidate& m) {
    const int col = m.x / 8, r = m.y / 8;
    return col < columns && r < rows && kept_inside[static_cast<std::size_t>(r) * columns + col];
  };
  fs.count = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (!is_inside(c[i])) continue;
    int neighbours = 0;
    for (std::size_t j = 0; j < c.size(); ++j) {
      if (i == j || !is_inside(c[j])) continue;
      const long squared = SquaredDistance(c[i], c[j]);
      if (squared >= 0 && squared < 36) ++neighbours;
    }
    if (neighbours > 1 || fs.count >= kFeatureCapacity) continue;
    const int k = fs.count++;
    fs.x[k] = static_cast<std::int16_t>(c[i].x);
    fs.y[k] = static_cast<std::int16_t>(c[i].y);
    fs.angle[k] = static_cast<std::uint16_t>(c[i].direction % 360);
    fs.quality[k] = c[i].flowDeviation;
    fs.type[k] = c[i].type;
  }
}

struct PipelineResult {
  std::vector<MinutiaCandidate> candidates;
  int unclarity = 255;
  std::uint8_t ridgeValue = 0;
};

PLATFORM_AVX2_CLONES PipelineResult RunPipeline(RowImage& image, int width, int height, const ExtractionSettings& s,
                                                FeatureSet& fs, SingularPointList& sp) {
  PipelineResult result;
  std::unique_ptr<RowImage> enhanced = allocRowImage(width, height);
  std::unique_ptr<RowImage> codes = allocRowImage(width, height);
  RowImage& e = *enhanced;
  RowImage& o = *codes;

  meanFilter3x3(width, height, image);
  enhanceContrast(width, height, image, e, kContrastRadius);

  // Block field with weak blocks removed: a block keeps its orientation only where most of its
  // neighbourhood is strong.
  BlockField field = blockOrientation(e, width, height, s);
  {
    std::vector<std::uint8_t> code = field.code;
    for (int r = 0; r < field.rows; ++r)
      for (int c = 0; c < field.columns; ++c) {
        int strong = 0;
        for (int rr = std::max(0, r - 1); rr <= std::min(field.rows - 1, r + 1); ++rr)
          for (int cc = std::max(0, c - 1); cc <= std::min(field.columns - 1, c + 1); ++cc)
            strong += field.strength[static_cast<std::size_t>(rr) * field.columns + cc] < s.blockStrengthLimit;
        if (strong <= 4) code[static_cast<std::size_t>(r) * field.columns + c] = kBlockBackground;
      }
    field.code = code;
  }
  fs.blockColumns = static_cast<std::uint8_t>(std::min(field.columns, kBlockMapSide));
  fs.blockRows = static_cast<std::uint8_t>(std::min(field.rows, kBlockMapSide));
  fs.blockMap.fill(kBlockBackground);
  for (int r = 0; r < fs.blockRows; ++r)
    for (int c = 0; c < fs.blockColumns; ++c)
      fs.blockMap[static_cast<std::size_t>(r) * kBlockMapSide + c] =
          field.code[static_cast<std::size_t>(r) * field.columns + c];
  const std::vector<RawSingularPoint> raw = rawSingularPoints(field);

  VariationPlanes planes;
  pixelOrientation(e, width, height, s, o, e, planes);
  refineSingularPoints(raw, o, width, height, sp);

  // Background mask and ridge unclarity.
  {
    const auto clear = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) clear[static_cast<std::size_t>(y) * width + x] = e[y][x] < s.clearPixelLimit;
    const std::unique_ptr<std::int32_t[]> counts = WindowCounts(clear.get(), width, height, kMaskRadius);
    const int half = (2 * kMaskRadius + 1) * (2 * kMaskRadius + 1) / 2;
    long sum = 0, n = 0;
    for (int y = 0; y < height; ++y) {
      const SingularPointList near = PointsNearRow(sp, y, 256);
      for (int x = 0; x < width; ++x) {
        if (counts[static_cast<std::size_t>(y) * width + x] <= half && !NearSingularPoint(near, x, y, 256)) {
          o[y][x] |= kBackgroundBit;
        } else {
          sum += e[y][x];
          ++n;
        }
      }
    }
    result.unclarity = n == 0 ? 255 : static_cast<int>(sum / n);
    ClearMaskHoles(o, width, height);
  }

  orientedSmoothing(image, width, height, o);

  // Trial binarisation and ridge density; the adaptive binarisation of the same image shares its means.
  const WindowMeans smoothed = MeansOf(image, width, height, s);
  {
    for (int y = 0; y < height; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width;
      const std::uint8_t *small = smoothed.small.data() + row, *large = smoothed.large.data() + row;
      const std::uint8_t* pixel = image[y];
      std::uint8_t* out = e[y];
      for (int x = 0; x < width; ++x) out[x] = pixel[x] < ((small[x] + large[x]) >> 1) ? 0 : 255;
    }
    // A ridge pixel is an edge where its 3 x 3 neighbourhood, cut at the border, holds a white one.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    const auto ridge = std::make_unique_for_overwrite<std::uint8_t[]>(pixels);  // both written whole
    const auto edge = std::make_unique_for_overwrite<std::uint8_t[]>(pixels);
    std::vector<std::int16_t> triples(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      ColumnTriples(e, width, height, y, triples.data());
      const std::uint8_t* pixel = e[y];
      std::uint8_t* ridges = ridge.get() + static_cast<std::size_t>(y) * width;
      std::uint8_t* edges = edge.get() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x) {
        const int white = triples[std::max(0, x - 1)] | triples[x] | triples[std::min(width - 1, x + 1)];
        ridges[x] = pixel[x] < 128;
        edges[x] = pixel[x] < 128 && white != 0;
      }
    }
    const std::unique_ptr<std::int32_t[]> ridges = WindowCounts(ridge.get(), width, height, kDensityRadius);
    const std::unique_ptr<std::int32_t[]> edges = WindowCounts(edge.get(), width, height, kDensityRadius);
    const auto& weights = DensityWeights();
    std::vector<int> share(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      const std::int32_t *ridgeCount = ridges.get() + static_cast<std::size_t>(y) * width,
                         *edgeCount = edges.get() + static_cast<std::size_t>(y) * width;
      const std::uint8_t* code = o[y];
      std::uint8_t* out = e[y];
      // The edge share first, side by side (a window's counts times 255 fit an int).
      for (int x = 0; x < width; ++x)
        share[x] = truncatedQuotient(edgeCount[x] * 255, ridgeCount[x] + (ridgeCount[x] == 0));
      for (int x = 0; x < width; ++x) {
        const int d = ridgeCount[x] == 0 ? 0 : share[x] * weights[code[x] & 127] / 100;
        out[x] = static_cast<std::uint8_t>(std::min(d, 255));
      }
    }
    boxMeanFilter(width, height, e, kDensityRadius);
  }
  AdaptiveBinarise(image, width, height, e, s, smoothed);

  // Flow smoothing along the orientation of the binarised ridges.
  {
    std::unique_ptr<RowImage> flow = allocRowImage(width, height);
    std::unique_ptr<RowImage> strength = allocRowImage(width, height);
    for (std::uint32_t pass = 0; pass < s.smoothingMode; ++pass) {
      pixelOrientationCodes(image, width, height, s, *flow, planes);
      orientedSmoothing(image, width, height, *flow);
    }
    // Graded smoothing: weak flow is smoothed more often.
    if (s.repairStart + s.repairSpan > 0) {
      pixelOrientation(image, width, height, s, o, *strength, planes);
      const int step = s.repairHigh - s.repairLow;
      std::vector<std::uint8_t> level(static_cast<std::size_t>(width) * height, 0);
      for (int y = 0; y < height; ++y) {
        const SingularPointList near = PointsNearRow(sp, y, 9);
        for (int x = 0; x < width; ++x) {
          if ((o[y][x] & kBackgroundBit) || NearSingularPoint(near, x, y, 9)) continue;
          const int st = (*strength)[y][x];
          const int excess = st < s.repairLow ? 0 : std::min<int>(st, s.repairHigh) - s.repairLow;
          // Whole steps of the span's share, the last one rounded.
          const int times = step > 0 ? (s.repairSpan * excess + step / 2) / step : 0;
          level[static_cast<std::size_t>(y) * width + x] =
              static_cast<std::uint8_t>(std::min(7, s.repairStart + times));
        }
      }
      // Each round smooths the pixels with rounds left and counts theirs down.
      for (std::uint8_t most = *std::max_element(level.begin(), level.end()); most > 0;) {
        orientedSmoothing(image, width, height, o, &level);
        most = 0;
        for (std::uint8_t& l : level) {
          l = static_cast<std::uint8_t>(l - (l > 0));
          most = std::max(most, l);
        }
      }
      for (int y = 0; y < height; ++y) {
        std::uint8_t* density = e[y];
        for (int x = 0; x < width; ++x) density[x] = static_cast<std::uint8_t>(density[x] & ~7);
      }
    }
  }
  AdaptiveBinarise(image, width, height, e, s, MeansOf(image, width, height, s));

  // Majority filter, then a white frame.
  {
    // Into the enhanced image, which the binarisation no longer needs.
    std::vector<std::int16_t> triples(static_cast<std::size_t>(width));
    for (int y = 1; y < height - 1; ++y) {
      ColumnTriples(image, width, height, y, triples.data());
      std::uint8_t* out = e[y];
      for (int x = 1; x < width - 1; ++x) out[x] = triples[x - 1] + triples[x] + triples[x + 1] >= 1152 ? 255 : 0;
    }
    std::fill_n(e[0], width, 255);
    std::fill_n(e[height - 1], width, 255);
    for (int y = 0; y < height; ++y) e[y][0] = e[y][width - 1] = 255;
  }

  {
    long mixed = 0, foreground = 0;
    std::vector<std::int16_t> triples(static_cast<std::size_t>(width));
    for (int y = 1; y < height - 1; ++y) {
      ColumnTriples(e, width, height, y, triples.data());
      const std::uint8_t* code = o[y];
      for (int x = 1; x < width - 1; ++x) {
        const int sum = triples[x - 1] + triples[x] + triples[x + 1];
        const bool inside = code[x] < 128;
        foreground += inside;
        mixed += inside && sum != 0 && sum != 9 * 255;
      }
    }
    result.ridgeValue = foreground == 0 ? 0 : static_cast<std::uint8_t>(255 * mixed / foreground);
  }

  thinRidges(e, width, height, static_cast<int>(s.thinningPasses));
  bridgeGaps(e, width, height, o);
  cleanJunctions(e, width, height, o);
  result.candidates = detectMinutiae(e, width, height, o);
  FilterCandidates(result.candidates, o, width, height, s);
  return result;
}

}  // namespace

bool fingerAccepted(std::uint32_t level, int unclarity, int minutiae) {
  switch (level) {
    case 0:
      return unclarity < 180 && minutiae >= 10;
    case 1:
      return unclarity < 160 && minutiae >= 12;
    case 2:
      return unclarity < 140 && minutiae >= 15;
    default:
      return unclarity < 120 && minutiae >= 15;
  }
}

std::unique_ptr<TemplateContext> createTemplateContext() {
  auto context = std::make_unique<TemplateContext>();
  setDefaultExtractionSettings(context->settings);
  normalizeExtractionSettings(context->settings);
  context->settings.templateLimit = kTemplateLimit;
  createMatchWorkspace(kMatchMinutiae, kMatchMinutiae, context->matchSettings, context->workspace);
  for (int i = 0; i < 2; ++i) createFeatureSet(context->features[i], context->singularPoints[i]);
  return context;
}

int extractTemplate(TemplateContext* context, const std::uint8_t* pixels, int width, int height, std::uint8_t* buffer,
                    std::size_t capacity, int* size) {
  if (!context) return kExtractionNoContext;
  if (size) *size = 0;
  ExtractionSettings& s = context->settings;
  s.originX = s.originY = 0;
  if (!context->features[0]) createFeatureSet(context->features[0], context->singularPoints[0]);
  FeatureSet& fs = *context->features[0];
  SingularPointList& sp = *context->singularPoints[0];
  // A refused image leaves no features of an earlier one behind.
  fs = FeatureSet{};
  sp = SingularPointList{};
  if (!pixels || width < 1 || height < 1 || width > kLargestExtractedSide || height > kLargestExtractedSide)
    return kExtractionRefused;

  // The caller's pixels stay as they are.
  std::unique_ptr<RowImage> image = allocRowImage(width, height);
  std::vector<std::uint8_t> part(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::memcpy((*image)[y], pixels + static_cast<std::size_t>(y) * width, width);
    std::memcpy(part.data() + static_cast<std::size_t>(y) * width, (*image)[y], width);
  }
  const RidgeStructure ridges = measureRidgeStructure(part.data(), width, height);
  const PipelineResult found = RunPipeline(*image, width, height, s, fs, sp);
  KeepMinutiae(found.candidates, fs);
  sp.ridgeValue = found.ridgeValue;

  const int limit =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(s.templateLimit, 0)), capacity));
  fitTemplate(s, fs, &sp, limit);
  // Minutiae and a clear flow are found in printed forms and noise too: a finger also shows
  // ridges of a finger's spacing over enough of its area.
  if (!fingerAccepted(s.acceptanceLevel, found.unclarity, fs.count) ||
      ridges.ridgeArea < leastFingerRidgeArea(width, height))
    return kExtractionRefused;
  if (!buffer || limit < kTemplateHeaderSize) return kExtractionRefused;
  writeTemplate(s, fs, found.ridgeValue, buffer, limit);
  if (size) *size = templateSize(buffer, static_cast<std::size_t>(limit));
  return kExtractionDone;
}

int extractTemplate(TemplateContext* context, const GreyImage& image, std::uint8_t* buffer, std::size_t capacity,
                    int* size) {
  if (image.pixels.size() != image.PixelCount() || image.Empty())
    return extractTemplate(context, nullptr, 0, 0, buffer, capacity, size);
  return extractTemplate(context, image.pixels.data(), image.width, image.height, buffer, capacity, size);
}

}  // namespace imaging
