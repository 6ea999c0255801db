#pragma once
// The optics of the simulated type-50 scanner: what lies on the platen reaches the camera's raw
// frame distorted, just so that the SDK's geometric correction (the tables it builds for the
// scanner's sensor window) gives the platen's picture back.

#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"

namespace simulators {

class SlapScannerOptics {
 public:
  // The optics of a scanner with that sensor window, seen by a camera of that frame size.
  SlapScannerOptics(int windowWidth, int windowHeight, int frameWidth, int frameHeight);

  // The size of the platen's picture: the SDK's corrected image.
  int platenWidth() const { return platenWidth_; }
  int platenHeight() const { return platenHeight_; }
  // The raw frame of `platen` (a picture of the platen's size); the frame's pixels that see no
  // part of the platen are `outside`.
  imaging::GreyImage frameOf(const imaging::GreyImage& platen, uint8_t outside) const;

 private:
  int platenWidth_ = 0, platenHeight_ = 0;
  int frameWidth_, frameHeight_;
  // Per frame pixel, the platen position it sees (negative: none).
  std::vector<float> platenX_, platenY_;
};

}  // namespace simulators
