// The impressions of synthetic master fingers that the extraction's benchmark and tests draw:
// with each impression of a master more turned, shifted, stretched, pressed and noisy.
#pragma once

#include <cstdint>

#include "simulators/SyntheticFingerprint.h"

namespace testing_support {

inline simulators::FingerSpec VariedImpression(int master, int impression) {
  simulators::FingerSpec spec;
  spec.seed = 1000 + static_cast<std::uint64_t>(master);
  spec.pattern = static_cast<simulators::FingerPattern>(master % 4);
  spec.impression = static_cast<std::uint64_t>(impression);
  spec.rotation = impression * 7 - 10;
  spec.shift_x = impression * 6 - 9;
  spec.shift_y = 8 - impression * 5;
  spec.distortion = 0.25 * impression;
  spec.pressure = 0.3 + 0.1 * impression;
  spec.noise = 0.1 + 0.2 * impression;
  return spec;
}

}  // namespace testing_support
