#pragma once
// The optics of the simulated type-50 scanner. Its camera sees the 500 x 500 platen through a
// prism at a slant, which gives the raw frame a distortion of its own:
//   - the platen is magnified more across than down (the slant foreshortens its height);
//   - the magnification across falls row by row down the platen (a keystone: rows farther from
//     the lens come out narrower);
//   - the platen's columns lean a little (the prism sits a little off the lens's axis).
// A point (u, v) of the platen (its pixels, 500 per inch) reaches the frame at
//   x = centreX + across x (1 + keystone x (v - 250)) x (u - 250) + lean x (v - 250)
//   y = centreY + down x (v - 250)
// Its figures (SlapScannerOptics.cpp) are those of the optics that the SDK's type-50 calibration
// grid describes, so that the SDK's correction gives the platen's picture back.

#include <cstdint>

#include "imaging/GreyImage.h"

namespace simulators {

class SlapScannerOptics {
 public:
  static constexpr int kPlatenSide = 500;

  // The optics seen by a camera of that frame size.
  SlapScannerOptics(int frameWidth, int frameHeight) : frameWidth_(frameWidth), frameHeight_(frameHeight) {}

  // The size of the platen's picture: the SDK's corrected image.
  int platenWidth() const { return kPlatenSide; }
  int platenHeight() const { return kPlatenSide; }
  // The raw frame of `platen` (a picture of the platen's size); the frame's pixels that see no
  // part of the platen are `outside`.
  imaging::GreyImage frameOf(const imaging::GreyImage& platen, uint8_t outside) const;

 private:
  int frameWidth_, frameHeight_;
};

}  // namespace simulators
