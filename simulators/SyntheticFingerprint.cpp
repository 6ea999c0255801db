#include "simulators/SyntheticFingerprint.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "simulators/SyntheticRandom.h"
#include "simulators/SyntheticRidges.h"

namespace simulators {
namespace {

using synthetic::Box;
using synthetic::DeriveSeed;
using synthetic::FingerFrame;
using synthetic::FingerLayout;
using synthetic::Random;
using synthetic::SmoothNoise;

constexpr double kPi = 3.14159265358979323846;
constexpr double kBackground = 250;  // the bare platen
constexpr double kInkDepth = 225;    // from the platen to the darkest ridge

double Smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

double InRange(double value, double low, double high, double fallback) {
  return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

struct Capture {
  double pressure;
  double noise;
};

// Darkness of the skin's print over the image, 0 bare platen to 1 full ridge contact.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height), ink_(static_cast<std::size_t>(width) * height) {}

  void DrawFinger(const FingerLayout& f, const Capture& capture) {
    const Box box = Bounds(f);
    if (box.width <= 0 || box.height <= 0) return;
    const std::vector<float> ridges = synthetic::GrowRidges(f, box);
    Random random(DeriveSeed(f.seed, 2));
    const SmoothNoise rim(random, box.width, box.height, 40);
    const SmoothNoise contact(random, box.width, box.height, 70);
    const SmoothNoise dryness(random, box.width, box.height, 14);
    const FingerFrame frame(f);
    // Heavier pressure flattens the ridges against the platen: wider ridges, more contact.
    const double threshold = 0.45 - 0.9 * capture.pressure;
    const double dry_level = 1.0 - 0.9 * capture.noise;
    for (int y = 0; y < box.height; ++y) {
      for (int x = 0; x < box.width; ++x) {
        double u, v;
        frame.ToFinger(box.x + x + 0.5, box.y + y + 0.5, u, v);
        double e = (u * u) / (f.half_width * f.half_width) + (v * v) / (f.half_height * f.half_height);
        e *= 1 + 0.08 * rim.At(x, y);
        const double touch = Smoothstep(1.0, 0.82, e);
        if (touch <= 0) continue;
        const double strength = touch * (0.78 + 0.15 * capture.pressure + 0.07 * contact.At(x, y));
        double ridge =
            Smoothstep(threshold - 0.3, threshold + 0.3, ridges[static_cast<std::size_t>(y) * box.width + x]);
        ridge *= 1 - 0.85 * Smoothstep(dry_level, dry_level + 0.12, dryness.At(x, y));
        float& ink = ink_[static_cast<std::size_t>(box.y + y) * width_ + box.x + x];
        ink = std::max(ink, static_cast<float>(ridge * strength));
      }
    }
  }

  // The scanner's optics blur the print slightly before its sensor adds noise.
  GreyImage Render(std::uint64_t seed, double noise) {
    Blur();
    GreyImage image;
    image.width = width_;
    image.height = height_;
    image.pixels.resize(ink_.size());
    Random random(DeriveSeed(seed, 3));
    const double deviation = 1.5 + 12 * noise;
    for (std::size_t i = 0; i < ink_.size(); ++i) {
      const double grey = kBackground - kInkDepth * ink_[i] + deviation * random.Gaussian();
      image.pixels[i] = static_cast<std::uint8_t>(std::lround(std::clamp(grey, 0.0, 255.0)));
    }
    return image;
  }

 private:
  void Blur() {
    std::vector<float> row(static_cast<std::size_t>(std::max(width_, height_)));
    auto pass = [&](float* start, int count, std::size_t step) {
      for (int i = 0; i < count; ++i) row[i] = start[i * step];
      for (int i = 0; i < count; ++i) {
        const float before = row[std::max(i - 1, 0)];
        const float after = row[std::min(i + 1, count - 1)];
        start[i * step] = 0.25f * before + 0.5f * row[i] + 0.25f * after;
      }
    };
    for (int y = 0; y < height_; ++y) pass(ink_.data() + static_cast<std::size_t>(y) * width_, width_, 1);
    for (int x = 0; x < width_; ++x) pass(ink_.data() + x, height_, static_cast<std::size_t>(width_));
  }

  // The rotated contact ellipse's bounding box, inside the image.
  Box Bounds(const FingerLayout& f) const {
    const double c = std::cos(f.angle), s = std::sin(f.angle);
    const double ex = std::hypot(f.half_width * c, f.half_height * s);
    const double ey = std::hypot(f.half_width * s, f.half_height * c);
    const int x0 = std::max(0, static_cast<int>(std::floor(f.centre_x - ex)));
    const int y0 = std::max(0, static_cast<int>(std::floor(f.centre_y - ey)));
    const int x1 = std::min(width_, static_cast<int>(std::ceil(f.centre_x + ex)) + 1);
    const int y1 = std::min(height_, static_cast<int>(std::ceil(f.centre_y + ey)) + 1);
    return Box{x0, y0, x1 - x0, y1 - y0};
  }

  int width_;
  int height_;
  std::vector<float> ink_;
};

bool SideInRange(int side) { return side >= 1 && side <= kMaxSyntheticSide; }

// Patterns in about the shares they have among real fingers; loops lean towards the little
// finger, so they turn with the hand.
FingerPattern DrawPattern(Random& random, bool right_hand) {
  const double p = random.Uniform();
  if (p < 0.05) return FingerPattern::Arch;
  if (p < 0.35) return FingerPattern::Whorl;
  return right_hand ? FingerPattern::RightLoop : FingerPattern::LeftLoop;
}

// Where each finger of a slap lies, as fractions of the image's width and height.
struct SlapFinger {
  double x, y, half_width, half_height, degrees;
};

constexpr std::array<SlapFinger, 4> kRightFour = {{
    {0.19, 0.47, 0.085, 0.25, 8},   // index
    {0.40, 0.40, 0.085, 0.27, 3},   // middle
    {0.61, 0.44, 0.080, 0.26, -3},  // ring
    {0.81, 0.55, 0.070, 0.22, -9},  // little
}};
constexpr std::array<SlapFinger, 2> kThumbs = {{
    {0.32, 0.50, 0.11, 0.33, -14},  // left thumb
    {0.68, 0.50, 0.11, 0.33, 14},   // right thumb
}};

}  // namespace

GreyImage SyntheticFinger(const FingerSpec& spec) {
  if (!SideInRange(spec.width) || !SideInRange(spec.height)) return {};
  const Capture capture{InRange(spec.pressure, 0, 1, 0.5), InRange(spec.noise, 0, 1, 0.2)};
  Random random(DeriveSeed(spec.seed, 0));
  FingerLayout f;
  const double contact = 0.88 + 0.2 * capture.pressure;
  f.centre_x = spec.width * random.Uniform(0.48, 0.52);
  f.centre_y = spec.height * random.Uniform(0.48, 0.53);
  f.half_width = 0.36 * spec.width * contact;
  f.half_height = 0.44 * spec.height * contact;
  f.angle = InRange(spec.rotation, -360, 360, 0) * kPi / 180;
  f.pattern = spec.pattern;
  f.ridge_period = InRange(spec.ridge_period, 4, 30, 9);
  f.seed = DeriveSeed(spec.seed, 1);
  Canvas canvas(spec.width, spec.height);
  canvas.DrawFinger(f, capture);
  return canvas.Render(spec.seed, capture.noise);
}

GreyImage SyntheticSlap(const SlapSpec& spec) {
  if (!SideInRange(spec.width) || !SideInRange(spec.height)) return {};
  const Capture capture{InRange(spec.pressure, 0, 1, 0.5), InRange(spec.noise, 0, 1, 0.2)};
  std::vector<SlapFinger> places;
  const bool right_hand = spec.kind != SlapKind::LeftFour;
  if (spec.kind == SlapKind::TwoThumbs) {
    places.assign(kThumbs.begin(), kThumbs.end());
  } else {
    places.assign(kRightFour.begin(), kRightFour.end());
    if (!right_hand) {
      for (SlapFinger& p : places) {
        p.x = 1 - p.x;
        p.degrees = -p.degrees;
      }
    }
  }
  Canvas canvas(spec.width, spec.height);
  const double contact = 0.9 + 0.2 * capture.pressure;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const SlapFinger& p = places[i];
    Random random(DeriveSeed(spec.seed, 100 + i));
    FingerLayout f;
    f.centre_x = spec.width * (p.x + random.Uniform(-0.01, 0.01));
    f.centre_y = spec.height * (p.y + random.Uniform(-0.02, 0.02));
    f.half_width = spec.width * p.half_width * contact;
    f.half_height = spec.height * p.half_height * contact;
    f.angle = (p.degrees + random.Uniform(-3, 3)) * kPi / 180;
    const bool of_right_hand = spec.kind == SlapKind::TwoThumbs ? i == 1 : right_hand;
    f.pattern = DrawPattern(random, of_right_hand);
    f.ridge_period = random.Uniform(8.5, 10.0);
    f.seed = DeriveSeed(spec.seed, 200 + i);
    canvas.DrawFinger(f, capture);
  }
  return canvas.Render(spec.seed, capture.noise);
}

}  // namespace simulators
