#include "simulators/SyntheticFakeFinger.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace simulators {

namespace {

constexpr double kPlatenGrey = 250;  // the bare platen of the synthetic captures
constexpr double kCentreDepth = 0.3;
constexpr double kFadeReach = 0.3;  // of the shorter image side

}  // namespace

GreyImage SyntheticFakeFinger(const FingerSpec& spec) {
  GreyImage image = SyntheticFinger(spec);
  const double centreX = image.width / 2.0 + spec.shift_x, centreY = image.height / 2.0 + spec.shift_y;
  const double reach = kFadeReach * std::min(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t& p = image.At(x, y);
      if (p >= kPlatenGrey) continue;
      const double off = std::max(std::abs(x - centreX), std::abs(y - centreY));
      const double depth = std::min(1.0, kCentreDepth + (1 - kCentreDepth) * off / reach);
      p = static_cast<std::uint8_t>(std::lround(kPlatenGrey - (kPlatenGrey - p) * depth));
    }
  }
  return image;
}

}  // namespace simulators
