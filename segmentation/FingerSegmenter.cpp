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

// A thumb's first joint lies about 1.3 widths below its tip; the crease is searched from 0.8 to
// 2 widths, and a thumb without a crease that shows is cut at the usual length.
constexpr double kJointFrom = 0.8, kJointTo = 2.0, kUsualJoint = 1.3;

// Mean grey along a line across the finger at each step down its axis, the line turned by
// `tilt` from the box's own across direction and 70 % of the box's width long; -1 where the
// line lies wholly off the image.
std::vector<double> AcrossProfile(const TFPImage& image, const FingerSegment& s, double tilt, int steps) {
  const double a = s.angle;
  const double down_x = std::sin(a), down_y = std::cos(a);
  const double across_x = std::cos(a + tilt), across_y = -std::sin(a + tilt);
  const double middle_x = s.tlx + 0.5 * s.sw * std::cos(a), middle_y = s.tly - 0.5 * s.sw * std::sin(a);
  std::vector<double> profile(static_cast<std::size_t>(steps), -1);
  const int W = static_cast<int>(image.width()), H = static_cast<int>(image.height());
  const int reach = static_cast<int>(0.35 * s.sw);
  for (int t = 0; t < steps; ++t) {
    double sum = 0;
    int count = 0;
    for (int c = -reach; c <= reach; ++c) {
      const int x = static_cast<int>(std::lround(middle_x + t * down_x + c * across_x));
      const int y = static_cast<int>(std::lround(middle_y + t * down_y + c * across_y));
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      sum += image.getRows()[y][x];
      ++count;
    }
    if (count > 0) profile[static_cast<std::size_t>(t)] = sum / count;
  }
  return profile;
}

// Moves the lower edge of a thumb's box to its first joint: the bright crease right across the
// finger with print on both sides (at any slant within 20 degrees of the box's), or the usual
// length when none shows (never past the print's end).
void ReachToJoint(const TFPImage& image, FingerSegment& s) {
  if (s.sw <= 0) return;
  constexpr double kPi = 3.14159265358979323846;
  constexpr int kBand = 4, kPrintAround = 40;
  const int steps = static_cast<int>(kJointTo * s.sw) + 1;
  int joint = -1;
  double brightest = 0;
  std::vector<double> upright;
  for (int degrees = -20; degrees <= 20; degrees += 2) {
    const std::vector<double> grey = AcrossProfile(image, s, degrees * kPi / 180, steps);
    if (degrees == 0) upright = grey;
    auto mean = [&](int from, int to) {
      double sum = 0;
      int count = 0;
      for (int t = std::max(0, from); t < std::min(to, steps); ++t)
        if (grey[static_cast<std::size_t>(t)] >= 0) {
          sum += grey[static_cast<std::size_t>(t)];
          ++count;
        }
      return count > 0 ? sum / count : 255.0;
    };
    const double print = mean(static_cast<int>(0.2 * s.sw), static_cast<int>(0.7 * s.sw));
    const double bright = print + 0.5 * (255 - print);
    for (int t = static_cast<int>(kJointFrom * s.sw); t + kPrintAround < steps; ++t) {
      const double band = mean(t - kBand, t + kBand + 1);
      if (band < bright || band <= brightest) continue;
      if (mean(t - kPrintAround, t - kBand - 2) > bright || mean(t + kBand + 2, t + kPrintAround) > bright) continue;
      brightest = band;
      joint = t;
    }
  }
  if (joint < 0) {
    // No crease: the usual length, or where the print ends before it.
    joint = static_cast<int>(kUsualJoint * s.sw);
    double print = 0;
    int count = 0;
    for (int t = static_cast<int>(0.2 * s.sw); t < static_cast<int>(0.7 * s.sw) && t < steps; ++t)
      if (upright[static_cast<std::size_t>(t)] >= 0) {
        print += upright[static_cast<std::size_t>(t)];
        ++count;
      }
    const double bright = count > 0 ? print / count + 0.5 * (255 - print / count) : 255;
    for (int t = static_cast<int>(0.5 * s.sw); t < joint && t < steps; ++t)
      if (upright[static_cast<std::size_t>(t)] < 0 || upright[static_cast<std::size_t>(t)] > bright) {
        joint = t;
        break;
      }
  }
  s.sh = joint;
  const double a = s.angle;
  s.sx = static_cast<std::int32_t>(std::lround(s.tlx + 0.5 * s.sw * std::cos(a) + 0.5 * s.sh * std::sin(a)));
  s.sy = static_cast<std::int32_t>(std::lround(s.tly - 0.5 * s.sw * std::sin(a) + 0.5 * s.sh * std::cos(a)));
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
        if (fingers == 2) ReachToJoint(image, segments.back());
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
