// The block maps of NFIQ 1.0: the image read in 8 x 8 pixel blocks, each with the 24 x 24 window
// around it. A block is of low contrast where its window's grey levels spread little; its ridge
// direction is the one of 16 whose projections across the window show the strongest clear ridge
// wave, or a wave spread over a fork of directions. Blocks without one have low ridge flow (the
// map closed over small gaps). The directions that disagree with their neighbours' go, the others
// are smoothed, the gaps take their direction from the blocks around them. A block whose direction
// turns sharply against its neighbours', or round which they turn, has high curvature. These make
// the quality map, one level 0 (background) .. 4 per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace imaging {

inline constexpr int kNfiqBlock = 8;
inline constexpr int kNfiqDirections = 16;
inline constexpr int kNfiqPad = 24;
inline constexpr double kNfiqPi = 3.14159265358979323846;

// The block maps of a width x height image, each columns x rows blocks, row after row.
struct NfiqBlockMaps {
  int columns = 0, rows = 0;
  std::vector<std::int8_t> direction;  // 0..15 in steps of 11.25 degrees, -1 none
  std::vector<std::uint8_t> lowContrast, lowFlow, highCurvature;
  std::vector<std::uint8_t> quality;  // 0..4
  int foregroundBlocks() const;
};

// The image with a border of kNfiqPad pixels copied from its edge, so that every window can be read
// without bounds checks.
struct NfiqPadded {
  int width = 0, height = 0, stride = 0;
  std::vector<std::uint8_t> pixels;
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + static_cast<std::ptrdiff_t>(y + kNfiqPad) * stride + (x + kNfiqPad);
  }
};

NfiqPadded padNfiqImage(const std::uint8_t* image, int width, int height);

// Unit vectors of direction d: across the ridges and along them.
std::pair<double, double> nfiqAcross(int d);

// The eight neighbours of a block or pixel, clockwise from the top left.
inline constexpr int kNfiqRingX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
inline constexpr int kNfiqRingY[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

// How many steps of the 16 directions lie between directions a and b the shorter way round (0..8).
int nfiqFoldedDifference(int a, int b);

// The maps of the padded image.
NfiqBlockMaps nfiqBlockMapsOf(const NfiqPadded& image);

// The maps of the image (rows back to back); empty maps for an image under one block.
NfiqBlockMaps nfiqBlockMaps(const std::uint8_t* image, int width, int height);

}  // namespace imaging
