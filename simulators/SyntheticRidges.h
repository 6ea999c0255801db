// Ridge flow of one synthetic master finger: an orientation field around its cores and deltas,
// and a ridge pattern grown along it from a few seeds, so that ridges run long and continuous
// and leave endings and bifurcations only where growing fronts meet or the flow spreads.
// Everything here lies in the finger's own frame: u across the finger, v along it towards its
// base, both in pixels from the finger's centre.
#pragma once

#include <cstdint>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

namespace simulators::synthetic {

// The finger itself, whatever the capture.
struct MasterShape {
  FingerPattern pattern = FingerPattern::LeftLoop;
  double ridge_period = 9;
  double half_width = 0;  // of the finger's print at medium pressure
  double half_height = 0;
  std::uint64_t seed = 0;
};

struct Point {
  double u = 0, v = 0;
};

// A rectangle of an image.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The ridge field of a master over its frame: values in [-1, 1], ridges positive.
class RidgeField {
 public:
  explicit RidgeField(const MasterShape& master);

  double At(double u, double v) const;
  // Lowest u and v of the grown area and its size in pixels.
  double low_u() const { return low_u_; }
  double low_v() const { return low_v_; }
  int side_u() const { return (columns_ - 1) * kCell; }
  int side_v() const { return (rows_ - 1) * kCell; }
  const std::vector<Point>& cores() const { return cores_; }
  const std::vector<Point>& deltas() const { return deltas_; }

  static constexpr int kCell = 2;  // pixels per side of a growth cell

 private:
  double low_u_ = 0, low_v_ = 0;
  int columns_ = 0, rows_ = 0;
  std::vector<float> cells_;
  std::vector<Point> cores_, deltas_;
};

// Minutiae of the master in its frame; direction in degrees counter-clockwise from +u with v
// pointing down the screen, as the templates give them: an ending points out of its ridge, a
// bifurcation along its ridge away from the fork.
struct FrameMinutia {
  double u = 0, v = 0;
  double direction = 0;
  bool bifurcation = false;
};
std::vector<FrameMinutia> FindMinutiae(const RidgeField& field, double ridge_period);

}  // namespace simulators::synthetic
