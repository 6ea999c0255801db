// The WSQ wavelet packet transform: the 64-subband decomposition tree and the separable
// symmetric-extension filter bank that walks it.
#pragma once

#include <array>
#include <vector>

namespace imaging::wsq {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

inline bool Contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// One two-dimensional split of the tree. A region that lies in the right (bottom) half of its
// parent came out of a highpass filter, so its spectrum runs backwards in that direction; its
// own split puts the highpass half first there, keeping the subbands in frequency order.
struct Split {
  Rect rect;
  bool highpass_first_x = false;
  bool highpass_first_y = false;
};

inline constexpr int kSubbands = 64;
inline constexpr int kSplits = 21;

struct Decomposition {
  std::array<Split, kSplits> splits;  // parents before children
  std::array<Rect, kSubbands> subbands;
  Rect half_scale;     // the lowpass quadrant of the first split: the image at half size
  Rect quarter_scale;  // its lowpass quadrant: the image at a quarter of the size
};

Decomposition BuildDecomposition(int width, int height);

// A symmetric odd-length analysis filter pair, each given as its centre tap followed by the
// taps on one side. The lowpass filter is centred on even samples, the highpass on odd ones.
struct FilterPair {
  std::vector<float> lowpass;
  std::vector<float> highpass;
};

// The 9/7 biorthogonal pair the FBI encoders use.
const FilterPair& StandardFilters();

// The lowpass filter's gain on a flat signal, H0(1): sqrt(2) for the standard pair. A lowpass
// quadrant holds its region's image times the square of it.
double LowpassGain(const FilterPair& filters);

// Runs every split of `d` over `plane` (the image, row-major, `stride` floats a row), leaving
// each subband's coefficients in its rectangle.
void Analyze(float* plane, int stride, const Decomposition& d, const FilterPair& filters);

// Undoes the splits that lie inside `region`, children first, so that `region` holds the
// signal its split started from.
void Synthesize(float* plane, int stride, const Decomposition& d, const FilterPair& filters, const Rect& region);

}  // namespace imaging::wsq
