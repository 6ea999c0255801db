#include "simulators/SyntheticFingerprint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <mutex>
#include <numbers>
#include <optional>
#include <tuple>
#include <utility>

#include "simulators/SyntheticFingerprintCapture.h"
#include "simulators/SyntheticRandom.h"
#include "simulators/SyntheticRidges.h"

namespace simulators {
namespace {

using synthetic::Canvas;
using synthetic::DeriveSeed;
using synthetic::MasterShape;
using synthetic::Placement;
using synthetic::Random;
using synthetic::RidgeField;
using synthetic::Sensor;
using synthetic::Skin;

double InRange(double value, double low, double high, double fallback) {
  return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

double Amount(double value) { return InRange(value, 0, 1, 0); }

bool SideInRange(int side) { return side >= 1 && side <= kMaxSyntheticSide; }

std::uint64_t MasterId(std::uint64_t seed, FingerPattern pattern, double period) {
  return DeriveSeed(DeriveSeed(seed, static_cast<std::uint64_t>(pattern)), static_cast<std::uint64_t>(period * 1000));
}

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
  int position;  // of the right hand; a left hand's is 5 more
};

constexpr std::array<SlapFinger, 4> kRightFour = {{
    {0.19, 0.47, 0.085, 0.25, 8, 2},   // index
    {0.40, 0.40, 0.085, 0.27, 3, 3},   // middle
    {0.61, 0.44, 0.080, 0.26, -3, 4},  // ring
    {0.81, 0.55, 0.070, 0.22, -9, 5},  // little
}};
constexpr std::array<SlapFinger, 2> kThumbs = {{
    {0.32, 0.50, 0.11, 0.33, -14, 6},  // left thumb
    {0.68, 0.50, 0.11, 0.33, 14, 1},   // right thumb
}};

Sensor SensorOf(const FingerSpec& spec) {
  Sensor sensor;
  sensor.noise = InRange(spec.noise, 0, 1, 0.2);
  sensor.low_contrast = Amount(spec.low_contrast);
  sensor.motion_blur = Amount(spec.motion_blur);
  sensor.background = Amount(spec.background);
  sensor.sharp = spec.sharp_ridges;
  return sensor;
}

// Pressed together in pairs: each pair moves towards its middle until the prints overlap a
// little. The thumbs lean towards each other, so their tips meet first.
void PressInPairs(std::vector<SlapFinger>& places, bool thumbs) {
  constexpr double kOverlap = 0.004;  // of the slap's width
  for (std::size_t i = 0; i + 1 < places.size(); i += 2) {
    SlapFinger& left = places[i].x < places[i + 1].x ? places[i] : places[i + 1];
    SlapFinger& right = &left == &places[i] ? places[i + 1] : places[i];
    const double gap = right.x - left.x - left.half_width - right.half_width;
    const double shift = thumbs ? 0.8 * gap / 2 : gap / 2 + kOverlap;
    left.x += shift;
    right.x -= shift;
  }
}

// The first joint's distance from the tip in finger widths, and the whole length shown below
// the joint as a multiple of that distance.
constexpr double kJointWidths = 1.25, kThumbJointWidths = 1.3;
constexpr double kShownLength = 1.7, kThumbShownLength = 2.0;
constexpr double kCreaseWidth = 10;

// Every finger of a person is its own master: the key of its seed by finger position (the right
// hand's four 0..3, then the left hand's four, the left thumb and the right thumb).
std::uint64_t MasterKey(int position) { return 200 + static_cast<std::uint64_t>((position + 8) % 10); }

// A finger's print, and its truth when `with_truth` (finding the master's minutiae takes a good
// share of the drawing).
SyntheticPrint DrawnFinger(const FingerSpec& spec, bool with_truth) {
  SyntheticPrint print;
  if (!SideInRange(spec.width) || !SideInRange(spec.height)) return print;
  const Sensor sensor = SensorOf(spec);
  Skin skin;
  skin.pressure = InRange(spec.pressure, 0, 1, 0.5);
  // A noisy capture is a dry one too, a little.
  skin.dryness = std::max(Amount(spec.dryness), 0.5 * (sensor.noise - 0.5));
  skin.wetness = Amount(spec.wetness);
  skin.creases = Amount(spec.creases);
  skin.sharp = spec.sharp_ridges;

  MasterShape master;
  master.pattern = spec.pattern;
  master.ridge_period = InRange(spec.ridge_period, 4, 30, 9);
  master.half_width = 0.36 * spec.width * 0.98;
  master.half_height = 0.44 * spec.height * 0.98;
  master.seed = DeriveSeed(spec.seed, 1);
  const RidgeField field(master);

  const std::uint64_t capture_seed = DeriveSeed(DeriveSeed(spec.seed, 0), spec.impression);
  Random random(capture_seed);
  Placement place;
  const double contact = (0.88 + 0.2 * skin.pressure) / 0.98;
  place.centre_x = spec.width * random.Uniform(0.48, 0.52) + InRange(spec.shift_x, -spec.width, spec.width, 0);
  place.centre_y = spec.height * random.Uniform(0.48, 0.53) + InRange(spec.shift_y, -spec.height, spec.height, 0);
  place.half_width = master.half_width * contact;
  place.half_height = master.half_height * contact;
  place.angle = InRange(spec.rotation, -360, 360, 0) * std::numbers::pi / 180;
  place.distortion = Amount(spec.distortion);
  place.partial = Amount(spec.partial);
  place.seed = DeriveSeed(capture_seed, 2);

  Canvas canvas(spec.width, spec.height);
  canvas.DrawFinger(field, master, place, skin, with_truth ? &print.truth : nullptr);
  print.truth.master = MasterId(spec.seed, master.pattern, master.ridge_period);
  print.image = canvas.Render(DeriveSeed(capture_seed, 3), sensor);
  return print;
}

// A slap, and its fingers' prints' truth when `with_truth`.
SyntheticSlapPrint DrawnSlap(const SlapSpec& spec, bool with_truth) {
  SyntheticSlapPrint slap;
  if (!SideInRange(spec.width) || !SideInRange(spec.height)) return slap;
  Sensor sensor;
  sensor.noise = InRange(spec.noise, 0, 1, 0.2);
  sensor.low_contrast = Amount(spec.low_contrast);
  sensor.sharp = spec.sharp_ridges;
  Skin skin;
  skin.pressure = InRange(spec.pressure, 0, 1, 0.5);
  skin.dryness = 0.5 * std::max(0.0, sensor.noise - 0.5);
  skin.sharp = spec.sharp_ridges;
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
        p.position += 5;
      }
    }
  }
  const bool thumbs = spec.kind == SlapKind::TwoThumbs;
  if (spec.touching) PressInPairs(places, thumbs);
  const double hand = InRange(spec.rotation, -360, 360, 0) * std::numbers::pi / 180;
  Canvas canvas(spec.width, spec.height);
  const double contact = (0.9 + 0.2 * skin.pressure) / 1.0;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const SlapFinger& p = places[i];
    Random random(DeriveSeed(spec.seed, 100 + i));
    MasterShape master;
    master.half_width = spec.width * p.half_width;
    master.half_height = spec.height * p.half_height;
    const bool of_right_hand = spec.kind == SlapKind::TwoThumbs ? i == 1 : right_hand;
    // The placement is drawn before the finger so that a slap's layout does not depend on it.
    const double x = spec.width * (p.x + random.Uniform(-0.01, 0.01)) - spec.width / 2.0;
    const double y = spec.height * (p.y + random.Uniform(-0.02, 0.02)) - spec.height / 2.0;
    const double degrees = p.degrees + random.Uniform(-3, 3);
    master.pattern = DrawPattern(random, of_right_hand);
    master.ridge_period = random.Uniform(8.5, 10.0);
    const std::uint64_t finger_seed = DeriveSeed(spec.seed, MasterKey(p.position));
    master.seed = DeriveSeed(finger_seed, 1);
    if (static_cast<int>(i) == spec.missing_finger) continue;
    Placement place;
    // The hand turns about the image's centre, counter-clockwise on the screen.
    place.centre_x = spec.width / 2.0 + std::cos(hand) * x + std::sin(hand) * y;
    place.centre_y = spec.height / 2.0 - std::sin(hand) * x + std::cos(hand) * y;
    place.half_width = master.half_width * contact;
    place.half_height = master.half_height * contact;
    place.angle = degrees * std::numbers::pi / 180 + hand;
    place.seed = DeriveSeed(finger_seed, 2);
    const double axis_x = std::sin(place.angle), axis_y = std::cos(place.angle);
    double tip_v = -place.half_height, joint_v = place.half_height;
    // Past its joint, the next phalanx with ridges of its own, and where its frame lies.
    std::optional<RidgeField> next;
    double next_v = 0;
    if (spec.below_joint) {
      // The tip stays where it is. The master is the first phalanx, from the tip to the joint's
      // crease at its lower end, its pattern in the middle of it; the contact reaches on below.
      const double phalanx = (thumbs ? kThumbJointWidths : kJointWidths) * place.half_width;
      place.centre_x += axis_x * (tip_v + phalanx);
      place.centre_y += axis_y * (tip_v + phalanx);
      tip_v = -phalanx;
      joint_v = phalanx;
      master.half_height = phalanx / contact;
      place.half_height = (thumbs ? kThumbShownLength : kShownLength) * phalanx;
      place.contact_v = tip_v + place.half_height;
      place.joint_v = joint_v;
      place.joint_width = kCreaseWidth;
      MasterShape below = master;
      below.pattern = FingerPattern::Arch;  // ridges across the phalanx
      below.half_height = (place.half_height - phalanx) / contact;
      below.seed = DeriveSeed(finger_seed, 3);
      next.emplace(below);
      next_v = joint_v + place.half_height - phalanx;
    }
    const RidgeField field(master);
    SlapFingerTruth finger;
    finger.position = p.position;
    finger.angle = place.angle * 180 / std::numbers::pi;
    finger.tip_x = place.centre_x + axis_x * tip_v;
    finger.tip_y = place.centre_y + axis_y * tip_v;
    finger.joint_x = place.centre_x + axis_x * joint_v;
    finger.joint_y = place.centre_y + axis_y * joint_v;
    const synthetic::Box box = canvas.DrawFinger(field, master, place, skin, with_truth ? &finger.print : nullptr,
                                                 next ? &*next : nullptr, next_v);
    finger.box_x = box.x;
    finger.box_y = box.y;
    finger.box_width = box.width;
    finger.box_height = box.height;
    finger.print.master = MasterId(finger_seed, master.pattern, master.ridge_period);
    slap.fingers.push_back(std::move(finger));
  }
  std::sort(slap.fingers.begin(), slap.fingers.end(),
            [](const SlapFingerTruth& a, const SlapFingerTruth& b) { return a.box_x < b.box_x; });
  slap.image = canvas.Render(DeriveSeed(spec.seed, 3), sensor);
  return slap;
}

}  // namespace

