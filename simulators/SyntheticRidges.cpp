#include "simulators/SyntheticRidges.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "simulators/SyntheticRandom.h"

namespace simulators::synthetic {
namespace {

constexpr int kOrientationBins = 32;
constexpr int kPeriodLevels = 7;      // the ridge period varies over a finger, as on skin
constexpr double kPeriodStep = 0.05;  // relative period change from one level to the next
constexpr float kFaintStart = 1e-5f;  // where no seed's ridges reach, ridges rise from this
constexpr int kGrowthSteps = 36;
constexpr float kGrowthGain = 1.7f;
constexpr double kMargin = 1.35;  // grown area around the print, for shifted impressions

// Ridge orientation by the zero-pole model: each core turns the flow by half the angle under
// which it is seen, each delta by minus that; an arch has none and bends its ridges upwards.
class OrientationField {
 public:
  OrientationField(const MasterShape& f, Random& random)
      : pattern_(f.pattern),
        half_width_(f.half_width),
        half_height_(f.half_height),
        wobble_(random, static_cast<int>(4 * f.half_width) + 1, static_cast<int>(4 * f.half_height) + 1,
                2.0 * f.half_width / 3) {
    auto at = [&](double u, double v) {
      return Point{(u + random.Uniform(-0.05, 0.05)) * f.half_width, (v + random.Uniform(-0.05, 0.05)) * f.half_height};
    };
    switch (f.pattern) {
      case FingerPattern::Arch:
        break;
      case FingerPattern::LeftLoop:
        cores_ = {at(-0.05, -0.15)};
        deltas_ = {at(0.42, 0.38)};
        break;
      case FingerPattern::RightLoop:
        cores_ = {at(0.05, -0.15)};
        deltas_ = {at(-0.42, 0.38)};
        break;
      case FingerPattern::Whorl:
        cores_ = {at(-0.06, -0.22), at(0.06, 0.02)};
        deltas_ = {at(-0.62, 0.5), at(0.62, 0.5)};
        break;
      case FingerPattern::TentedArch:
        // The delta right under the core: the ridges rise to a tent instead of turning back.
        cores_ = {at(0.0, -0.12)};
        deltas_ = {at(0.0, 0.3)};
        break;
    }
  }

  // Angle of the ridges at frame point (u, v), modulo pi.
  double At(double u, double v) const {
    double theta = 0;
    if (pattern_ == FingerPattern::Arch) {
      const double s = 0.55 * half_width_;
      const double rise = 0.9 * std::clamp(1.0 - v / half_height_, 0.2, 1.6);
      theta = std::atan(rise * (u / s) * std::exp(-(u * u) / (s * s)));
    } else {
      for (const Point& c : cores_) theta += 0.5 * std::atan2(v - c.v, u - c.u);
      for (const Point& d : deltas_) theta -= 0.5 * std::atan2(v - d.v, u - d.u);
    }
    // An arch's ridges waver more, as they do on skin.
    const double waver = pattern_ == FingerPattern::Arch ? 0.65 : 0.12;
    return theta + waver * wobble_.At(u + 2 * half_width_, v + 2 * half_height_);
  }

  const std::vector<Point>& cores() const { return cores_; }
  const std::vector<Point>& deltas() const { return deltas_; }

 private:
  FingerPattern pattern_;
  double half_width_, half_height_;
  std::vector<Point> cores_, deltas_;
  SmoothNoise wobble_;
};

// Gabor filters tuned to the ridge period, one per orientation bin and period level, each
// normalised to pass a matched ridge wave with unit gain and to ignore a flat area.
class FilterBank {
 public:
  explicit FilterBank(double period) {
    const double sigma = 0.42 * period;
    radius_ = std::max(2, static_cast<int>(std::lround(1.6 * sigma)));
    const int side = 2 * radius_ + 1;
    for (int level = 0; level < kPeriodLevels; ++level) {
      const double frequency = 2 * std::numbers::pi / (period * (1 + kPeriodStep * (level - kPeriodLevels / 2)));
      for (int b = 0; b < kOrientationBins; ++b) {
        const double theta = std::numbers::pi * b / kOrientationBins;
        const double nx = -std::sin(theta), ny = std::cos(theta);  // across the ridges
        std::vector<double> envelope(static_cast<std::size_t>(side) * side), wave(envelope.size());
        double envelope_sum = 0, wave_sum = 0;
        for (int dy = -radius_; dy <= radius_; ++dy) {
          for (int dx = -radius_; dx <= radius_; ++dx) {
            const std::size_t i = static_cast<std::size_t>(dy + radius_) * side + dx + radius_;
            envelope[i] = std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            wave[i] = envelope[i] * std::cos(frequency * (dx * nx + dy * ny));
            envelope_sum += envelope[i];
            wave_sum += wave[i];
          }
        }
        double gain = 0;
        std::vector<float>& k = kernels_[static_cast<std::size_t>(level) * kOrientationBins + b];
        k.resize(envelope.size());
        for (std::size_t i = 0; i < k.size(); ++i) {
          const double value = wave[i] - envelope[i] * wave_sum / envelope_sum;
          k[i] = static_cast<float>(value);
          gain += value * wave[i] / envelope[i];
        }
        for (float& value : k) value = static_cast<float>(value / gain);
      }
    }
  }

  int radius() const { return radius_; }
  const std::vector<float>& Kernel(int index) const { return kernels_[index]; }

