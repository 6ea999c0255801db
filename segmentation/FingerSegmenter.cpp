#include "segmentation/FingerSegmenter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "imaging/SlapSegmentation.h"
#include "segmentation/Fpimage.h"
#include "segmentation/ImageRotate.h"

namespace vqt_segment {
namespace {

constexpr std::int32_t kHandRightFour = 13;
constexpr std::int32_t kHandLeftFour = 14;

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
      code = imaging::segmentOneFinger(pixels, width, height, context.get(), &result, imaging::kSingleFinger);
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
