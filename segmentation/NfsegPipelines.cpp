#include "segmentation/NfsegPipelines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "imaging/SlapSegmentation.h"
#include "segmentation/AmpScore.h"
#include "segmentation/ImageRotate.h"

namespace vqt_segment {
namespace {

// The segmenter may hand back fewer segments than asked for: the rest count as not found.
FingerSegment SegmentAt(const std::vector<FingerSegment>& segments, std::int32_t i) {
  if (i < static_cast<std::int32_t>(segments.size())) return segments[static_cast<std::size_t>(i)];
  FingerSegment missing;
  missing.err = kSegmentMissing;
  return missing;
}

FingerBoxRecord RecordOf(const FingerSegment& s) {
  FingerBoxRecord r;
  r.cx = s.sx;
  r.cy = s.sy;
  r.w = s.sw;
  r.h = s.sh;
  r.angle = static_cast<double>(s.angle);
  r.err = s.err;
  return r;
}

// A finger is marked as not whole when it scores as amputated, or when its print goes on beyond
// the slap's edge.
void MarkAmputated(const TFPImage& slap, const FingerSegment& s, const TFPImage& finger, FingerBoxRecord& record) {
  if (ridgePresenceScore(finger) < kAmputationLimit) record.err = kAmputatedFinger;
  if (s.err == kSegmentMissing || slap.getRows() == nullptr) return;
  // The rectangle's corners: its top edge runs along (cos a, -sin a), its sides along (sin a, cos a).
  const double c = std::cos(s.angle), n = std::sin(s.angle);
  const double x1 = s.tlx + s.sw * c, y1 = s.tly - s.sw * n;
  const std::array<int, 8> corners{s.tlx,
                                   s.tly,
                                   static_cast<int>(std::lround(x1)),
                                   static_cast<int>(std::lround(y1)),
                                   static_cast<int>(std::lround(s.tlx + s.sh * n)),
                                   static_cast<int>(std::lround(s.tly + s.sh * c)),
                                   static_cast<int>(std::lround(x1 + s.sh * n)),
                                   static_cast<int>(std::lround(y1 + s.sh * c))};
  if (imaging::fingerCutByImageEdge(slap.getRows()[0], static_cast<int>(slap.width()), static_cast<int>(slap.height()),
                                    corners))
    record.err = kAmputatedFinger;
}

std::unique_ptr<TFPImage> ImageOf(const imaging::GreyImage& cut) {
  if (cut.Empty()) return std::make_unique<TFPImage>();
  return std::make_unique<TFPImage>(cut);
}

}  // namespace

std::int32_t segmentFingersNfseg(const FingerSegmenter& segmenter, const TFPImage& slap, std::int32_t hand,
                                 std::int32_t fingers, std::unique_ptr<TFPImage>* fingerImages,
                                 FingerBoxRecord* boxes) {
  std::vector<FingerSegment> segments;
  std::vector<imaging::GreyImage> cuts;
  try {
    const std::int32_t found = segmenter.findFingers(slap, hand, fingers, segments);
    if (found != 0) return found;
  } catch (...) {
    return kPipelineSearchRaised;
  }
  try {
    const std::int32_t cut = segmenter.cutFingers(slap, segments, cuts);
    if (cut != 0) return cut;
  } catch (...) {
    return kPipelineCutRaised;
  }
  std::vector<FingerBoxRecord> records(static_cast<std::size_t>(fingers));
  for (std::int32_t i = 0; i < fingers; ++i) {
    FingerBoxRecord& record = records[static_cast<std::size_t>(i)];
    const FingerSegment segment = SegmentAt(segments, i);
    record = RecordOf(segment);
    fingerImages[i] =
        i < static_cast<std::int32_t>(cuts.size()) ? ImageOf(cuts[static_cast<std::size_t>(i)]) : ImageOf({});
    MarkAmputated(slap, segment, *fingerImages[i], record);
  }
  for (std::int32_t i = 0; i < fingers; ++i) boxes[i] = records[static_cast<std::size_t>(i)];
  return 0;
}

std::int32_t cropFingersNfseg(const FingerSegmenter& segmenter, const TFPImage& slap, std::int32_t hand,
                              std::int32_t fingers, std::unique_ptr<TFPImage>* fingerImages, FingerBoxRecord* boxes) {
  std::vector<FingerSegment> segments;
  const std::int32_t found = segmenter.findFingers(slap, hand, fingers, segments);
  if (found != 0) return found;
  for (std::int32_t i = 0; i < fingers; ++i) {
    const FingerSegment s = SegmentAt(segments, i);
    FingerBoxRecord record = RecordOf(s);
    // A finger not found has no crop: a crop at its empty rectangle would show whatever lies at
    // the slap's corner.
    if (s.err == kSegmentMissing) {
      fingerImages[i] = std::make_unique<TFPImage>();
      boxes[i] = record;
      continue;
    }
    record.tlx = s.tlx;
    record.tly = s.tly;
    record.w = std::max(s.sw, kCropMinSide);
    record.h = std::max(s.sh, kCropMinSide);
    // Only the rows kept are turned out of the slap.
    const auto kept = std::min(static_cast<std::uint32_t>(record.h), kCropMaxHeight);
    record.h = static_cast<std::int32_t>(kept);
    auto crop = std::make_unique<TFPImage>(static_cast<std::uint32_t>(record.w), kept);
    if (crop->getRows() != nullptr) {
      copyRotatedRegion(slap, crop->getRows(), s.angle, crop->width(), crop->height(),
                        static_cast<std::uint32_t>(std::max(0, s.sx)), static_cast<std::uint32_t>(std::max(0, s.sy)),
                        s.tlx, s.tly);
    }
    MarkAmputated(slap, s, *crop, record);
    fingerImages[i] = std::move(crop);
    boxes[i] = record;
  }
  return 0;
}

std::int32_t extractCoreImage(const FingerSegmenter& segmenter, const TFPImage& finger, std::int32_t position,
                              std::unique_ptr<TFPImage>& result, std::uint32_t resultWidth,
                              std::uint32_t resultHeight) {
  if (resultWidth > TFPImage::kSizeLimit || resultHeight > TFPImage::kSizeLimit) return kCoreCanvasTooLarge;
  std::vector<FingerSegment> segments;
  const std::int32_t found = segmenter.findFingers(finger, position, 1, segments);
  if (found != 0) return found;
  const FingerSegment s = SegmentAt(segments, 0);
  if (s.sw <= 0 || s.sh <= 0) return kCoreEmptySegment;
  std::vector<imaging::GreyImage> cuts;
  if (segmenter.cutFingers(finger, {s}, cuts) != 0 || cuts.empty() || cuts[0].Empty()) return kCoreCutFailed;
  auto area = std::make_unique<TFPImage>(cuts[0]);
  if (resultWidth > 0 && resultHeight > 0 && !centreOnCanvas(*area, resultWidth, resultHeight)) return kCoreCutFailed;
  result = std::move(area);
  return 0;
}

bool centreOnCanvas(TFPImage& image, std::uint32_t canvasWidth, std::uint32_t canvasHeight) {
  const std::uint32_t w = image.width(), h = image.height();
  const std::uint32_t left = canvasWidth > w ? (canvasWidth - w) >> 1 : 0;
  const std::uint32_t top = canvasHeight > h ? (canvasHeight - h) >> 1 : 0;
  return image.resizeAndPlace(canvasWidth, canvasHeight, 0, 0, top, left) == 0;
}

}  // namespace vqt_segment
