// Ridge flow of one synthetic finger: an orientation field around its cores and deltas, and a
// ridge pattern grown along it from noise, which leaves ridge endings and bifurcations behind
// as the grown ridges meet.
#pragma once

#include <cstdint>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

namespace simulators::synthetic {

// A finger as it lies in an image.
struct FingerLayout {
  double centre_x = 0;  // image pixels
  double centre_y = 0;
  double half_width = 0;  // of the contact ellipse, before rotation
  double half_height = 0;
  double angle = 0;  // radians, counter-clockwise on screen
  FingerPattern pattern = FingerPattern::LeftLoop;
  double ridge_period = 9;
  std::uint64_t seed = 0;
};

// A rectangle of an image.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The finger's coordinates: u across the finger, v along it towards its base, both in pixels.
struct FingerFrame {
  explicit FingerFrame(const FingerLayout& f);
  void ToFinger(double x, double y, double& u, double& v) const;

  double centre_x, centre_y, cosine, sine;
};

// The ridge field over `box`: values in [-1, 1], ridges positive.
std::vector<float> GrowRidges(const FingerLayout& finger, const Box& box);

}  // namespace simulators::synthetic
