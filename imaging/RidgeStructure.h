// How much clear ridge structure an 8-bit grey image at 500 ppi shows, block by block, without
// extracting a template: what acceptance as a finger asks for.
//
// Per 16 x 16 block of the image, smoothed with two 3 x 3 means (pixel noise and the sharpness
// of ridge edges go, ridges about nine pixels apart stay):
//   - foreground: its grey deviation reaches 0.3 of the image's strong blocks (the 95th
//     percentile) and 3 grey levels, so the global contrast does not matter;
//   - coherence: how well its gradients agree on one direction (the structure tensor's);
//   - clarity: in a window 25 pixels across the ridges and 17 along them, the share of the grey
//     variance explained by the mean profile across the ridges, 0 when that profile's period
//     lies outside 4.5..20 pixels. Blur, smudges, broken or filled-in ridges and noise lower it;
//     sharp and soft ridge edges alike repeat along the ridge and keep it.
// A foreground block adds to the ridge area its clarity, ramped from 0 at 0.45 to 1 at 0.85,
// times its coherence, times its deviation against 0.6 of the strong blocks' (at most 1).
#pragma once

#include <algorithm>
#include <cstdint>

namespace imaging {

// The least ridge area of a finger: below it none of 2,250 genuine pairs of generated impressions
// (every degradation of the generator, ever harder placements) reached the default match
// threshold with the system's matcher, and printed forms and noise stay below.
inline constexpr double kLeastFingerRidgeArea = 60;
// A finger image smaller than a whole finger (a little finger or a thumb cut from a slap) needs a
// quarter of its blocks instead; printed forms and noise show ridges over a hundredth at most.
inline constexpr double kLeastFingerRidgeShare = 0.25;

// The least ridge area that a width x height image must show to be taken as a finger.
inline double leastFingerRidgeArea(int width, int height) {
  const double blocks = static_cast<double>(width) * height / (16.0 * 16.0);
  return std::min(blocks * kLeastFingerRidgeShare, kLeastFingerRidgeArea);
}

struct RidgeStructure {
  int foregroundBlocks = 0;
  double clarity = 0;    // 0..1, mean of the foreground blocks
  double ridgeArea = 0;  // blocks, each counted by its quality 0..1
};

// Measures the width x height image (rows back to back); nothing found in an image under 3 x 3.
RidgeStructure measureRidgeStructure(const std::uint8_t* image, int width, int height);

// The least share of its foreground blocks that a finger's ridge area covers: every image of the
// NFIQ conformance set that extraction accepts shows 0.145 and more (a scanned print among them),
// generated fingers 0.27 and more through every degradation that leaves them the ridge area of a
// finger; printed forms whose text rows and ruled lines give them that ridge area show 0.08 at
// most, noise none.
inline constexpr double kLeastFingerRidgeFlow = 0.1;

// Whether the measured width x height image shows a finger's ridge flow: the ridge area of a
// finger, over at least kLeastFingerRidgeFlow of what stands out from its background.
inline bool showsFingerRidgeFlow(const RidgeStructure& ridges, int width, int height) {
  return ridges.foregroundBlocks > 0 && ridges.ridgeArea >= leastFingerRidgeArea(width, height) &&
         ridges.ridgeArea >= kLeastFingerRidgeFlow * ridges.foregroundBlocks;
}
// The same of the width x height image (rows back to back).
inline bool showsFingerRidgeFlow(const std::uint8_t* image, int width, int height) {
  return showsFingerRidgeFlow(measureRidgeStructure(image, width, height), width, height);
}

}  // namespace imaging
