#include "scanner_sdk/FakeFinger.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "scanner_sdk/FrameFilters.h"

namespace wx_sdk {

namespace {

constexpr LfdLevelRow kLevels[kLfdHighestLevel + 1] = {
    {0.0f, 0.0f, 0.0f, 0.0f},     {0.0f, 0.02f, 1.0f, 0.05f},    {0.6f, 0.02f, 1.0f, 0.05f},
    {0.6f, 0.02f, 5.0f, 0.05f},   {0.76f, 0.04f, 132.0f, 0.38f}, {0.82f, 0.05f, 300.0f, 0.5f},
    {0.87f, 0.06f, 350.0f, 0.5f},
};

// The centre square whose darkness tells whether a finger lies on the sensor.
constexpr int kCentreFirst = 200;
constexpr int kCentreEnd = 300;
constexpr int32_t kPresentAbove = 300;
constexpr int32_t kAbsentBelow = 200;
constexpr int32_t kAbsentPercentOfPeak = 30;
// The profile window, and the dark pixels a column or row needs for a mean.
constexpr int kWindowFirst = 30;
constexpr int kWindowEnd = 470;
constexpr uint32_t kLeastDarkPixels = 10;
constexpr double kExtentFactor = 0.3;
constexpr double kPlacementStart = 0.5;
constexpr double kPlacementRise = 0.01;
constexpr double kPlacementGone = 0.1;
constexpr double kDecay = 0.9;

// Third-order low-pass, cut-off at 0.05 of the Nyquist frequency.
constexpr double kA[4] = {1.0, -2.68616, 2.41966, -0.73017};
constexpr double kB[4] = {0.00041655, 0.0012496, 0.0012496, 0.00041655};

// One filter pass, run from the end of `x`: `y` receives the output in reverse order.
void lowPassReversed(const double* x, double* y, int n) {
  const double base = x[n - 1];
  for (int i = 0; i < n; ++i) {
    double acc = 0;
    for (int k = 0; k <= 3 && n - 1 - i - k >= 0; ++k) acc += kB[k] * (x[n - 1 - i - k] - base);
    for (int k = 1; k <= 3 && i - k >= 0; ++k) acc -= kA[k] * y[i - k];
    y[i] = acc;
  }
  for (int i = 0; i < n; ++i) y[i] += base;
}

struct Extent {
  int first = 0, last = 0;
};
// The first and last index whose value reaches `factor` of the largest.
Extent profileExtent(const double* values, int count, double factor) {
  const double limit = factor * *std::max_element(values, values + count);
  Extent extent;
  while (extent.first < count - 1 && values[extent.first] < limit) ++extent.first;
  extent.last = count - 1;
  while (extent.last > 0 && values[extent.last] < limit) --extent.last;
  return extent;
}

// Lead and trail dip of one profile.
std::pair<bool, bool> dips(const std::array<double, kLfdSide>& profile) {
  const Extent extent = profileExtent(profile.data(), kLfdSide, kExtentFactor);
  const int w = extent.last - extent.first + 1;
  auto partMax = [&](int from, int to) {
    double best = 0;
    for (int i = from; i < to && extent.first + i < kLfdSide; ++i) best = std::max(best, profile[extent.first + i]);
    return best;
  };
  const double lead = partMax(0, 2 * w / 10), middle = partMax(4 * w / 10, 6 * w / 10), trail = partMax(8 * w / 10, w);
  return {middle < lead, middle < trail};
}

bool statusRatioCheck(uint32_t level, float q1, float q2, float q3) {
  if (level == kLfdOff) return true;
  const float threshold = lfdLevelRow(level).ratioThreshold;
  return q1 > threshold || q2 > threshold || q3 > threshold;
}

}  // namespace

bool isLfdLevel(int64_t level) { return level >= 0 && level <= kLfdHighestLevel; }

const LfdLevelRow& lfdLevelRow(uint32_t level) { return kLevels[level <= kLfdHighestLevel ? level : 0]; }

void smoothProfile(double* values, int count) {
  if (count < 1) return;
  std::vector<double> once(count), twice(count);
  lowPassReversed(values, once.data(), count);
  lowPassReversed(once.data(), twice.data(), count);
  std::copy(twice.begin(), twice.end(), values);
}

double darkPixelCount(const LfdRecord& record) {
  double sum = 0;
  for (uint32_t count : record.columnCounts) sum += count;
  return sum;
}

ProfileDips profileDips(const LfdRecord& record) {
  ProfileDips result;
  std::tie(result.columnLead, result.columnTrail) = dips(record.columnProfile);
  std::tie(result.rowLead, result.rowTrail) = dips(record.rowProfile);
  return result;
}

int FakeFingerDetector::historySize() const {
  return writeIndex_ >= readIndex_ ? writeIndex_ - readIndex_ : kLfdSlots - readIndex_ + writeIndex_;
}

void FakeFingerDetector::addFrame(const imaging::GreyImage& frame, const std::array<float, 5>& statusDifferences,
                                  const std::array<int16_t, 5>& modelValues) {
  imaging::GreyImage resized;
  const imaging::GreyImage* work = &frame;
  if (frame.width != kLfdSide || frame.height != kLfdSide || frame.pixels.size() != frame.PixelCount()) {
    resized = imaging::GreyImage(kLfdSide, kLfdSide);
    if (!scaleImage(frame, resized, ScaleInterpolation::linear)) return;
    work = &resized;
  }

  int32_t centre = 0;
  for (int y = kCentreFirst; y < kCentreEnd; ++y) {
    const uint8_t* row = work->Row(y);
    for (int x = kCentreFirst; x < kCentreEnd; ++x) centre += 255 - row[x];
  }
  peakCentreDarkness_ = std::max(peakCentreDarkness_, centre);
  if (centre > kPresentAbove) {
    fingerPresent_ = true;
  } else if (centre < peakCentreDarkness_ * kAbsentPercentOfPeak / 100 || centre < kAbsentBelow) {
    // The finger was lifted: the next placement starts a new history.
    if (fingerPresent_) {
      peakCentreDarkness_ = 0;
      clearHistory();
    }
    fingerPresent_ = false;
  }
  if (!fingerPresent_) return;

  if (slots_.empty()) slots_.resize(kLfdSlots);
  writeIndex_ = (writeIndex_ + 1) % kLfdSlots;
  if (writeIndex_ == readIndex_) readIndex_ = (readIndex_ + 1) % kLfdSlots;
  LfdRecord& record = slots_[writeIndex_];
  record = LfdRecord{};
  std::array<double, kLfdSide> columnSums{}, rowSums{};
  for (int y = kWindowFirst; y < kWindowEnd; ++y) {
    const uint8_t* row = work->Row(y);
    for (int x = kWindowFirst; x < kWindowEnd; ++x) {
      if (row[x] == 255) continue;
      const int darkness = 255 - row[x];
      ++record.columnCounts[x];
      ++record.rowCounts[y];
      columnSums[x] += darkness;
      rowSums[y] += darkness;
    }
  }
  for (int i = kWindowFirst; i < kWindowEnd; ++i) {
    if (record.columnCounts[i] >= kLeastDarkPixels) record.columnProfile[i] = columnSums[i] / record.columnCounts[i];
    if (record.rowCounts[i] >= kLeastDarkPixels) record.rowProfile[i] = rowSums[i] / record.rowCounts[i];
  }
  smoothProfile(record.columnProfile.data(), kLfdSide);
  smoothProfile(record.rowProfile.data(), kLfdSide);
  for (int k = 0; k < 5; ++k) {
    // A model value of 0 measures nothing: the ratio stays 0 instead of an infinity.
    record.statusRatios[k] = modelValues[k] != 0 ? statusDifferences[k] / static_cast<float>(modelValues[k]) : 0.0f;
  }
}

LfdVerdict FakeFingerDetector::judge(uint32_t level) const {
  const int n = historySize();
  if (n == 0) return kLfdFake;
  auto recordAt = [&](int k) -> const LfdRecord& { return slots_[(writeIndex_ - k + kLfdSlots) % kLfdSlots]; };

  // How far back the frames of the current placement reach: the dark area falls to its lowest
  // before this placement and rises again, or drops to nearly nothing.
  const double reference = darkPixelCount(recordAt(0));
  int used = n;
  bool started = false;
  double lowest = 0;
  for (int k = 1; k < n; ++k) {
    const double r = darkPixelCount(recordAt(k)) / reference;
    if (!started && r < kPlacementStart) {
      started = true;
      lowest = r;
    }
    if (!started) continue;
    if (r > lowest + kPlacementRise) {
      used = k;
      break;
    }
    lowest = std::min(lowest, r);
    if (r < kPlacementGone) {
      used = k;
      break;
    }
  }

  double weight = 1, weights = 0, columnLead = 0, columnTrail = 0, rowLead = 0, rowTrail = 0;
  float ratioWeight = 1, ratioWeights = 0;
  std::array<float, 5> ratios{};
  for (int k = 0; k < used; ++k) {
    const LfdRecord& record = recordAt(k);
    const ProfileDips flags = profileDips(record);
    weights += weight;
    columnLead += weight * flags.columnLead;
    columnTrail += weight * flags.columnTrail;
    rowLead += weight * flags.rowLead;
    rowTrail += weight * flags.rowTrail;
    ratioWeights += ratioWeight;
    for (int i = 0; i < 5; ++i) ratios[i] += ratioWeight * record.statusRatios[i];
    weight *= kDecay;
    ratioWeight *= static_cast<float>(kDecay);
  }
  const LfdLevelRow& row = lfdLevelRow(level);
  const double score = row.columnWeight * (columnLead + columnTrail) / weights + row.rowLeadWeight * rowLead / weights +
                       row.rowTrailWeight * rowTrail / weights;
  const bool ratiosLive =
      statusRatioCheck(level, ratios[1] / ratioWeights, ratios[2] / ratioWeights, ratios[3] / ratioWeights);
  return score < 1.0 && ratiosLive ? kLfdLive : kLfdFake;
}

}  // namespace wx_sdk
