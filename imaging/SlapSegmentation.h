// Slap segmentation: finds the fingers on an 8-bit slap image (four fingers, two thumbs, two
// fingers or one finger) and fits a quadrilateral from fingertip to first joint on each. The
// work runs on a quarter-scale foreground mask (imaging/SlapMask.h): the finger columns and the
// hand's angle come from imaging/FingerColumns.h, the boxes from imaging/FingerBoxes.h, and a
// thumb's box reaches down to its joint on the slap itself (imaging/ThumbJoints.h). Four boxes
// are then checked to look like one hand, and like the hand that was asked for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "imaging/FingerBoxes.h"
#include "imaging/RowImage.h"

namespace imaging {

enum SegmentationCode : int {
  kSegmentationDone = 0,
  kSegmentationContextMismatch = -1,  // the image's size is not the context's
  kSegmentationNoResult = -10,        // no context or no result record
  kSegmentationFewerFingers = -20,    // the boxes found stay in the result
  kSegmentationAngleAtLimit = -30,    // the hand is turned 45 degrees or more
  kSegmentationInconsistentSizes = -40,
  kSegmentationNotHandShaped = -50,
  kSegmentationOtherHand = -60,  // boxes and finger codes kept
};

inline constexpr int kMostSegmentedFingers = 10;
inline constexpr int kUnknownFinger = 20;
inline constexpr int kSmallestSlapSide = 16;
inline constexpr int kLargestSlapSide = 4096;

// Work images of one segmentation call of a given slap size. After a call, `work[0]` holds the
// untouched copy of the slap that the finger images are cut from.
struct SegmentationContext {
  int width = 0, height = 0;
  std::array<std::unique_ptr<RowImage>, 4> work;
};

// Null when a side lies outside kSmallestSlapSide..kLargestSlapSide.
std::unique_ptr<SegmentationContext> createSegmentationContext(int width, int height);

struct SegmentationResult {
  int count = 0;
  // Per finger, in image order: corners 0 (tip left), 1 (tip right), 2 (joint left), 3 (joint
  // right) as x, y pairs in slap pixels; multiples of 4 that may lie outside the image.
  std::array<std::array<int, 8>, kMostSegmentedFingers> boxes{};
  std::array<int, kMostSegmentedFingers> codes{};
  std::array<int, kMostSegmentedFingers> angles{};  // degrees, 0 upright
};

// The pipeline for `fingersSought` (4, 2 or 1) fingers of `kind` (SlapKindCode; 0 for two
// thumbs, 1 for two fingers); returns a SegmentationCode.
int segmentSlap(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                SegmentationResult* result, int fingersSought, int kind);

// segmentSlap for four, two and one finger, setting the finger codes (1..10, or 20 when the
// position is not known) when the boxes are complete.
int segmentFourFingers(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                       SegmentationResult* result, int kind);
int segmentTwoFingers(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                      SegmentationResult* result, int kind);
int segmentOneFinger(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                     SegmentationResult* result, int kind);

// segmentFourFingers of the right hand ([0]) and of the left ([1]) on one slap, which makes the
// slap's mask, and a turned hand's upright copy, once for both.
std::array<int, 2> segmentFourFingersOfEachHand(const std::uint8_t* image, int width, int height,
                                                SegmentationContext* context,
                                                std::array<SegmentationResult, 2>& results);

// The upright bounds of a finger's box (corners as in SegmentationResult).
struct BoxBounds {
  int left = 0, top = 0, right = 0, bottom = 0;
};
BoxBounds boxBounds(const std::array<int, 8>& corners);

// Whether a finger's print goes on beyond the image's left, right or top edge, so that the
// image shows part of the finger only: where the finger's box (corners as in SegmentationResult)
// comes near such an edge, the image's outermost column or row beside the box is print (darker
// than kPrintGrey) over more than kCutShare of the box's reach along it.
inline constexpr std::uint8_t kPrintGrey = 128;
inline constexpr double kCutShare = 0.2;
bool fingerCutByImageEdge(const std::uint8_t* image, int width, int height, const std::array<int, 8>& corners);

}  // namespace imaging
