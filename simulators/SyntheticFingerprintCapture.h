// One capture of synthetic fingers: where each master lies on the platen, what its skin does to
// the print, and what the sensor does to the whole image.
#pragma once

#include <cstdint>
#include <vector>

#include "simulators/SyntheticFingerprint.h"
#include "simulators/SyntheticRidges.h"

namespace simulators::synthetic {

// Where a master's frame lies in the image and how much of it touches.
struct Placement {
  double centre_x = 0, centre_y = 0;       // image pixels of the frame's origin
  double half_width = 0, half_height = 0;  // contact ellipse in the frame
  double angle = 0;                        // radians, counter-clockwise on the screen
  double distortion = 0;                   // 0..1
  double partial = 0;                      // 0..1
  std::uint64_t seed = 0;
  double contact_v = 0;    // the contact ellipse's centre along the frame's v, from its origin
  double joint_v = 0;      // where a joint's crease crosses the frame's v axis
  double joint_width = 0;  // pixels across the crease; 0 draws none
};

// All amounts 0..1.
struct Skin {
  double pressure = 0.5;
  double dryness = 0;
  double wetness = 0;
  double creases = 0;
  bool sharp = false;  // hard ridge edges
};

struct Sensor {
  double noise = 0.2;
  double low_contrast = 0;
  double motion_blur = 0;
  double background = 0;
  bool sharp = false;  // no optical blur
};

// Darkness of the skin's print over the image, 0 bare platen to 1 full ridge contact.
class Canvas {
 public:
  Canvas(int width, int height);

  // Draws one finger and adds its visible minutiae, cores and deltas to `truth`; returns the
  // box of the pixels it touched. Past the joint's crease (v beyond place.joint_v) the skin shows
  // `next`, the next phalanx's own ridges, when one is given: its frame's origin lies at next_v.
  Box DrawFinger(const RidgeField& field, const MasterShape& master, const Placement& place, const Skin& skin,
                 FingerTruth* truth, const RidgeField* next = nullptr, double next_v = 0);
  GreyImage Render(std::uint64_t seed, const Sensor& sensor);

 private:
  int width_;
  int height_;
  std::vector<float> ink_;
};

}  // namespace simulators::synthetic
