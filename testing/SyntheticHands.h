// Synthetic hands for the tests and benchmarks of match decisions: the five fingers of one person
// are five masters that share the hand's ridge spacing, and every pattern class appears. Hands of
// even number carry one pattern on all five fingers (the hardest case for telling the fingers of
// one hand apart), hands of odd number one finger of each class.
//
// Impression 0 is the enrolled capture; impression 1 is a later one, turned, shifted, stretched
// and with one moderate degradation that changes from finger to finger.
#pragma once

#include <array>
#include <cstdint>

#include "simulators/SyntheticFingerprint.h"

namespace testing_support {

inline constexpr int kHandFingers = 5;
inline constexpr int kHandSide = 416;  // the single-finger sensor's image, as the operators' fingers

inline constexpr std::array<simulators::FingerPattern, 5> kHandPatterns = {
    simulators::FingerPattern::Arch, simulators::FingerPattern::TentedArch, simulators::FingerPattern::LeftLoop,
    simulators::FingerPattern::RightLoop, simulators::FingerPattern::Whorl};

inline simulators::FingerPattern HandPattern(int hand, int finger) {
  const int step = hand / 2 + (hand % 2 == 0 ? 0 : finger);
  return kHandPatterns[static_cast<std::size_t>(step % 5)];
}

inline simulators::FingerSpec HandFinger(int hand, int finger, int impression) {
  simulators::FingerSpec spec;
  spec.width = spec.height = kHandSide;
  spec.seed = 7000 + static_cast<std::uint64_t>(hand) * 10 + static_cast<std::uint64_t>(finger);
  spec.pattern = HandPattern(hand, finger);
  spec.ridge_period = 8.0 + 0.25 * (hand % 7);
  spec.impression = static_cast<std::uint64_t>(impression);
  if (impression == 0) return spec;
  const int k = (hand + finger) % 6;
  spec.rotation = (k % 2 ? 1 : -1) * (8.0 + 2 * k);
  spec.shift_x = (k % 2 ? -1 : 1) * (10.0 + 3 * k);
  spec.shift_y = (k % 2 ? 1 : -1) * (6.0 + 2 * k);
  spec.distortion = 0.3 + 0.04 * k;
  spec.pressure = 0.4 + 0.04 * k;
  spec.noise = 0.3;
  switch (k) {
    case 1:
      spec.dryness = 0.4;
      break;
    case 2:
      spec.wetness = 0.3;
      break;
    case 3:
      spec.partial = 0.3;
      break;
    case 4:
      spec.motion_blur = 0.4;
      break;
    case 5:
      spec.low_contrast = 0.7;
      break;
    default:
      break;
  }
  return spec;
}

}  // namespace testing_support