SyntheticPrint SyntheticFingerWithTruth(const FingerSpec& spec) { return DrawnFinger(spec, true); }

GreyImage SyntheticFinger(const FingerSpec& spec) { return DrawnFinger(spec, false).image; }

SyntheticSlapPrint SyntheticSlapWithTruth(const SlapSpec& spec) { return DrawnSlap(spec, true); }

GreyImage SyntheticSlap(const SlapSpec& spec) { return DrawnSlap(spec, false).image; }

SyntheticSlapPrint KeptSyntheticSlap(const SlapSpec& spec) {
  constexpr std::size_t kKeptSlaps = 8;
  const auto fields = [](const SlapSpec& s) {
    return std::tuple(s.kind, s.width, s.height, s.seed, s.pressure, s.noise, s.rotation, s.low_contrast,
                      s.missing_finger, s.touching, s.below_joint, s.sharp_ridges);
  };
  static std::mutex keptLock;
  static std::deque<std::pair<SlapSpec, SyntheticSlapPrint>> kept;
  {
    std::lock_guard guard(keptLock);
    for (const auto& [drawn, slap] : kept)
      if (fields(drawn) == fields(spec)) return slap;
  }
  SyntheticSlapPrint slap = SyntheticSlapWithTruth(spec);
  std::lock_guard guard(keptLock);
  kept.emplace_back(spec, slap);
  if (kept.size() > kKeptSlaps) kept.pop_front();
  return slap;
}

