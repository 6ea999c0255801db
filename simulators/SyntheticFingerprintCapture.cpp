#include "simulators/SyntheticFingerprintCapture.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "simulators/SyntheticRandom.h"

namespace simulators::synthetic {
namespace {

constexpr double kPlaten = 250;       // the bare platen
constexpr double kInkDepth = 225;     // from the platen to the darkest ridge
constexpr double kMostStretch = 8;    // pixels of elastic stretch at the rim, at full distortion
constexpr double kClearOfRim = 0.66;  // truth is reported inside this share of the contact ellipse
constexpr int kMostCreases = 10;
constexpr int kLongestSmear = 9;

double Smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// The finger's frame in the image: turned, shifted and elastically stretched. The stretch
// grows from nothing at the centre, where the skin first touches, towards the rim.
class FrameMap {
 public:
  FrameMap(const Placement& p, Random& random)
      : p_(p),
        cosine_(std::cos(p.angle)),
        sine_(std::sin(p.angle)),
        stretch_u_(random, static_cast<int>(6 * p.half_width) + 1, static_cast<int>(6 * p.half_height) + 1,
                   p.half_width),
        stretch_v_(random, static_cast<int>(6 * p.half_width) + 1, static_cast<int>(6 * p.half_height) + 1,
                   p.half_width) {}

  double Ellipse(double u, double v) const {
    v -= p_.contact_v;
    return (u * u) / (p_.half_width * p_.half_width) + (v * v) / (p_.half_height * p_.half_height);
  }

  void ToImage(double u, double v, double& x, double& y) const {
    double su, sv;
    Stretch(u, v, su, sv);
    u += su;
    v += sv;
    x = p_.centre_x + cosine_ * u + sine_ * v;
    y = p_.centre_y - sine_ * u + cosine_ * v;
  }

  void ToFrame(double x, double y, double& u, double& v) const {
    const double dx = x - p_.centre_x, dy = y - p_.centre_y;
    const double u0 = cosine_ * dx - sine_ * dy, v0 = sine_ * dx + cosine_ * dy;
    u = u0;
    v = v0;
    if (p_.distortion <= 0) return;
    for (int i = 0; i < 3; ++i) {
      double su, sv;
      Stretch(u, v, su, sv);
      u = u0 - su;
      v = v0 - sv;
    }
  }

 private:
  void Stretch(double u, double v, double& su, double& sv) const {
    su = sv = 0;
    if (p_.distortion <= 0) return;
    const double amount = p_.distortion * kMostStretch * std::min(Ellipse(u, v), 1.4);
    const double gu = u + 3 * p_.half_width, gv = v + 3 * p_.half_height;
    su = amount * stretch_u_.At(gu, gv);
    sv = amount * stretch_v_.At(gu, gv);
  }

  Placement p_;
  double cosine_, sine_;
  SmoothNoise stretch_u_, stretch_v_;
};

// Two octaves of smooth noise, the finer one turned, so that thresholded blobs come out round
// rather than square.
class BlobNoise {
 public:
  BlobNoise(Random& random, int width, int height, double cell)
      : shift_(height),
        coarse_(random, width, height, cell),
        fine_(random, 2 * (width + height), 2 * (width + height), cell / 2) {}
  double At(double x, double y) const {
    return 0.65 * coarse_.At(x, y) + 0.35 * fine_.At(0.866 * x - 0.5 * y + shift_, 0.5 * x + 0.866 * y);
  }
  // The noise when the image reads it; otherwise `random` only moves on past it (its fine grid
  // of a slap's finger is megabytes).
  static std::optional<BlobNoise> IfRead(bool read, Random& random, int width, int height, double cell) {
    if (read) return BlobNoise(random, width, height, cell);
    SmoothNoise::PassOver(random, width, height, cell);
    SmoothNoise::PassOver(random, 2 * (width + height), 2 * (width + height), cell / 2);
    return std::nullopt;
  }

 private:
  double shift_;  // keeps the turned coordinates positive
  SmoothNoise coarse_, fine_;
};

struct Crease {
  double v0, slope, width;
};

}  // namespace

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), ink_(static_cast<std::size_t>(width) * height) {}

