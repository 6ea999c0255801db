#include "simulators/SyntheticRidges.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "simulators/SyntheticRandom.h"

namespace simulators::synthetic {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kOrientationBins = 32;
constexpr int kGrowthSteps = 10;
constexpr int kGrowthCell = 2;  // image pixels per side of a growth cell
constexpr float kGrowthGain = 1.7f;

struct Point {
  double u, v;
};

// Ridge orientation by the zero-pole model: each core turns the flow by half the angle under
// which it is seen, each delta by minus that; an arch has none and bends its ridges upwards.
class OrientationField {
 public:
  OrientationField(const FingerLayout& f, Random& random)
      : frame_(f),
        pattern_(f.pattern),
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
    }
  }

  // Screen angle of the ridges at image point (x, y), modulo pi.
  double At(double x, double y) const {
    double u, v;
    frame_.ToFinger(x, y, u, v);
    double theta = 0;
    if (pattern_ == FingerPattern::Arch) {
      const double s = 0.55 * half_width_;
      const double rise = 0.9 * std::clamp(1.0 - v / half_height_, 0.2, 1.6);
      theta = std::atan(rise * (u / s) * std::exp(-(u * u) / (s * s)));
    } else {
      for (const Point& c : cores_) theta += 0.5 * std::atan2(v - c.v, u - c.u);
      for (const Point& d : deltas_) theta -= 0.5 * std::atan2(v - d.v, u - d.u);
    }
    theta += 0.12 * wobble_.At(u + 2 * half_width_, v + 2 * half_height_);
    // Back from the finger's frame to the screen.
    return theta - std::atan2(frame_.sine, frame_.cosine);
  }

 private:
  FingerFrame frame_;
  FingerPattern pattern_;
  double half_width_, half_height_;
  std::vector<Point> cores_, deltas_;
  SmoothNoise wobble_;
};

// Gabor filters tuned to the ridge period, one per orientation bin, each normalised to pass a
// matched ridge wave with unit gain and to ignore a flat area.
class FilterBank {
 public:
  explicit FilterBank(double period) {
    const double sigma = 0.42 * period;
    radius_ = std::max(2, static_cast<int>(std::lround(1.6 * sigma)));
    const int side = 2 * radius_ + 1;
    const double frequency = 2 * kPi / period;
    for (int b = 0; b < kOrientationBins; ++b) {
      const double theta = kPi * b / kOrientationBins;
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
      std::vector<float>& k = kernels_[b];
      k.resize(envelope.size());
      for (std::size_t i = 0; i < k.size(); ++i) {
        const double value = wave[i] - envelope[i] * wave_sum / envelope_sum;
        k[i] = static_cast<float>(value);
        gain += value * wave[i] / envelope[i];
      }
      for (float& value : k) value = static_cast<float>(value / gain);
    }
  }

  int radius() const { return radius_; }
  const std::vector<float>& Kernel(int bin) const { return kernels_[bin]; }

 private:
  int radius_ = 0;
  std::array<std::vector<float>, kOrientationBins> kernels_;
};

int Bin(double theta) {
  double t = std::fmod(theta, kPi);
  if (t < 0) t += kPi;
  return static_cast<int>(std::lround(t / kPi * kOrientationBins)) % kOrientationBins;
}

// Grows ridges on a grid of `width` x `height` cells whose orientation bins are given, from
// noise, by repeated filtering along the flow with a limited gain.
std::vector<float> Grow(int width, int height, const std::vector<int>& bins, double period, Random& random) {
  const FilterBank filters(period);
  const int r = filters.radius();
  const int stride = width + 2 * r;
  const int side = 2 * r + 1;
  // The field keeps a margin of the filter radius that stays zero.
  std::vector<float> field(static_cast<std::size_t>(stride) * (height + 2 * r), 0.0f);
  std::vector<float> next(field.size(), 0.0f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      field[static_cast<std::size_t>(y + r) * stride + x + r] = static_cast<float>(random.Uniform(-1.0, 1.0));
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

FingerFrame::FingerFrame(const FingerLayout& f)
    : centre_x(f.centre_x), centre_y(f.centre_y), cosine(std::cos(f.angle)), sine(std::sin(f.angle)) {}

void FingerFrame::ToFinger(double x, double y, double& u, double& v) const {
  const double dx = x - centre_x, dy = y - centre_y;
  u = cosine * dx - sine * dy;
  v = sine * dx + cosine * dy;
}

// The ridges grow on a grid of half the resolution, where the filters are a quarter of the
// size and cover four times the area, then are interpolated up to the image's pixels.
std::vector<float> GrowRidges(const FingerLayout& finger, const Box& box) {
  Random random(DeriveSeed(finger.seed, 1));
  const OrientationField orientation(finger, random);
  const int cells_x = box.width / kGrowthCell + 2;
  const int cells_y = box.height / kGrowthCell + 2;
  std::vector<int> bins(static_cast<std::size_t>(cells_x) * cells_y);
  for (int y = 0; y < cells_y; ++y)
    for (int x = 0; x < cells_x; ++x)
      bins[static_cast<std::size_t>(y) * cells_x + x] =
          Bin(orientation.At(box.x + (x + 0.5) * kGrowthCell, box.y + (y + 0.5) * kGrowthCell));
  const std::vector<float> cells = Grow(cells_x, cells_y, bins, finger.ridge_period / kGrowthCell, random);

  std::vector<float> ridges(static_cast<std::size_t>(box.width) * box.height);
  for (int y = 0; y < box.height; ++y) {
    const double gy = std::max(0.0, (y + 0.5) / kGrowthCell - 0.5);
    const int iy = std::min(static_cast<int>(gy), cells_y - 2);
    const float fy = static_cast<float>(gy - iy);
    for (int x = 0; x < box.width; ++x) {
      const double gx = std::max(0.0, (x + 0.5) / kGrowthCell - 0.5);
      const int ix = std::min(static_cast<int>(gx), cells_x - 2);
      const float fx = static_cast<float>(gx - ix);
      const float* top = cells.data() + static_cast<std::size_t>(iy) * cells_x + ix;
      const float* bottom = top + cells_x;
      const float upper = top[0] + (top[1] - top[0]) * fx;
      const float lower = bottom[0] + (bottom[1] - bottom[0]) * fx;
      ridges[static_cast<std::size_t>(y) * box.width + x] = upper + (lower - upper) * fy;
    }
  }
  return ridges;
}

}  // namespace simulators::synthetic
