#include "segmentation/FingerSegmenter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/SlapSegmentation.h"
#include "segmentation/Fpimage.h"
#include "segmentation/ImageRotate.h"

namespace vqt_segment {
namespace {

constexpr std::int32_t kHandRightFour = 13;
constexpr std::int32_t kHandLeftFour = 14;
constexpr int kSearchMargin = 32;  // a multiple of the search's scale of 4

// Corners 0 tip left, 1 tip right, 2 joint left, 3 joint right as x, y pairs.
FingerSegment FromBox(const std::array<int, 8>& b) {
  FingerSegment s;
  s.tlx = b[0];
  s.tly = b[1];
  s.sx = (b[0] + b[2] + b[4] + b[6]) / 4;
  s.sy = (b[1] + b[3] + b[5] + b[7]) / 4;
  s.sw = static_cast<std::int32_t>(std::lround(std::hypot(b[2] - b[0], b[3] - b[1])));
  s.sh = static_cast<std::int32_t>(std::lround(std::hypot(b[4] - b[0], b[5] - b[1])));
  s.angle = static_cast<float>(std::atan2(-(b[3] - b[1]), b[2] - b[0]));
  return s;
}

double Area(const std::array<int, 8>& b) {
  return std::hypot(b[2] - b[0], b[3] - b[1]) * std::hypot(b[4] - b[0], b[5] - b[1]);
}

class OwnSegmenter final : public FingerSegmenter {
 public:
  std::int32_t findFingers(const TFPImage& image, std::int32_t hand, std::int32_t fingers,
                           std::vector<FingerSegment>& segments) const override {
    segments.clear();
    const int width = static_cast<int>(image.width()), height = static_cast<int>(image.height());
    std::unique_ptr<imaging::SegmentationContext> context = imaging::createSegmentationContext(width, height);
    if (!context || image.getRows() == nullptr) return imaging::kSegmentationNoResult;
    const std::uint8_t* pixels = image.getRows()[0];
    imaging::SegmentationResult result;
    int code = 0;
    if (fingers == 4) {
      const int kind = hand == kHandRightFour  ? imaging::kRightHand
                       : hand == kHandLeftFour ? imaging::kLeftHand
                                               : imaging::kEitherHand;
      code = imaging::segmentFourFingers(pixels, width, height, context.get(), &result, kind);
    } else if (fingers == 2) {
      // Two fingers side by side are the thumbs, whatever the hand code.
      code = imaging::segmentTwoFingers(pixels, width, height, context.get(), &result, imaging::kLeftHand);
    } else {
      // A finger cut from a slap reaches the cut's edges; the search needs bare platen on each
      // side of it, so it runs on the cut within a white margin.
      TFPImage framed(image);
      if (framed.resizeAndPlace(image.width() + 2 * kSearchMargin, image.height() + 2 * kSearchMargin, 0, 0,
                                kSearchMargin, kSearchMargin) != 0) {
        return imaging::kSegmentationNoResult;
      }
      const int framedWidth = static_cast<int>(framed.width()), framedHeight = static_cast<int>(framed.height());
      context = imaging::createSegmentationContext(framedWidth, framedHeight);
      if (!context) return imaging::kSegmentationNoResult;
      code = imaging::segmentOneFinger(framed.getRows()[0], framedWidth, framedHeight, context.get(), &result,
                                       imaging::kSingleFinger);
      // A cut at its least width takes in part of a neighbour: the finger is the larger of two.
      if (result.count == 0) {
        code = imaging::segmentTwoFingers(framed.getRows()[0], framedWidth, framedHeight, context.get(), &result,
                                          imaging::kRightHand);
        if (result.count == 2 && Area(result.boxes[1]) > Area(result.boxes[0])) result.boxes[0] = result.boxes[1];
        result.count = std::min(result.count, 1);
      }
      for (int i = 0; i < result.count; ++i)
        for (int c = 0; c < 8; ++c)
          result.boxes[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] -= kSearchMargin;
    }
    if (result.count == 0) return code < 0 ? code : imaging::kSegmentationFewerFingers;
    for (int i = 0; i < fingers; ++i) {
      if (i < result.count) {
        segments.push_back(FromBox(result.boxes[static_cast<std::size_t>(i)]));
      } else {
        FingerSegment missing;
        missing.err = kSegmentMissing;
        segments.push_back(missing);
      }
    }
    return 0;
  }

  std::int32_t cutFingers(const TFPImage& image, const std::vector<FingerSegment>& segments,
                          std::vector<imaging::GreyImage>& cuts) const override {
    cuts.clear();
    for (const FingerSegment& s : segments) {
      if (s.sw <= 0 || s.sh <= 0 || s.sw >= static_cast<std::int32_t>(TFPImage::kSizeLimit) ||
          s.sh >= static_cast<std::int32_t>(TFPImage::kSizeLimit)) {
        cuts.emplace_back();
        continue;
      }
      TFPImage cut(static_cast<std::uint32_t>(s.sw), static_cast<std::uint32_t>(s.sh));
      if (cut.getRows() == nullptr) return -1;
      copyRotatedRegion(image, cut.getRows(), s.angle, cut.width(), cut.height(),
                        static_cast<std::uint32_t>(std::max(0, s.sx)), static_cast<std::uint32_t>(std::max(0, s.sy)),
                        s.tlx, s.tly);
      cuts.push_back(cut.toGreyImage());
    }
    return 0;
  }
};

}  // namespace

const FingerSegmenter& ownFingerSegmenter() {
  static const OwnSegmenter segmenter;
  return segmenter;
}

}  // namespace vqt_segment
