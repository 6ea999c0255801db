// Synthetic fingerprint images for tests and benchmarks: single fingers and slaps, 8-bit grey
// at 500 ppi, the same pixels for the same FingerSpec or SlapSpec on every run, with their
// ground truth (master identity, true minutiae, cores and deltas, finger boxes).
//
// A master finger is its seed, pattern and ridge period (and the image size it is made for):
// its ridges are grown once from these. An impression is one capture of a master: where and
// how it lies on the platen (shift, rotation, elastic distortion, pressure, partial contact)
// and what the skin and the sensor do to it (dryness, wetness, contrast, creases, motion blur,
// sensor noise, background). The master's minutiae are reported moved with the impression.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "imaging/GreyImage.h"

namespace simulators {

using imaging::GreyImage;

// New patterns go at the end: a pattern's number enters its master's identity.
enum class FingerPattern { Arch, LeftLoop, RightLoop, Whorl, TentedArch };

inline constexpr int kMaxSyntheticSide = 4096;

struct FingerSpec {
  int width = 500;  // the sensors deliver 416, 500 or 512 square
  int height = 500;
  std::uint64_t seed = 1;  // the master finger, with pattern and ridge_period
  FingerPattern pattern = FingerPattern::LeftLoop;
  double ridge_period = 9.0;  // pixels from one ridge to the next (about 0.46 mm)

  // The impression. Every amount below is brought into its range; 0 is a clean capture.
  std::uint64_t impression = 0;  // draws the impression's own randomness (placement, noise)
  double pressure = 0.5;         // 0 light touch: thin ridges, small contact; 1 heavy
  double noise = 0.2;            // 0..1 sensor noise, with a little dryness from 0.5 on
  double rotation = 0.0;         // degrees, counter-clockwise
  double shift_x = 0.0;          // pixels the finger lies off the image centre
  double shift_y = 0.0;
  double distortion = 0.0;    // 0..1 elastic stretch of the skin, up to about 8 pixels at the rim
  double dryness = 0.0;       // 0..1 thin ridges broken into pieces; 1 leaves little ridge
  double wetness = 0.0;       // 0..1 valleys filling up and dark smudges; 1 blots most of the print
  double low_contrast = 0.0;  // 0..1 ridges fade towards the platen grey; 1 leaves 15 % of the range
  double creases = 0.0;       // 0..1 white lines across the ridges, up to ten
  double partial = 0.0;       // 0..1 share of the contact area lost on one side (0.5 half of it)
  double motion_blur = 0.0;   // 0..1 smear along one direction, up to 9 pixels
  double background = 0.0;    // 0..1 uneven platen: shading and a faint latent print
  bool sharp_ridges = false;  // ridges as an optical scanner shows them: hard edges, no optical blur
};

// One finger centred in the image inside an elliptical contact area. An image with no pixels
// when a side lies outside 1..kMaxSyntheticSide; other values are brought into range.
GreyImage SyntheticFinger(const FingerSpec& spec);

// `count` impressions of the master of `master` hard enough that a matcher is not at its ceiling:
// turned 20 to 45 degrees either way, shifted 40 to 90 pixels, partly lifted, stretched, and each
// with one heavy degradation (dryness, wetness, motion blur, low contrast or noise in turn). The
// same list for the same master and count.
std::vector<FingerSpec> HardImpressions(const FingerSpec& master, int count);

// A finger as the simulated devices' platen commands name it, "<seed> [<impression> [<pattern>
// <ridge period>]]", read from `words` into `finger` (what is not named stays as it was); false
// when no seed or no known pattern is there.
bool ReadFingerWords(std::istream& words, FingerSpec& finger);

enum class MinutiaKind { Ending, Bifurcation };

// A minutia in image pixels; direction in degrees 0..360 counter-clockwise on the screen from
// the +x axis: an ending points out of its ridge, a bifurcation along its ridge away from the
// fork (the direction rule of the templates).
struct TrueMinutia {
  double x = 0;
  double y = 0;
  double direction = 0;
  MinutiaKind kind = MinutiaKind::Ending;
};

struct TruePoint {
  double x = 0;
  double y = 0;
};

// What is really in a finger's print: the master it shows and the minutiae, cores and deltas
// that lie inside the image and well inside the contact area. Minutiae of the master that lie
// in the contact area but near its rim or its lost side, where a capture may or may not show
// them, are listed apart: finding one there is neither a hit nor a false minutia.
struct FingerTruth {
  std::uint64_t master = 0;
  std::vector<TrueMinutia> minutiae;
  std::vector<TrueMinutia> near_rim;
  std::vector<TruePoint> cores;
  std::vector<TruePoint> deltas;
};

struct SyntheticPrint {
  GreyImage image;
  FingerTruth truth;
};

// The image of SyntheticFinger with its ground truth.
SyntheticPrint SyntheticFingerWithTruth(const FingerSpec& spec);

enum class SlapKind { RightFour, LeftFour, TwoThumbs };

struct SlapSpec {
  SlapKind kind = SlapKind::RightFour;
  int width = 1600;
  int height = 1000;
  std::uint64_t seed = 1;
  double pressure = 0.5;
  double noise = 0.2;
  double rotation = 0.0;      // degrees the whole hand is turned, counter-clockwise
  double low_contrast = 0.0;  // 0..1 as for a finger
  int missing_finger = -1;    // 0..3 (0..1 for thumbs) leaves that finger off the platen
  bool touching = false;      // fingers pressed together in pairs (index and middle, ring and
                              // little; the two thumbs), their prints meeting
  bool below_joint = false;   // each finger shows below its first joint, across the joint's crease
                              // (a thumb about 900 pixels long at 1500 high): its pattern on the
                              // first phalanx above the crease, the next phalanx's own ridges below
  bool sharp_ridges = false;  // as for a finger
};

// A slap finger's truth: its finger position (1 right thumb .. 10 left little), the box of its
// print in the slap (only the part inside the image), the turn of its axis (degrees,
// counter-clockwise on the screen, 0 upright), where its axis meets the fingertip's rim and its
// first joint (for a finger drawn to its tip only: the lower end of the print), and the print.
struct SlapFingerTruth {
  int position = 0;
  int box_x = 0, box_y = 0, box_width = 0, box_height = 0;
  double angle = 0;
  double tip_x = 0, tip_y = 0;
  double joint_x = 0, joint_y = 0;
  FingerTruth print;
};

struct SyntheticSlapPrint {
  GreyImage image;
  std::vector<SlapFingerTruth> fingers;  // left to right in the image
};

// Four fingers side by side (the index finger on the left in a right-hand slap, on the right in
// a left-hand slap) or the two thumbs, each finger with its own pattern drawn from the seed: the
// ten fingers of one seed are ten masters.
GreyImage SyntheticSlap(const SlapSpec& spec);
SyntheticSlapPrint SyntheticSlapWithTruth(const SlapSpec& spec);
// The same slap, taken from the last few this process drew when it is among them: drawing one
// takes long, and simulated devices show the same hand again and again.
SyntheticSlapPrint KeptSyntheticSlap(const SlapSpec& spec);

}  // namespace simulators
