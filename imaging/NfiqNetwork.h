// The classifier of NFIQ 1.0: its 11 features of a finger image, normalised by the published
// statistics of its training set, go through its published network to one of five classes.
#pragma once

namespace imaging {

inline constexpr int kNfiqFeatures = 11;
inline constexpr int kNfiqClasses = 5;

// The features in their order: the foreground blocks of the quality map, the minutiae, the
// minutiae of reliability above 0.5, 0.6, 0.7, 0.8 and 0.9, and the shares of the foreground
// blocks at quality levels 1, 2, 3 and 4.
struct NfiqFeatures {
  double values[kNfiqFeatures] = {};
};

struct NfiqDecision {
  int nfiqClass = 5;        // 1 (best) .. 5
  double confidence = 1.0;  // the activation of the winning output
};

// The network's class of the features, without the rules for an empty image or few minutiae.
NfiqDecision classifyNfiqFeatures(const NfiqFeatures& features);

}  // namespace imaging