Box Canvas::DrawFinger(const RidgeField& field, const MasterShape& master, const Placement& place, const Skin& skin,
                       FingerTruth* truth, const RidgeField* next, double next_v) {
  Random random(place.seed);
  const FrameMap map(place, random);
  const int noise_width = static_cast<int>(6 * place.half_width) + 1;
  const int noise_height = static_cast<int>(6 * place.half_height) + 1;
  const SmoothNoise rim(random, noise_width, noise_height, 40);
  const SmoothNoise contact(random, noise_width, noise_height, 70);
  const SmoothNoise patches(random, noise_width, noise_height, 45);
  // Breaks and smudges are read only on dry and on wet skin.
  const std::optional<BlobNoise> breaks = BlobNoise::IfRead(skin.dryness > 0, random, noise_width, noise_height, 7);
  const std::optional<BlobNoise> smudges = BlobNoise::IfRead(skin.wetness > 0, random, noise_width, noise_height, 22);
  const double lost_angle = random.Uniform(0, 2 * std::numbers::pi);
  std::vector<Crease> creases(static_cast<std::size_t>(std::lround(kMostCreases * skin.creases)));
  for (Crease& c : creases)
    c = {random.Uniform(-0.7, 0.7) * place.half_height, std::tan(random.Uniform(-0.5, 0.5)), random.Uniform(1.5, 3.5)};

  // Share of the contact lost on one side: beyond `lost_from` along the lost direction.
  const double lost_u = std::cos(lost_angle), lost_v = std::sin(lost_angle);
  const double lost_reach = std::hypot(place.half_width * lost_u, place.half_height * lost_v);
  const double lost_from = 1 - 2 * place.partial;
  auto rim_at = [&](double u, double v) {
    return map.Ellipse(u, v) * (1 + 0.08 * rim.At(u + 3 * place.half_width, v + 3 * place.half_height));
  };
  auto lost_at = [&](double u, double v) { return (u * lost_u + v * lost_v) / lost_reach; };

  // Heavier pressure flattens the ridges against the platen: wider ridges, more contact; dry
  // skin prints thin ridges, wet skin fills the valleys.
  const double threshold = 0.45 - 0.9 * skin.pressure + 0.5 * skin.dryness - 0.6 * skin.wetness;
  const double break_level = 1.1 - 1.8 * skin.dryness * std::sqrt(skin.dryness);
  const double smudge_level = 1 - 1.6 * skin.wetness;

  // The rotated contact ellipse's bounding box with room for the stretch, inside the image.
  const double c = std::cos(place.angle), s = std::sin(place.angle);
  const double ex = std::hypot(place.half_width * c, place.half_height * s) + kMostStretch + 2;
  const double ey = std::hypot(place.half_width * s, place.half_height * c) + kMostStretch + 2;
  const double ellipse_x = place.centre_x + s * place.contact_v, ellipse_y = place.centre_y + c * place.contact_v;
  const int x0 = std::max(0, static_cast<int>(std::floor(ellipse_x - ex)));
  const int y0 = std::max(0, static_cast<int>(std::floor(ellipse_y - ey)));
  const int x1 = std::min(width_, static_cast<int>(std::ceil(ellipse_x + ex)) + 1);
  const int y1 = std::min(height_, static_cast<int>(std::ceil(ellipse_y + ey)) + 1);
  const double ridge_edge = skin.sharp ? 0.06 : 0.3;
  int touched_x0 = width_, touched_y0 = height_, touched_x1 = -1, touched_y1 = -1;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      double u, v;
      map.ToFrame(x + 0.5, y + 0.5, u, v);
      double touch = Smoothstep(1.0, 0.82, rim_at(u, v));
      if (place.partial > 0) touch *= Smoothstep(lost_from + 0.04, lost_from - 0.04, lost_at(u, v));
      // The joint's crease lifts the skin off the platen right across the finger.
      if (place.joint_width > 0)
        touch *= Smoothstep(0.3 * place.joint_width, place.joint_width, std::abs(v - place.joint_v));
      if (touch <= 0) continue;
      if (touch > 0.3) {
        touched_x0 = std::min(touched_x0, x);
        touched_y0 = std::min(touched_y0, y);
        touched_x1 = std::max(touched_x1, x);
        touched_y1 = std::max(touched_y1, y);
      }
      const double gu = u + 3 * place.half_width, gv = v + 3 * place.half_height;
      const double strength = touch * (0.78 + 0.15 * skin.pressure + 0.07 * contact.At(gu, gv));
      const double flow = next != nullptr && v > place.joint_v ? next->At(u, v - next_v) : field.At(u, v);
      double ridge = Smoothstep(threshold - ridge_edge, threshold + ridge_edge, flow);
      if (skin.dryness > 0) {
        const double level = break_level + 0.35 * patches.At(gu, gv);
        ridge *= 1 - Smoothstep(level, level + 0.2, breaks->At(gu, gv));
      }
      if (skin.wetness > 0) {
        const double level = smudge_level + 0.3 * patches.At(gu, gv);
        ridge = std::max(ridge, 0.95 * Smoothstep(level, level + 0.25, smudges->At(gu, gv)));
      }
      for (const Crease& k : creases) {
        const double d = (v - k.v0 - k.slope * u) / std::sqrt(1 + k.slope * k.slope);
        ridge *= 1 - 0.95 * std::exp(-(d * d) / (k.width * k.width));
      }
      float& ink = ink_[static_cast<std::size_t>(y) * width_ + x];
      ink = std::max(ink, static_cast<float>(ridge * strength));
    }
  }

  if (truth) {
    auto visible = [&](double u, double v, double& x, double& y, double rim_limit, double lost_margin) {
      if (rim_at(u, v) >= rim_limit) return false;
      // The master's print ends at the joint's crease.
      if (place.joint_width > 0 && v > place.joint_v - place.joint_width) return false;
      if (place.partial > 0 && lost_at(u, v) >= lost_from - lost_margin) return false;
      map.ToImage(u, v, x, y);
      return x >= 0 && y >= 0 && x < width_ && y < height_;
    };
    const double turn = place.angle * 180 / std::numbers::pi;
    for (const FrameMinutia& m : FindMinutiae(field, master.ridge_period)) {
      TrueMinutia t;
      const bool clear = visible(m.u, m.v, t.x, t.y, kClearOfRim, 0.05);
      if (!clear && !visible(m.u, m.v, t.x, t.y, 1.0, -0.04)) continue;
      t.direction = std::fmod(m.direction + turn + 720, 360);
      t.kind = m.bifurcation ? MinutiaKind::Bifurcation : MinutiaKind::Ending;
      (clear ? truth->minutiae : truth->near_rim).push_back(t);
    }
    for (const Point& p : field.cores()) {
      TruePoint t;
      if (visible(p.u, p.v, t.x, t.y, kClearOfRim, 0.05)) truth->cores.push_back(t);
    }
    for (const Point& p : field.deltas()) {
      TruePoint t;
      if (visible(p.u, p.v, t.x, t.y, kClearOfRim, 0.05)) truth->deltas.push_back(t);
    }
  }
  if (touched_x1 < 0) return Box{};
  return Box{touched_x0, touched_y0, touched_x1 - touched_x0 + 1, touched_y1 - touched_y0 + 1};
}