 private:
  int radius_ = 0;
  std::array<std::vector<float>, kPeriodLevels * kOrientationBins> kernels_;
};

// The kernel for a ridge angle and a relative change of the period (-1..1).
int KernelIndex(double theta, double period_change) {
  double t = std::fmod(theta, std::numbers::pi);
  if (t < 0) t += std::numbers::pi;
  const int bin = static_cast<int>(std::lround(t / std::numbers::pi * kOrientationBins)) % kOrientationBins;
  const int level = std::clamp(static_cast<int>(std::lround(period_change * (kPeriodLevels / 2))) + kPeriodLevels / 2,
                               0, kPeriodLevels - 1);
  return level * kOrientationBins + bin;
}

// Grows ridges on a grid of `width` x `height` cells whose orientation bins are given, by
// repeated filtering along the flow with a limited gain, from a few seeds: each seed's ridges
// spread until they meet another's, so minutiae stay as rare as on skin.
std::vector<float> Grow(int width, int height, const std::vector<int>& bins, double period, double seed_spacing,
                        Random& random) {
  const FilterBank filters(period);
  const int r = filters.radius();
  const int stride = width + 2 * r;
  const int side = 2 * r + 1;
  // The field keeps a margin of the filter radius that stays zero.
  std::vector<float> field(static_cast<std::size_t>(stride) * (height + 2 * r), 0.0f);
  std::vector<float> next(field.size(), 0.0f);
  const int seeds = std::max(1, static_cast<int>(std::lround(width * height / (seed_spacing * seed_spacing))));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      field[static_cast<std::size_t>(y + r) * stride + x + r] = kFaintStart * static_cast<float>(random.Uniform(-1, 1));
  for (int i = 0; i < seeds; ++i) {
    const int x = static_cast<int>(random.Uniform(0, width));
    const int y = static_cast<int>(random.Uniform(0, height));
    field[static_cast<std::size_t>(y + r) * stride + x + r] = random.Uniform() < 0.5 ? -1.0f : 1.0f;
  }
  for (int step = 0; step < kGrowthSteps; ++step) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const float* k = filters.Kernel(bins[static_cast<std::size_t>(y) * width + x]).data();
        const float* src = field.data() + static_cast<std::size_t>(y) * stride + x;
        float sum = 0;
        for (int dy = 0; dy < side; ++dy) {
          const float* row = src + static_cast<std::size_t>(dy) * stride;
          const float* krow = k + dy * side;
          for (int dx = 0; dx < side; ++dx) sum += krow[dx] * row[dx];
        }
        next[static_cast<std::size_t>(y + r) * stride + x + r] = std::clamp(kGrowthGain * sum, -1.0f, 1.0f);
      }
    }
    field.swap(next);
  }
  std::vector<float> grown(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    std::copy_n(field.data() + static_cast<std::size_t>(y + r) * stride + r, width,
                grown.data() + static_cast<std::size_t>(y) * width);
  return grown;
}

}  // namespace

// The ridges grow on a grid of half the resolution, where the filters are a quarter of the
// size and cover four times the area; At interpolates them to any point.
RidgeField::RidgeField(const MasterShape& master) {
  Random random(DeriveSeed(master.seed, 1));
  const OrientationField orientation(master, random);
  cores_ = orientation.cores();
  deltas_ = orientation.deltas();
  low_u_ = -kMargin * master.half_width;
  low_v_ = -kMargin * master.half_height;
  columns_ = static_cast<int>(2 * kMargin * master.half_width / kCell) + 2;
  rows_ = static_cast<int>(2 * kMargin * master.half_height / kCell) + 2;
  // Fronts meet less often in an arch's even flow and the flow around a whorl's cores adds
  // ridges of its own, so the seeds' spacing (pixels) and the period's variation keep the
  // minutiae at skin's density for every pattern.
  const bool arch = master.pattern == FingerPattern::Arch, whorl = master.pattern == FingerPattern::Whorl;
  const double spacing = arch ? 12 : whorl ? 220 : 110;
  const double variation = arch ? 3.0 : whorl ? 0.0 : 0.6;
  const SmoothNoise period_change(random, columns_, rows_, (arch ? 0.5 : 1.0) * master.half_width / kCell);
  std::vector<int> bins(static_cast<std::size_t>(columns_) * rows_);
  for (int y = 0; y < rows_; ++y)
    for (int x = 0; x < columns_; ++x)
      bins[static_cast<std::size_t>(y) * columns_ + x] =
          KernelIndex(orientation.At(low_u_ + x * kCell, low_v_ + y * kCell), variation * period_change.At(x, y));
  cells_ = Grow(columns_, rows_, bins, master.ridge_period / kCell, spacing / kCell, random);
}

double RidgeField::At(double u, double v) const {
  const double gx = std::clamp((u - low_u_) / kCell, 0.0, columns_ - 1.0);
  const double gy = std::clamp((v - low_v_) / kCell, 0.0, rows_ - 1.0);
  const int ix = std::min(static_cast<int>(gx), columns_ - 2);
  const int iy = std::min(static_cast<int>(gy), rows_ - 2);
  const double fx = gx - ix, fy = gy - iy;
  const float* top = cells_.data() + static_cast<std::size_t>(iy) * columns_ + ix;
  const float* bottom = top + columns_;
  const double upper = top[0] + (top[1] - top[0]) * fx;
  const double lower = bottom[0] + (bottom[1] - bottom[0]) * fx;
  return upper + (lower - upper) * fy;
}

}  // namespace simulators::synthetic
