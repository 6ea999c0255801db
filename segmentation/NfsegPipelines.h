// The rotated-box finger pipelines: fingers found as rotated rectangles (FingerSegmenter) become
// the library's finger images and box records, each finger scored for amputation.
#pragma once

#include <cstdint>
#include <memory>

#include "segmentation/FingerBox.h"
#include "segmentation/FingerSegmenter.h"
#include "segmentation/Fpimage.h"

namespace vqt_segment {

inline constexpr std::int32_t kCropMinSide = 460;
inline constexpr std::uint32_t kCropMaxHeight = 512;
// A finger scoring below kAmputationLimit, or whose print goes on beyond the slap's edge, is
// recorded with err kAmputatedFinger.
inline constexpr std::int32_t kAmputationLimit = 50;
inline constexpr std::int32_t kAmputatedFinger = 5;

enum PipelineCode : std::int32_t {
  kPipelineSearchRaised = -23,
  kPipelineCutRaised = -24,
  kCoreCanvasTooLarge = -1,
  kCoreEmptySegment = -2,
  kCoreCutFailed = -3,
};

// Finds `fingers` fingers for `hand` and lets the segmenter cut them: entry i of fingerImages
// gets a new image of the cut (empty for a finger not found) and boxes[i] its record (cx, cy, w,
// h, angle and err from the rectangle; err 5 when the amputation score is below 50 or the print
// goes on beyond the slap's edge). 0, the segmenter's code, or kPipelineSearchRaised /
// kPipelineCutRaised when a stage raised.
std::int32_t segmentFingersNfseg(const FingerSegmenter& segmenter, const TFPImage& slap, std::int32_t hand,
                                 std::int32_t fingers, std::unique_ptr<TFPImage>* fingerImages, FingerBoxRecord* boxes);

// As segmentFingersNfseg, but each finger is cut with the library's rotated crop at least
// kCropMinSide on each side, of which at most the first kCropMaxHeight rows are kept; the record
// carries the crop's size and the rectangle's corner in tlx, tly. A finger not found gets an
// empty image. 0 or the segmenter's code.
std::int32_t cropFingersNfseg(const FingerSegmenter& segmenter, const TFPImage& slap, std::int32_t hand,
                              std::int32_t fingers, std::unique_ptr<TFPImage>* fingerImages, FingerBoxRecord* boxes);

// Finds the one finger of `finger` (handed to the segmenter as position `position`), cuts it and,
// when both sides are above 0, centres it on a resultWidth x resultHeight canvas of 255 (its
// top-left part when larger). `result` is replaced by the new image. 0, the segmenter's code,
// or one of the kCore codes.
std::int32_t extractCoreImage(const FingerSegmenter& segmenter, const TFPImage& finger, std::int32_t position,
                              std::unique_ptr<TFPImage>& result, std::uint32_t resultWidth, std::uint32_t resultHeight);

// Centres the image on a canvas of 255 of that size (its top-left part when larger); false when
// it cannot be placed.
bool centreOnCanvas(TFPImage& image, std::uint32_t canvasWidth, std::uint32_t canvasHeight);

}  // namespace vqt_segment
