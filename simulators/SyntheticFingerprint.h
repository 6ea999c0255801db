// Synthetic fingerprint images for tests and benchmarks: single fingers and slaps, 8-bit grey
// at 500 ppi, the same pixels for the same FingerSpec or SlapSpec on every run.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"

namespace simulators {

using imaging::GreyImage;

enum class FingerPattern { Arch, LeftLoop, RightLoop, Whorl };

inline constexpr int kMaxSyntheticSide = 4096;

struct FingerSpec {
  int width = 500;  // the sensors deliver 416, 500 or 512 square
  int height = 500;
  std::uint64_t seed = 1;
  FingerPattern pattern = FingerPattern::LeftLoop;
  double ridge_period = 9.0;  // pixels from one ridge to the next (about 0.46 mm)
  double pressure = 0.5;      // 0 light touch: thin ridges, small contact; 1 heavy
  double noise = 0.2;         // 0 clean skin and sensor; 1 dry, broken ridges and a noisy sensor
  double rotation = 0.0;      // degrees, counter-clockwise
};

// One finger centred in the image inside an elliptical contact area. An image with no pixels
// when a side lies outside 1..kMaxSyntheticSide; other values are brought into range.
GreyImage SyntheticFinger(const FingerSpec& spec);

enum class SlapKind { RightFour, LeftFour, TwoThumbs };

struct SlapSpec {
  SlapKind kind = SlapKind::RightFour;
  int width = 1600;
  int height = 1000;
  std::uint64_t seed = 1;
  double pressure = 0.5;
  double noise = 0.2;
};

// Four fingers side by side (the index finger on the left in a right-hand slap, on the right in
// a left-hand slap) or the two thumbs, each finger with its own pattern drawn from the seed.
GreyImage SyntheticSlap(const SlapSpec& spec);

}  // namespace simulators
