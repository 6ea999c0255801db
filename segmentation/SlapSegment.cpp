#include "segmentation/SlapSegment.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "imaging/SlapSegmentation.h"
#include "segmentation/AmpScore.h"
#include "segmentation/BoxTopology.h"
#include "segmentation/FingerTrim.h"
#include "segmentation/SlapBlobs.h"
#include "segmentation/SlapHand.h"

namespace vqt_segment {
namespace {

struct Candidate {
  FingerBoxRecord box;
  std::unique_ptr<TFPImage> image;  // none for a box of zero width or height
};

std::unique_ptr<TFPImage> Crop(const TFPImage& source, std::int32_t w, std::int32_t h, std::int32_t top,
                               std::int32_t left) {
  auto image = std::make_unique<TFPImage>(w, h);
  cropRegion(source, w, h, top, left, *image);
  return image;
}

// The amputation score of a cut finger, and the latent mark of a faint one.
void Score(Candidate& candidate) {
  FingerBoxRecord& b = candidate.box;
  b.as = ridgePresenceScore(*candidate.image);
  if (b.as <= kLatentScore && meanGreyLevel(*candidate.image) >= kLatentGrey) b.err = kBoxLatent;
}

// Scales a quarter-resolution box to the slap, adds the margins, applies the size limits and
// cuts, trims and scores its finger.
void ShapeBox(const TSlapImage& slap, Candidate& candidate) {
  const std::int32_t W = static_cast<std::int32_t>(slap.width());
  const std::int32_t H = static_cast<std::int32_t>(slap.height());
  FingerBoxRecord& b = candidate.box;
  const std::int32_t scale = kDecimation;
  b.tlx *= scale;
  b.tly *= scale;
  b.w *= scale;
  b.h *= scale;
  b.cx *= scale;
  b.cy *= scale;
  const std::int32_t m = kBoxMargin;
  if (b.tlx > 2 * m) {
    b.tlx -= m;
    b.w += m;
  } else {
    b.w += b.tlx;
    b.tlx = 0;
  }
  if (b.tlx + b.w < W - 2 * m) {
    b.w += m;
  } else {
    b.w = W - b.tlx - 1;
  }
  if (b.tly < m) {
    b.h += b.tly;
    b.tly = 0;
  }
  if (b.tly + b.h > H - m) b.h = H - b.tly - 1;
  b.cx = b.tlx + b.w / 2;

  if (b.h > kBoxMaxSide) {
    b.h = kBoxMaxSide;
    b.cy = b.tly + kBoxMaxSide / 2;
    b.err = kBoxHeightCut;
  } else if (b.h < kBoxMinSide) {
    b.h = kBoxMinSide;
    b.cy = b.tly + kBoxMinSide / 2;
    b.err = kBoxHeightRaised;
  }

  if (b.w > kBoxMaxSide) {
    std::uint32_t offset = 0, width = 0;
    if (narrowWideBox(*Crop(slap, b.w, b.h, b.tly, b.tlx), offset, width) == 0) {
      b.tlx += static_cast<std::int32_t>(offset);
      b.w = std::min(static_cast<std::int32_t>(width), kBoxMaxSide);
      b.cx = b.tlx + b.w / 2;
      b.err = kBoxNarrowed;
    }
  } else if (b.w < kBoxMinSide) {
    b.w = kBoxMinSide;
    b.cx = b.tlx + kBoxMinSide / 2;
    b.err = kBoxWidthRaised;
  }

  if (b.w == 0 || b.h == 0) return;
  candidate.image = Crop(slap, b.w, b.h, b.tly, b.tlx);
  if (b.h == kBoxMaxSide) {
    std::uint32_t width = 0, kept = 0;
    if (trimFingerHeight(*candidate.image, width, kept) == 0) {
      candidate.image = Crop(*candidate.image, b.w, static_cast<std::int32_t>(kept), 0, 0);
      b.h = static_cast<std::int32_t>(kept);
      b.cy = b.tly + b.h / 2;
    }
  }
  Score(candidate);
}

// One side of a turned finger's upright box: the reach of its quadrilateral within the size
// limits, with the code of a limit applied.
std::int32_t LimitedSide(std::int32_t reach, std::int32_t cutCode, std::int32_t raisedCode, std::int32_t& err) {
  if (reach > kBoxMaxSide) {
    err = cutCode;
    return kBoxMaxSide;
  }
  if (reach < kBoxMinSide) {
    err = raisedCode;
    return kBoxMinSide;
  }
  return reach;
}

// A turned finger's upright box around the middle of its quadrilateral (corners in slap pixels,
// x and y in turn), cut from the slap and scored. Its middle lies on the finger; its corners take
// in parts of the neighbours.
void ShapeTurnedBox(const TSlapImage& slap, const std::array<int, 8>& corners, Candidate& candidate) {
  const auto [x0, y0, x1, y1] = imaging::boxBounds(corners);
  FingerBoxRecord& b = candidate.box;
  b = FingerBoxRecord{};
  b.w = LimitedSide(x1 - x0, kBoxNarrowed, kBoxWidthRaised, b.err);
  b.h = LimitedSide(y1 - y0, kBoxHeightCut, kBoxHeightRaised, b.err);
  b.tlx = std::max(0, (x0 + x1) / 2 - b.w / 2);
  b.tly = std::max(0, (y0 + y1) / 2 - b.h / 2);
  b.cx = b.tlx + b.w / 2;
  b.cy = b.tly + b.h / 2;
  b.blobSize = (x1 - x0) * (y1 - y0) / static_cast<std::int32_t>(kDecimation * kDecimation);
  candidate.image = Crop(slap, b.w, b.h, b.tly, b.tlx);
  Score(candidate);
}

// From the vertical order of the outer boxes: the little finger stands lower than the index,
// the ring lower than the middle.
std::int32_t TypeOfFour(const std::vector<const FingerBoxRecord*>& out) {
  if (out[3]->tly < out[0]->tly && out[2]->tly < out[1]->tly) return kSlapLeftFour;
  if (out[3]->tly > out[0]->tly && out[2]->tly > out[1]->tly) return kSlapRightFour;
  return kSlapUnknown;
}

// A hand turned this far (the turn of its print's edges) has upright boxes that take in parts of
// its neighbours, and fingers pressed together that no valley parts: its fingers are found along
// the hand's own axis instead.
constexpr double kTurnedHandRadians = 20 * 3.14159265358979323846 / 180;
// The rotated-box search looks no further; what turns further (a finger lying across) is no hand
// turned.
constexpr double kMostTurnedRadians = 45 * 3.14159265358979323846 / 180;

// Fingers of one hand are about as wide as each other: a box this many times as wide as the
// narrowest of its slap holds two fingers.
constexpr double kPairAcross = 1.6;

// The fingers of a turned four-finger slap from the rotated-box search, which follows each finger
// along the hand's own axis: an upright box around each finger's quadrilateral, in the search's
// order, at most four, without the boxes that hold two fingers. The hand of four boxes: the one
// they fit while the other does not; else none. No box where the search finds no finger.
std::vector<Candidate> TurnedFingers(const TSlapImage& slap, std::int32_t& type) {
  type = kSlapUnknown;
  const int width = static_cast<int>(slap.width()), height = static_cast<int>(slap.height());
  std::unique_ptr<imaging::SegmentationContext> context = imaging::createSegmentationContext(width, height);
  if (!context || slap.getRows() == nullptr) return {};
  std::array<imaging::SegmentationResult, 2> results;
  const auto [right, left] =
      imaging::segmentFourFingersOfEachHand(slap.getRows()[0], width, height, context.get(), results);
  if (right == imaging::kSegmentationDone && left != imaging::kSegmentationDone) type = kSlapRightFour;
  if (left == imaging::kSegmentationDone && right != imaging::kSegmentationDone) type = kSlapLeftFour;
  // The boxes do not depend on the hand asked for; only the checks after them do.
  const imaging::SegmentationResult& found = results[0].count > 0 ? results[0] : results[1];
  const int count = std::min(found.count, 4);
  std::array<double, 4> across{};
  for (int i = 0; i < count; ++i) {
    const std::array<int, 8>& c = found.boxes[static_cast<std::size_t>(i)];
    across[static_cast<std::size_t>(i)] = std::hypot(c[2] - c[0], c[3] - c[1]);
  }
  const double narrowest = count > 0 ? *std::min_element(across.begin(), across.begin() + count) : 0;
  std::vector<Candidate> fingers;
  for (int i = 0; i < count; ++i) {
    // Two fingers pressed together that the search did not part: not a finger found.
    if (across[static_cast<std::size_t>(i)] > kPairAcross * narrowest) continue;
    ShapeTurnedBox(slap, found.boxes[static_cast<std::size_t>(i)], fingers.emplace_back());
  }
  if (fingers.size() < 4) type = kSlapUnknown;
  return fingers;
}

}  // namespace

std::int32_t cropRegion(const TFPImage& source, std::uint32_t w, std::uint32_t h, std::uint32_t top, std::uint32_t left,
                        TFPImage& destination) {
  if (w == 0 || h == 0 || w >= TFPImage::kSizeLimit || h >= TFPImage::kSizeLimit) return -2;
  if (source.width() < w && source.height() < h) return -1;
  if (source.getRows() == nullptr) return 0;
  RowArray<std::uint8_t> canvas = alloc2D<std::uint8_t>(h, w);
  if (canvas.empty()) return 0;
  std::memset(canvas.block(), 255, static_cast<std::size_t>(w) * h);
  if (top < source.height() && left < source.width()) {
    const std::uint32_t rows = std::min(h, source.height() - top);
    const std::uint32_t columns = std::min(w, source.width() - left);
    for (std::uint32_t r = 0; r < rows; ++r) std::memcpy(canvas.rows()[r], source.getRows()[top + r] + left, columns);
  }
  destination.assignRows(canvas.rows(), w, h);
  return 0;
}

std::int32_t segmentSlapBoxes(TSlapImage& slap, FingerImageSlots& fingerImages, const FingerBoxSlots& boxes,
                              std::int32_t expectedFingers, std::int32_t& foundFingers, std::int32_t slapType,
                              std::int32_t& detectedSlapType, bool useContrastMap) {
  slap.setDetectedSlapType(kSlapUnknown);
  std::vector<FingerBoxRecord> found;
  double turn = 0;
  bool printed = false;
  {
    std::uint32_t qw = 0, qh = 0;
    std::uint8_t* const* quarterRows = slap.reduceToQuarter(qw, qh);
    TFPImage quarter(qw, qh);
    if (quarterRows != nullptr && quarter.getRows() != nullptr) {
      std::memcpy(quarter.getRows()[0], quarterRows[0], static_cast<std::size_t>(qw) * qh);
    }
    const std::int32_t labelled = findFingerBlobs(quarter, slapType, found);
    if (labelled < 0) return labelled;
    // Fingers pressed together form one region: cut it along the valleys between their tips.
    const TwoLevelImage dark = binariseByLocalMean(quarter, kBlobThresholdFactor);
    printed = printTurn(dark, turn);
    std::vector<FingerBoxRecord> apart;
    for (const FingerBoxRecord& candidate : found)
      for (const FingerBoxRecord& part : splitAtValleys(dark, candidate)) apart.push_back(part);
    found = std::move(apart);
  }
  if (found.size() > kMaxWorkedCandidates) found.resize(kMaxWorkedCandidates);

  const double across = std::abs(turn);
  const bool turned = slapType != kSlapThumbs && printed && across > kTurnedHandRadians && across < kMostTurnedRadians;
  std::int32_t turnedType = kSlapUnknown;
  std::vector<Candidate> candidates;
  if (turned) {
    candidates = TurnedFingers(slap, turnedType);
  } else {
    candidates.resize(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      candidates[i].box = found[i];
      ShapeBox(slap, candidates[i]);
    }
  }

  std::set<std::int32_t> removed;
  std::int32_t fingers = static_cast<std::int32_t>(candidates.size());
  if (candidates.size() > 1 && !turned) {
    std::vector<FingerBoxRecord> shaped;
    for (const Candidate& c : candidates) shaped.push_back(c.box);
    fingers = checkTopology(slap.width(), shaped, removed);
  }

  std::vector<const FingerBoxRecord*> out;
  for (std::size_t i = 0; i < candidates.size() && out.size() < fingerImages.size(); ++i) {
    if (removed.count(static_cast<std::int32_t>(i)) != 0) continue;
    const std::size_t k = out.size();
    fingerImages[k] =
        candidates[i].image ? std::make_unique<TFPImage>(*candidates[i].image) : std::make_unique<TFPImage>();
    if (boxes[k] != nullptr) *boxes[k] = candidates[i].box;
    out.push_back(&candidates[i].box);
  }

  std::int32_t type = kSlapUnknown;
  if (fingers == 4 && out.size() == 4) {
    if (turned) {
      type = turnedType;
    } else {
      // The hand from its fingertips along its own axis; from the boxes' tops when a box shows no
      // print.
      std::vector<FingerAxis> axes(4);
      bool measured = true;
      for (std::size_t k = 0; k < 4; ++k) measured = measured && fingerAxis(*fingerImages[k], *out[k], axes[k]);
      type = measured ? handFromTips(axes) : TypeOfFour(out);
    }
  }
  if (expectedFingers == 2 && fingers == 2) type = kSlapThumbs;
  foundFingers = fingers;
  detectedSlapType = type;
  slap.setDetectedSlapType(type);
  return 0;
}

}  // namespace vqt_segment
