// The NIST fingerprint image quality class, NFIQ 1.0, of one 8-bit grey finger image at 500 ppi:
// 1 (best) to 5 (worst), with the confidence of the network that chose it.
//
// The image is read in 8 x 8 pixel blocks, each with the 24 x 24 window around it: a block is of
// low contrast where its window's grey levels spread little, its ridge direction is the one of
// 16 whose projections across the window show the strongest ridge wave, a block without a clear
// wave has low ridge flow (its direction taken from the blocks around it, or none where too few of
// them have one), and one whose direction turns
// sharply against its neighbours has high curvature. These make the quality map, one level 0
// (background) .. 4 per block. The foreground is binarised along the ridge flow, thinned, and its
// endings and bifurcations found and cleaned of the false ones; each minutia's reliability comes
// from the level of its block and the grey statistics around it. The features
// (imaging/NfiqNetwork.h) then give the class: class 5 for an empty quality map or for five
// minutiae or fewer, otherwise the network's.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/NfiqNetwork.h"

namespace imaging {

inline constexpr int kNfiqBlock = 8;

// The block maps of a width x height image, each columns x rows blocks, row after row.
struct NfiqBlockMaps {
  int columns = 0, rows = 0;
  std::vector<std::int8_t> direction;  // 0..15 in steps of 11.25 degrees, -1 none
  std::vector<std::uint8_t> lowContrast, lowFlow, highCurvature;
  std::vector<std::uint8_t> quality;  // 0..4
  int foregroundBlocks() const;
};

// The maps of the image (rows back to back); empty maps for an image under one block.
NfiqBlockMaps nfiqBlockMaps(const std::uint8_t* image, int width, int height);

enum NfiqCode : int {
  kNfiqDone = 0,
  kNfiqNoImage = -1,  // no pixels, or a side below 1
};

struct NfiqResult {
  NfiqDecision decision;
  NfiqFeatures features;
};

// Rates the width x height image (rows back to back); `result` is written only on success.
int computeNfiq(const std::uint8_t* image, int width, int height, NfiqResult* result);

}  // namespace imaging
