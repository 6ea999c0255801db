// The minutiae of NFIQ 1.0: the foreground binarised along the ridge flow, the tips of its ridges
// (endings) and valleys (bifurcations) found in pixel-pair patterns along rows and then columns,
// each found once, and cleaned of the false ones in this order: islands and lakes, holes, minutiae
// pointing into or lying at the edge of the ridge flow, side minutiae, hooks, overlaps, then
// malformations; the tests of islands, lakes and overlaps with reaches of their own where the flow
// is low or turns sharply. Each minutia's reliability comes from the level of its block in the
// quality map and the grey statistics around it.
#pragma once

#include <vector>

#include "imaging/NfiqContours.h"
#include "imaging/NfiqMaps.h"

namespace imaging {

struct NfiqMinutia {
  int x = 0, y = 0;
  int direction = 0;  // 0..31 in steps of 11.25 degrees, 0 up, clockwise
  bool ending = true;
  double reliability = 0;  // 0..1
};

// The minutiae of the padded image whose maps are given.
std::vector<NfiqMinutia> nfiqMinutiae(const NfiqPadded& image, const NfiqBlockMaps& maps);

// The steps of the detection one by one, to be compared with another detector's: the binary image
// it ran on, every minutia it found (without a reliability) before the false ones went, and the
// minutiae kept, as nfiqMinutiae gives them. Given `binary`, the detection runs on it in place of
// its own, so that its later steps can be judged on another's binary image and maps.
struct NfiqDetectionSteps {
  NfiqBinary binary;
  std::vector<NfiqMinutia> found, kept;
};
NfiqDetectionSteps nfiqDetectionSteps(const NfiqPadded& image, const NfiqBlockMaps& maps,
                                      const NfiqBinary* binary = nullptr);

}  // namespace imaging
