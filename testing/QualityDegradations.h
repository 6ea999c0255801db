// The degradations a finger's capture goes through in the quality tests and benchmark, each in
// steps from none to the generator's full amount, applied to a second impression of a master
// (turned, shifted and stretched a little against the enrolled one).
#pragma once

#include <cstdint>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

namespace testing_support {

struct Degradation {
  const char* name;
  double simulators::FingerSpec::*amount;
  std::vector<double> amounts;  // from none to the most (for pressure: from a middle touch to the lightest)
};

inline const std::vector<Degradation>& Degradations() {
  using simulators::FingerSpec;
  static const std::vector<Degradation> all = {
      {"noise", &FingerSpec::noise, {0.2, 0.4, 0.6, 0.8, 1.0}},
      {"dryness", &FingerSpec::dryness, {0, 0.25, 0.5, 0.75, 1.0}},
      {"wetness", &FingerSpec::wetness, {0, 0.25, 0.5, 0.75, 1.0}},
      {"low_contrast", &FingerSpec::low_contrast, {0, 0.25, 0.5, 0.75, 1.0}},
      {"motion_blur", &FingerSpec::motion_blur, {0, 0.25, 0.5, 0.75, 1.0}},
      {"partial", &FingerSpec::partial, {0, 0.2, 0.4, 0.6, 0.8}},
      {"light_touch", &FingerSpec::pressure, {0.5, 0.35, 0.2, 0.1, 0}},
      {"creases", &FingerSpec::creases, {0, 0.25, 0.5, 0.75, 1.0}},
      {"background", &FingerSpec::background, {0, 0.5, 1.0}},
  };
  return all;
}

// Placements that make matching hard without touching the print's quality: large turns, shifts
// that push part of the finger off the image, strong stretch. The benchmark matches them too, so
// that the genuine scores the classes are set by are not all at the matcher's ceiling.
inline const std::vector<Degradation>& HardPlacements() {
  using simulators::FingerSpec;
  static const std::vector<Degradation> all = {
      {"rotation", &FingerSpec::rotation, {8, 20, 35, 50}},
      {"shift", &FingerSpec::shift_x, {6, 60, 120, 180}},
      {"distortion", &FingerSpec::distortion, {0.2, 0.5, 0.8, 1.0}},
  };
  return all;
}

// The enrolled impression of master `m`: every pattern, ridge periods of 8 to 10 pixels.
inline simulators::FingerSpec QualityMaster(int m) {
  simulators::FingerSpec spec;
  spec.seed = 7100 + static_cast<std::uint64_t>(m);
  spec.pattern = static_cast<simulators::FingerPattern>(m % 5);
  spec.ridge_period = 8 + (m % 3);
  return spec;
}

inline simulators::FingerSpec Degraded(const simulators::FingerSpec& enrolled, const Degradation& d, std::size_t step) {
  simulators::FingerSpec spec = enrolled;
  spec.impression = 1;
  spec.rotation = 8;
  spec.shift_x = 6;
  spec.shift_y = -5;
  spec.distortion = 0.2;
  spec.*d.amount = d.amounts[step];
  return spec;
}

}  // namespace testing_support
