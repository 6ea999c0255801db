#include "simulators/SlapScannerOptics.h"

#include <algorithm>
#include <cmath>

namespace simulators {

namespace {

// The optics' figures, measured by least squares on the SDK's type-50 correction tables (window
// 912 x 540) over their rows below the 40 at the top: those the grid's first control rows
// stretch by up to 6 pixels against any optics of this kind. Below them the tables and these
// optics agree within 0.7 platen pixels.
constexpr double kCentreX = 453.67, kCentreY = 275.03;
constexpr double kAcross = 1.766, kDown = 1.0665;
constexpr double kKeystone = -1.2693e-4, kLean = -0.0600;
constexpr double kMiddle = SlapScannerOptics::kPlatenSide / 2.0;

}  // namespace

imaging::GreyImage SlapScannerOptics::frameOf(const imaging::GreyImage& platen, uint8_t outside) const {
  imaging::GreyImage frame(frameWidth_, frameHeight_, outside);
  if (platen.width != kPlatenSide || platen.height != kPlatenSide) return frame;
  for (int y = 0; y < frameHeight_; ++y) {
    // The platen row that this frame row sees, then along it the platen point of each pixel.
    const double row = (y - kCentreY) / kDown;
    const double v = kMiddle + row;
    if (v < 0 || v > kPlatenSide - 1) continue;
    const double across = kAcross * (1 + kKeystone * row), start = kCentreX + kLean * row;
    const int r = std::min(static_cast<int>(v), kPlatenSide - 2);
    const double fv = v - r;
    for (int x = 0; x < frameWidth_; ++x) {
      const double u = kMiddle + (x - start) / across;
      if (u < 0 || u > kPlatenSide - 1) continue;
      // Bilinear between the four platen pixels around the point.
      const int c = std::min(static_cast<int>(u), kPlatenSide - 2);
      const double fu = u - c;
      const double top = platen.At(c, r) + fu * (platen.At(c + 1, r) - platen.At(c, r));
      const double bottom = platen.At(c, r + 1) + fu * (platen.At(c + 1, r + 1) - platen.At(c, r + 1));
      frame.At(x, y) = static_cast<uint8_t>(std::lround(top + fv * (bottom - top)));
    }
  }
  return frame;
}

}  // namespace simulators
