// The NIST fingerprint image quality class, NFIQ 1.0, of one 8-bit grey finger image at 500 ppi:
// 1 (best) to 5 (worst), with the confidence of the network that chose it.
//
// The block maps (imaging/NfiqMaps.h) give the quality map and the minutiae
// (imaging/NfiqMinutiae.h) their reliabilities; the features (imaging/NfiqNetwork.h) then give
// the class: class 5 for an empty quality map or for five minutiae or fewer, otherwise the
// network's.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/NfiqMaps.h"
#include "imaging/NfiqMinutiae.h"
#include "imaging/NfiqNetwork.h"

namespace imaging {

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

// The features and class of an image from its maps and its minutiae.
NfiqResult nfiqResultOf(const NfiqBlockMaps& maps, const std::vector<NfiqMinutia>& minutiae);

}  // namespace imaging