std::vector<FingerSpec> HardImpressions(const FingerSpec& master, int count) {
  std::vector<FingerSpec> impressions;
  Random random(DeriveSeed(DeriveSeed(master.seed, 7), static_cast<std::uint64_t>(master.pattern)));
  for (int i = 0; i < count; ++i) {
    FingerSpec spec = master;
    spec.impression = DeriveSeed(master.impression, 1000 + static_cast<std::uint64_t>(i));
    const double side = random.Uniform() < 0.5 ? -1 : 1;
    spec.rotation = side * random.Uniform(20, 45);
    const double reach = random.Uniform(40, 90), heading = random.Uniform(0, 2 * std::numbers::pi);
    spec.shift_x = reach * std::cos(heading);
    spec.shift_y = reach * std::sin(heading);
    spec.partial = random.Uniform(0.2, 0.45);
    spec.distortion = random.Uniform(0.5, 1.0);
    const double heavy = random.Uniform(0.6, 0.9);
    switch (i % 5) {
      case 0:
        spec.dryness = heavy;
        break;
      case 1:
        spec.wetness = heavy;
        break;
      case 2:
        spec.motion_blur = heavy;
        break;
      case 3:
        spec.low_contrast = heavy;
        break;
      default:
        spec.noise = heavy;
        break;
    }
    impressions.push_back(spec);
  }
  return impressions;
}

bool ReadFingerWords(std::istream& words, FingerSpec& finger) {
  int pattern = static_cast<int>(finger.pattern);
  if (!(words >> finger.seed)) return false;
  if (words >> finger.impression && words >> pattern >> finger.ridge_period)
    finger.pattern = static_cast<FingerPattern>(pattern);
  return pattern >= 0 && pattern <= static_cast<int>(FingerPattern::TentedArch);
}

}  // namespace simulators
