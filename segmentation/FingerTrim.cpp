#include "segmentation/FingerTrim.h"

#include <new>

#include "segmentation/Imgfilter.h"

namespace vqt_segment {

std::int32_t gaussianWeights(TFPImage& image, double sigma) {
  TImgFilter filter;
  filter.Init(TImgFilter::kGaussian, sigma);
  std::array<double, TFPImage::kSmoothTaps>& weights = image.smoothKernel();
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(weights.size()); ++k) weights[k] = filter.coefficient(k);
  return filter.tapCount();
}

void findProfileDrop(const std::vector<double>& profile, std::uint32_t& segmentCount, ProfileSegment& segment) {
  const std::uint32_t n = static_cast<std::uint32_t>(profile.size());
  std::uint32_t end = n;
  for (std::uint32_t y = kTrimFirstRow; y < n; ++y) {
    if (profile[y] < kTrimDropLevel && profile[y - 1] >= kTrimDropLevel) {
      end = y;
      break;
    }
  }
  segment = ProfileSegment{0, end};
  segmentCount = 1;
}

void findProfileRun(const std::vector<double>& profile, double level, std::uint32_t& segmentCount,
                    ProfileSegment& segment) {
  const std::uint32_t n = static_cast<std::uint32_t>(profile.size());
  bool up = false, down = false;
  std::uint32_t firstDown = 0, lastDown = 0, lastUp = 0;
  for (std::uint32_t i = 1; i < n; ++i) {
    if (profile[i] >= level && profile[i - 1] < level) {
      up = true;
      lastUp = i;
    } else if (profile[i] < level && profile[i - 1] >= level) {
      if (!down) firstDown = i;
      down = true;
      lastDown = i;
    }
  }
  segmentCount = 1;
  if (!up && down) {
    segment = ProfileSegment{0, firstDown};
  } else if (up && !down) {
    segment = ProfileSegment{lastUp, n};
  } else if (up && down) {
    segment = ProfileSegment{lastUp, lastDown > lastUp ? lastDown : n};
  } else {
    segmentCount = 0;
  }
}

std::uint32_t heightProfileCut(TFPImage& finger, const TwoLevelImage& b) {
  const std::uint32_t h = b.height;
  std::vector<double> counts(h, 0.0), profile(h, 0.0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* line = b.rows.rows()[y];
    std::uint32_t dark = 0;
    for (std::uint32_t x = 0; x < b.width; ++x) dark += line[x] == kDark;
    counts[y] = dark;
  }
  const std::int32_t taps = gaussianWeights(finger, kTrimSigma);
  const std::uint32_t half = static_cast<std::uint32_t>(taps / 2);
  const std::array<double, TFPImage::kSmoothTaps>& weights = finger.smoothKernel();
  for (std::uint32_t y = half; y + half < h; ++y) {
    double sum = 0.0;
    for (std::int32_t k = 0; k < taps; ++k) sum += counts[y - half + k] * weights[k];
    profile[y] = sum;
  }
  std::uint32_t segments = 0;
  ProfileSegment drop;
  findProfileDrop(profile, segments, drop);
  // The kept part starts at row 0; the margin only acts below.
  std::uint32_t bottom = drop.end + kTrimMargin < h ? drop.end + kTrimMargin : h;
  if (bottom < kTrimMinHeight) bottom = kTrimMinHeight;
  if (bottom > kTrimMaxHeight) bottom = kTrimMaxHeight;
  return bottom;
}

BoxSpan widthProfileSegment(const TwoLevelImage& b) {
  const std::uint32_t w = b.width;
  std::vector<double> counts(w, 0.0);
  for (std::uint32_t y = 0; y < b.height; ++y) {
    const std::uint8_t* line = b.rows.rows()[y];
    for (std::uint32_t x = 0; x < w; ++x) counts[x] += line[x] == kDark;
  }
  // The level is the mean column count: fingers stand above it, the gaps between them below.
  const double level = meanOf(counts.data(), static_cast<std::int32_t>(w));
  std::uint32_t segments = 0;
  ProfileSegment run;
  findProfileRun(counts, level, segments, run);
  if (segments == 0) return BoxSpan{0, w};  // flat profile: keep the box as it is
  const std::uint32_t offset = run.start >= kTrimMargin ? run.start - kTrimMargin : 0;
  const std::uint32_t right = run.end + kTrimMargin < w ? run.end + kTrimMargin : w;
  return BoxSpan{offset, right - offset};
}

std::int32_t trimFingerHeight(TFPImage& finger, std::uint32_t& width, std::uint32_t& height) {
  try {
    const TwoLevelImage b = binariseByLocalMean(finger, kTrimThresholdFactor);
    const std::uint32_t kept = heightProfileCut(finger, b);
    width = finger.width();
    height = kept;
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

std::int32_t narrowWideBox(const TFPImage& box, std::uint32_t& offset, std::uint32_t& width) {
  try {
    const BoxSpan kept = widthProfileSegment(binariseByLocalMean(box, kTrimThresholdFactor));
    offset = kept.offset;
    width = kept.width;
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace vqt_segment
