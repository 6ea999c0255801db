// One finger's box as the segmentation routines fill it, the box status codes and the slap
// type codes that the library and its callers exchange.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqt_segment {

enum SlapType : std::int32_t {
  kSlapUnknown = 0,  // either hand, to be found out
  kSlapRightFour = 13,
  kSlapLeftFour = 14,
  kSlapThumbs = 15,
};

// Per-finger status; each step that sets one overwrites the one before.
enum BoxStatus : std::int32_t {
  kBoxOk = 0,
  kBoxLatent = 1,        // faint: low amputation score on a light finger
  kBoxNarrowed = 2,      // wider than the limit, moved onto one finger
  kBoxHeightCut = 3,     // taller than the limit
  kBoxHeightRaised = 4,  // lower than the minimum
  kBoxWidthRaised = 5,   // narrower than the minimum
};

// Twelve 32-bit words; the angle takes words 4 and 5 as one double.
struct FingerBoxRecord {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  double angle = 0.0;
  std::int32_t err = kBoxOk;
  std::int32_t tlx = 0;
  std::int32_t tly = 0;
  std::int32_t blobSize = 0;
  std::int32_t as = 0;
  std::int32_t reserved = 0;
};
static_assert(sizeof(FingerBoxRecord) == 48);
static_assert(offsetof(FingerBoxRecord, angle) == 16 && offsetof(FingerBoxRecord, err) == 24 &&
              offsetof(FingerBoxRecord, as) == 40);

}  // namespace vqt_segment