// A moving finger smears the print along its path; the scanner's optics blur it slightly
// before its sensor adds noise.
GreyImage Canvas::Render(std::uint64_t seed, const Sensor& sensor) {
  Random random(seed);
  const int smear = static_cast<int>(std::lround(kLongestSmear * sensor.motion_blur));
  const double smear_angle = random.Uniform(0, std::numbers::pi);
  if (smear > 0) {
    const std::vector<float> source = ink_;
    const double dx = std::cos(smear_angle), dy = std::sin(smear_angle);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        float sum = 0;
        for (int t = 0; t <= smear; ++t) {
          const int sx = std::clamp(static_cast<int>(std::lround(x + (t - smear / 2.0) * dx)), 0, width_ - 1);
          const int sy = std::clamp(static_cast<int>(std::lround(y + (t - smear / 2.0) * dy)), 0, height_ - 1);
          sum += source[static_cast<std::size_t>(sy) * width_ + sx];
        }
        ink_[static_cast<std::size_t>(y) * width_ + x] = sum / static_cast<float>(smear + 1);
      }
    }
  }
  // Most of a noisy sensor's noise is grain that the optics blur with the print; a little is
  // white noise of the read-out.
  const double grain = 0.3 * sensor.noise * std::sqrt(sensor.noise);
  if (grain > 0) {
    Random grain_random(DeriveSeed(seed, 1));
    for (float& ink : ink_) ink += static_cast<float>(grain * grain_random.Gaussian());
  }
  std::vector<float> row(static_cast<std::size_t>(std::max(width_, height_)));
  auto pass = [&](float* start, int count, std::size_t step) {
    for (int i = 0; i < count; ++i) row[i] = start[i * step];
    for (int i = 0; i < count; ++i) {
      const float before = row[std::max(i - 1, 0)];
      const float after = row[std::min(i + 1, count - 1)];
      start[i * step] = 0.25f * before + 0.5f * row[i] + 0.25f * after;
    }
  };
  if (!sensor.sharp) {
    for (int y = 0; y < height_; ++y) pass(ink_.data() + static_cast<std::size_t>(y) * width_, width_, 1);
    for (int x = 0; x < width_; ++x) pass(ink_.data() + x, height_, static_cast<std::size_t>(width_));
  }

  // An uneven platen: shading over the whole glass and the faint marks of earlier fingers.
  const SmoothNoise shading(random, width_, height_, 150);
  const std::optional<BlobNoise> marks = BlobNoise::IfRead(sensor.background > 0, random, width_, height_, 16);
  GreyImage image(width_, height_);
  const double depth = kInkDepth * (1 - 0.85 * sensor.low_contrast);
  const double deviation = 1.5 + 5 * sensor.noise;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      double platen = kPlaten;
      if (sensor.background > 0)
        platen -=
            sensor.background * (30 * (0.5 + 0.5 * shading.At(x, y)) + 20 * Smoothstep(0.1, 0.6, marks->At(x, y)));
      const double grey =
          platen - depth * ink_[static_cast<std::size_t>(y) * width_ + x] + deviation * random.Gaussian();
      image.At(x, y) = static_cast<std::uint8_t>(std::lround(std::clamp(grey, 0.0, 255.0)));
    }
  }
  return image;
}

}  // namespace simulators::synthetic
