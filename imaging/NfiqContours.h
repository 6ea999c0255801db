// The binary image of the NFIQ minutiae and the contours in it: the edge between a region of one
// colour and the other, followed pixel by pixel from a pixel of the region and a neighbour of the
// other colour (its "edge" pixel), clockwise or counter-clockwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

// 1 ridge (black), 0 valley or background (white).
struct NfiqBinary {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A pixel of a contour and its neighbour across the edge.
struct NfiqContourPoint {
  int x = 0, y = 0, edgeX = 0, edgeY = 0;
};

enum class NfiqTrace {
  kComplete,  // the number of steps asked for
  kLoop,      // back at the first pixel: the contour closes on itself
  kStopped,   // the region is a single pixel
};

// Follows the contour of the region of (x, y)'s colour from (x, y), whose neighbour (edgeX, edgeY)
// is of the other colour, for up to `steps` pixels; `out` gets the pixels after the first. Pixels
// outside the image count as the other colour.
NfiqTrace traceNfiqContour(const NfiqBinary& b, NfiqContourPoint from, bool clockwise, int steps,
                           std::vector<NfiqContourPoint>& out);

// The contour from `at` for `half` pixels each way, the far counter-clockwise end first and `at`
// in the middle; false where either way closes on itself or stops short.
bool centredNfiqContour(const NfiqBinary& b, NfiqContourPoint at, int half, std::vector<NfiqContourPoint>& out);

// Whether the pixel (x, y) lies within `steps` pixels either way along the contour from `from`.
bool nfiqContourReaches(const NfiqBinary& b, NfiqContourPoint from, int steps, int x, int y);

// Fills the region of (x, y)'s colour that the closed contour `loop` around it bounds with the
// other colour; leaves the image as it is where the region reaches out of the loop's bounds.
void fillNfiqLoop(NfiqBinary& b, int x, int y, const std::vector<NfiqContourPoint>& loop);

}  // namespace imaging
