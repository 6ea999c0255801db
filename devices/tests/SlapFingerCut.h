// The true box of one finger cut out of a synthetic slap: the finger as a single image.
#pragma once

#include <algorithm>
#include <cstddef>

#include "simulators/SyntheticFingerprint.h"

namespace devices::sequence_tests {

inline simulators::GreyImage CutFinger(const simulators::SyntheticSlapPrint& slap,
                                       const simulators::SlapFingerTruth& finger) {
  simulators::GreyImage cut;
  cut.width = finger.box_width;
  cut.height = finger.box_height;
  cut.pixels.resize(static_cast<std::size_t>(cut.width) * cut.height);
  for (int y = 0; y < cut.height; ++y) {
    const auto row = slap.image.pixels.begin() + static_cast<std::ptrdiff_t>(finger.box_y + y) * slap.image.width;
    std::copy_n(row + finger.box_x, cut.width, cut.pixels.begin() + static_cast<std::ptrdiff_t>(y) * cut.width);
  }
  return cut;
}

}  // namespace devices::sequence_tests
