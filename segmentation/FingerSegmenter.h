// The seam the rotated-box finger pipelines segment through: a search that gives each finger's
// rotated rectangle and a cut that turns each rectangle into an upright finger image. The
// library's own segmenter runs the slap segmentation of imaging/SlapSegmentation.h.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"
#include "segmentation/Fpimage.h"

namespace vqt_segment {

// Per-finger codes of a search.
enum SegmentStatus : std::int32_t {
  kSegmentFound = 0,
  kSegmentMissing = 1,  // fewer fingers than sought: the rectangle is empty
};

// One finger's rotated rectangle in image pixels: its top-left corner (the fingertip's left end),
// its centre, its sides and its angle in radians; the top edge runs from the corner along
// (cos angle, -sin angle).
struct FingerSegment {
  std::int32_t tlx = 0, tly = 0;
  std::int32_t sx = 0, sy = 0;
  std::int32_t sw = 0, sh = 0;
  float angle = 0;
  std::int32_t err = kSegmentFound;
};

class FingerSegmenter {
 public:
  virtual ~FingerSegmenter() = default;
  // Exactly `fingers` segments, left to right, for `hand` (13 right four fingers, 14 left four,
  // 15 two thumbs, 1 to 10 one finger at that position). 0, or a negative code with no segments
  // when no finger was found.
  virtual std::int32_t findFingers(const TFPImage& image, std::int32_t hand, std::int32_t fingers,
                                   std::vector<FingerSegment>& segments) const = 0;
  // One sw x sh image per segment (none for an empty one). 0, or a negative code.
  virtual std::int32_t cutFingers(const TFPImage& image, const std::vector<FingerSegment>& segments,
                                  std::vector<imaging::GreyImage>& cuts) const = 0;
};

// The library's own: the finger boxes of imaging's slap segmentation, cut with copyRotatedRegion.
const FingerSegmenter& ownFingerSegmenter();

}  // namespace vqt_segment
