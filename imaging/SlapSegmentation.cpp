#include "imaging/SlapSegmentation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "imaging/FingerColumns.h"
#include "imaging/ImageFilters.h"
#include "imaging/SlapMask.h"
#include "imaging/ThumbJoints.h"

namespace imaging {
namespace {

constexpr int kAngleLimit = 45;

struct Quarter {
  int w = 0, h = 0;
  std::unique_ptr<RowImage> mask, labels;
};

// The quarter-scale mask of a slap of the context's size, made on the context's work images.
Quarter MaskOf(const std::uint8_t* image, int width, int height, SegmentationContext& context) {
  Quarter q;
  q.w = width / 4;
  q.h = height / 4;
  q.mask = allocRowImage(q.w, q.h);
  q.labels = allocRowImage(q.w, q.h);
  RowImage* const work[4] = {context.work[0].get(), context.work[1].get(), context.work[2].get(),
                             context.work[3].get()};
  buildSlapMask(image, width, height, work, *q.mask);
  return q;
}

// A copy of a mask for one search: the search changes its mask and labels.
Quarter CopyOf(const Quarter& made) {
  Quarter q;
  q.w = made.w;
  q.h = made.h;
  q.mask = allocRowImage(q.w, q.h);
  q.labels = allocRowImage(q.w, q.h);
  copyRowImage(q.w, q.h, *made.mask, *q.mask);
  return q;
}

void AddBoxes(SegmentationResult& result, const std::vector<FingerBox>& boxes, int angle) {
  for (const FingerBox& box : boxes) {
    if (result.count >= kMostSegmentedFingers) return;
    for (int c = 0; c < 4; ++c) {
      result.boxes[result.count][2 * c] = 4 * box.corner[c].x;
      result.boxes[result.count][2 * c + 1] = 4 * box.corner[c].y;
    }
    result.angles[result.count] = angle;
    ++result.count;
  }
}

double Distance(LinePoint a, LinePoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Two or more fingers whose box is a small fraction, or a large multiple, of the others'.
bool SizesInconsistent(const std::vector<FingerBox>& boxes) {
  std::vector<double> area;
  for (const FingerBox& b : boxes)
    area.push_back(std::trunc(Distance(b.corner[0], b.corner[2])) * std::trunc(Distance(b.corner[0], b.corner[1])));
  for (std::size_t i = 0; i < area.size(); ++i) {
    int smaller = 0, larger = 0;
    for (std::size_t j = 0; j < area.size(); ++j) {
      if (i == j) continue;
      smaller += area[i] < 0.3 * area[j];
      larger += area[i] > 3.0 * area[j];
    }
    if (smaller >= 2 || larger >= 2) return true;
  }
  return false;
}

// Finger lengths from the image's lower edge along the hand's axis: the middle fingers must be
// the longer ones and the index finger must lie on the side the hand asks for.
int HandCheck(const std::vector<FingerBox>& boxes, const ColumnSearch& search, int h4, int kind) {
  const double a = search.angle * std::numbers::pi / 180;
  const double secant = std::cos(a) == 0 ? 1 : 1 / std::cos(a);
  std::array<int, 4> length{};
  for (int k = 0; k < 4; ++k) {
    const int top = h4 - (boxes[k].corner[0].y + boxes[k].corner[1].y) / 2 - 1;
    const int offset = search.bottom[search.fingers[k].line[1]] - search.bottom[search.fingers[0].line[0]];
    length[k] = static_cast<int>(offset * std::sin(a) + top * secant + 0.5);
  }
  const auto [l1, l2, l3, l4] = length;
  if (l1 > l2 || l4 > l3) return kSegmentationNotHandShaped;
  if (l2 > 1.5 * l1 && l2 > 1.5 * l3) return kSegmentationNotHandShaped;
  if (l3 > 1.5 * l2 && l3 > 1.5 * l4) return kSegmentationNotHandShaped;
  if (kind == kLeftHand && (l3 - l2) + (l4 - l1) <= 0) return kSegmentationOtherHand;
  if (kind == kRightHand && (l2 - l3) + (l1 - l4) <= 0) return kSegmentationOtherHand;
  return kSegmentationDone;
}

int FourFingers(Quarter& q, SegmentationResult& result, int kind) {
  ColumnSearch search;
  findFingerColumns(*q.mask, q.w, q.h, 4, -kAngleLimit, kAngleLimit, search);
  const int found = static_cast<int>(search.fingers.size());
  if (found < 1 || found > 4) return kSegmentationFewerFingers;
  if (std::abs(search.angle) == kAngleLimit) return kSegmentationAngleAtLimit;
  const std::vector<FingerBox> boxes = fitFingerBoxes(*q.mask, *q.labels, q.w, q.h, found, found, search, kind);
  AddBoxes(result, boxes, search.angle);
  if (found < 4) return kSegmentationFewerFingers;
  if (SizesInconsistent(boxes)) return kSegmentationInconsistentSizes;
  return HandCheck(boxes, search, q.h, kind);
}

// One thumb on its own half of the mask, upright or leaning outward by up to 5 degrees.
bool OneThumb(Quarter& q, int fromColumn, int toColumn, int minAngle, int maxAngle, SegmentationResult& result) {
  std::unique_ptr<RowImage> half = allocRowImage(q.w, q.h);
  copyRowImage(q.w, q.h, *q.mask, *half);
  for (int y = 0; y < q.h; ++y)
    for (int x = std::max(0, fromColumn); x <= std::min(q.w - 1, toColumn); ++x) (*half)[y][x] = 255;
  ColumnSearch search;
  findFingerColumns(*half, q.w, q.h, 1, minAngle, maxAngle, search);
  if (search.fingers.empty()) return false;
  AddBoxes(result, fitFingerBoxes(*half, *q.labels, q.w, q.h, 1, 1, search, kLeftHand), search.angle);
  return true;
}

int TwoFingers(Quarter& q, SegmentationResult& result, int kind) {
  ColumnSearch search;
  if (kind == kLeftHand) {
    // Two thumbs: found upright together, then each boxed at its own angle.
    findFingerColumns(*q.mask, q.w, q.h, 2, 0, 0, search);
    const int found = static_cast<int>(search.fingers.size());
    if (found == 1) AddBoxes(result, fitFingerBoxes(*q.mask, *q.labels, q.w, q.h, 2, 1, search, kind), 0);
    if (found != 2) return kSegmentationFewerFingers;
    const int split = (search.top[search.fingers[1].line[0]] + search.top[search.fingers[0].line[2]] + 1) / 2;
    if (!OneThumb(q, split, q.w - 1, 0, 5, result)) return kSegmentationFewerFingers;
    if (!OneThumb(q, 0, split, -5, 0, result)) return kSegmentationFewerFingers;
    return kSegmentationDone;
  }
  findFingerColumns(*q.mask, q.w, q.h, 2, -kAngleLimit, kAngleLimit, search);
  const int found = static_cast<int>(search.fingers.size());
  if (found < 1 || found > 2) return kSegmentationFewerFingers;
  if (std::abs(search.angle) == kAngleLimit) return kSegmentationAngleAtLimit;
  AddBoxes(result, fitFingerBoxes(*q.mask, *q.labels, q.w, q.h, 2, found, search, kind), search.angle);
  return found == 2 ? kSegmentationDone : kSegmentationFewerFingers;
}

int OneFinger(Quarter& q, SegmentationResult& result, int kind) {
  ColumnSearch search;
  findFingerColumns(*q.mask, q.w, q.h, 1, -5, 5, search);
  if (search.fingers.size() != 1) return kSegmentationFewerFingers;
  // A short peak is a finger seen at a slant: it is searched upright again.
  if (search.fingers[0].value[1] < 0.8 * q.h) {
    findFingerColumns(*q.mask, q.w, q.h, 1, 0, 0, search);
    if (search.fingers.size() != 1) return kSegmentationFewerFingers;
  }
  AddBoxes(result, fitFingerBoxes(*q.mask, *q.labels, q.w, q.h, 1, 1, search, kind), search.angle);
  return kSegmentationDone;
}

// A hand turned further than this has fingers that splay across the columns of its search, which
// then stop short of the joints: such a hand is turned upright and segmented again.
constexpr int kUprightLimit = 20;

// The platen's grey: the middle grey of the image's outermost rows and columns.
std::uint8_t BorderGrey(const std::uint8_t* image, int width, int height) {
  std::array<int, 256> count{};
  for (int x = 0; x < width; ++x) {
    ++count[image[x]];
    ++count[image[static_cast<std::size_t>(height - 1) * width + x]];
  }
  for (int y = 0; y < height; ++y) {
    ++count[image[static_cast<std::size_t>(y) * width]];
    ++count[image[static_cast<std::size_t>(y) * width + width - 1]];
  }
  const int half = width + height;
  int seen = 0;
  for (int g = 0; g < 256; ++g)
    if ((seen += count[g]) >= half) return static_cast<std::uint8_t>(g);
  return 255;
}

// A point turned by `degrees` about one centre and moved to another.
struct Turn {
  double cosine, sine, fromX, fromY, toX, toY;
  void apply(double x, double y, double& outX, double& outY) const {
    const double dx = x - fromX, dy = y - fromY;
    outX = toX + dx * cosine - dy * sine;
    outY = toY + dx * sine + dy * cosine;
  }
};

Turn MakeTurn(int degrees, double fromX, double fromY, double toX, double toY) {
  const double a = degrees * std::numbers::pi / 180;
  return {std::cos(a), std::sin(a), fromX, fromY, toX, toY};
}

// A hand turned by `angle` degrees (the column search's angle) turned upright on a canvas that
// holds all of the slap, with the canvas's mask, and the turn from the canvas back to the slap.
struct UprightSlap {
  int angle = 0;
  Turn back{};
  Quarter q;
};

// Null when the canvas cannot be made.
std::unique_ptr<UprightSlap> TurnUpright(const std::uint8_t* image, int width, int height, int angle) {
  const double a = angle * std::numbers::pi / 180;
  const int canvasWidth = std::min(
      kLargestSlapSide, (static_cast<int>(width * std::abs(std::cos(a)) + height * std::abs(std::sin(a))) + 8) & ~3);
  const int canvasHeight = std::min(
      kLargestSlapSide, (static_cast<int>(width * std::abs(std::sin(a)) + height * std::abs(std::cos(a))) + 8) & ~3);
  std::unique_ptr<SegmentationContext> context = createSegmentationContext(canvasWidth, canvasHeight);
  if (!context) return nullptr;
  auto upright = std::make_unique<UprightSlap>();
  upright->angle = angle;
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(canvasWidth) * canvasHeight,
                                   BorderGrey(image, width, height));
  // Each canvas pixel from the slap pixel it shows.
  upright->back = MakeTurn(angle, canvasWidth / 2.0, canvasHeight / 2.0, width / 2.0, height / 2.0);
  for (int y = 0; y < canvasHeight; ++y)
    for (int x = 0; x < canvasWidth; ++x) {
      double sx = 0, sy = 0;
      upright->back.apply(x, y, sx, sy);
      const int ix = static_cast<int>(std::lround(sx)), iy = static_cast<int>(std::lround(sy));
      if (ix >= 0 && ix < width && iy >= 0 && iy < height)
        canvas[static_cast<std::size_t>(y) * canvasWidth + x] = image[static_cast<std::size_t>(iy) * width + ix];
    }
  upright->q = MaskOf(canvas.data(), canvasWidth, canvasHeight, *context);
  return upright;
}

// Four fingers of `kind` on the upright slap, their boxes turned back onto the slap. The first
// pass's result stays when the upright one finds no finger.
int FourFingersUpright(const UprightSlap& upright, SegmentationResult* result, int kind) {
  SegmentationResult turned;
  Quarter q = CopyOf(upright.q);
  const int code = FourFingers(q, turned, kind);
  if (turned.count == 0) return code;
  for (int i = 0; i < turned.count; ++i) {
    for (int c = 0; c < 4; ++c) {
      double x = 0, y = 0;
      upright.back.apply(turned.boxes[i][2 * c], turned.boxes[i][2 * c + 1], x, y);
      // Corners stay on the quarter-scale grid the boxes were fitted on.
      turned.boxes[i][2 * c] = 4 * static_cast<int>(std::lround(x / 4));
      turned.boxes[i][2 * c + 1] = 4 * static_cast<int>(std::lround(y / 4));
    }
    turned.angles[i] += upright.angle;
  }
  *result = turned;
  return code;
}

bool CodesApply(int code) {
  return code == kSegmentationDone || code == kSegmentationInconsistentSizes || code == kSegmentationNotHandShaped ||
         code == kSegmentationOtherHand;
}

void SetCodes(SegmentationResult& result, const std::vector<int>& codes) {
  for (std::size_t i = 0; i < codes.size() && i < static_cast<std::size_t>(kMostSegmentedFingers); ++i)
    result.codes[i] = codes[i];
}

// segmentFourFingers for each of `kinds` on one slap: the slap's mask, and the upright slap of a
// hand turned beyond kUprightLimit, are made once for all of them.
template <std::size_t N>
std::array<int, N> FourFingersOfEachKind(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                                         const std::array<int, N>& kinds, std::array<SegmentationResult, N>& results) {
  std::array<int, N> codes;
  results.fill(SegmentationResult{});
  if (!context) {
    codes.fill(kSegmentationNoResult);
    return codes;
  }
  if (!image || width != context->width || height != context->height) {
    codes.fill(kSegmentationContextMismatch);
    return codes;
  }
  const Quarter slap = MaskOf(image, width, height, *context);
  std::unique_ptr<UprightSlap> upright;
  for (std::size_t i = 0; i < N; ++i) {
    SegmentationResult& result = results[i];
    Quarter q = CopyOf(slap);
    int code = FourFingers(q, result, kinds[i]);
    if (result.count > 0 && std::abs(result.angles[0]) > kUprightLimit) {
      if (!upright || upright->angle != result.angles[0]) upright = TurnUpright(image, width, height, result.angles[0]);
      if (upright) code = FourFingersUpright(*upright, &result, kinds[i]);
    }
    if (CodesApply(code))
      SetCodes(result, kinds[i] == kLeftHand    ? std::vector<int>{10, 9, 8, 7}
                       : kinds[i] == kRightHand ? std::vector<int>{2, 3, 4, 5}
                                                : std::vector<int>(4, kUnknownFinger));
    codes[i] = code;
  }
  return codes;
}

}  // namespace

std::unique_ptr<SegmentationContext> createSegmentationContext(int width, int height) {
  if (width < kSmallestSlapSide || height < kSmallestSlapSide || width > kLargestSlapSide || height > kLargestSlapSide)
    return nullptr;
  auto context = std::make_unique<SegmentationContext>();
  context->width = width;
  context->height = height;
  for (auto& image : context->work) image = allocRowImage(width, height);
  return context;
}

int segmentSlap(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                SegmentationResult* result, int fingersSought, int kind) {
  if (!context || !result) return kSegmentationNoResult;
  *result = SegmentationResult{};
  if (!image || width != context->width || height != context->height) return kSegmentationContextMismatch;
  Quarter q = MaskOf(image, width, height, *context);
  switch (fingersSought) {
    case 4:
      return FourFingers(q, *result, kind);
    case 2: {
      const int code = TwoFingers(q, *result, kind);
      if (kind == kLeftHand) {
        for (int i = 0; i < result->count; ++i) reachThumbToJoint(image, width, height, result->boxes[i]);
      }
      return code;
    }
    default:
      return OneFinger(q, *result, kind);
  }
}

int segmentFourFingers(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                       SegmentationResult* result, int kind) {
  std::array<SegmentationResult, 1> results;
  const int code = FourFingersOfEachKind(image, width, height, context, {kind}, results)[0];
  if (result) *result = results[0];
  return code;
}

std::array<int, 2> segmentFourFingersOfEachHand(const std::uint8_t* image, int width, int height,
                                                SegmentationContext* context,
                                                std::array<SegmentationResult, 2>& results) {
  return FourFingersOfEachKind(image, width, height, context, {kRightHand, kLeftHand}, results);
}

BoxBounds boxBounds(const std::array<int, 8>& corners) {
  BoxBounds b{corners[0], corners[1], corners[0], corners[1]};
  for (int c = 1; c < 4; ++c) {
    b.left = std::min(b.left, corners[2 * c]);
    b.right = std::max(b.right, corners[2 * c]);
    b.top = std::min(b.top, corners[2 * c + 1]);
    b.bottom = std::max(b.bottom, corners[2 * c + 1]);
  }
  return b;
}

bool fingerCutByImageEdge(const std::uint8_t* image, int width, int height, const std::array<int, 8>& corners) {
  if (!image || width <= 0 || height <= 0) return false;
  const auto [x0, y0, x1, y1] = boxBounds(corners);
  // A box this near an edge may hold print that goes on beyond it (corners lie on a grid of 4).
  constexpr int kNear = 16;
  const int left = std::max(0, x0), right = std::min(width - 1, x1);
  const int top = std::max(0, y0), bottom = std::min(height - 1, y1);
  if (left > right || top > bottom) return false;
  const auto printOver = [&](int fromX, int fromY, int stepX, int stepY, int count) {
    int print = 0;
    for (int i = 0; i < count; ++i)
      print += image[static_cast<std::size_t>(fromY + i * stepY) * width + fromX + i * stepX] < kPrintGrey;
    return print > kCutShare * count;
  };
  return (x0 <= kNear && printOver(0, top, 0, 1, bottom - top + 1)) ||
         (x1 >= width - 1 - kNear && printOver(width - 1, top, 0, 1, bottom - top + 1)) ||
         (y0 <= kNear && printOver(left, 0, 1, 0, right - left + 1));
}

int segmentTwoFingers(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                      SegmentationResult* result, int kind) {
  if (!context) return kSegmentationNoResult;
  const int code = segmentSlap(image, width, height, context, result, 2, kind);
  if (CodesApply(code))
    SetCodes(*result, kind == kLeftHand ? std::vector<int>{6, 1} : std::vector<int>(2, kUnknownFinger));
  return code;
}

int segmentOneFinger(const std::uint8_t* image, int width, int height, SegmentationContext* context,
                     SegmentationResult* result, int kind) {
  if (!context) return kSegmentationNoResult;
  const int code = segmentSlap(image, width, height, context, result, 1, kind);
  if (CodesApply(code)) SetCodes(*result, {kind == kLeftHand ? 6 : kind == kRightHand ? 1 : kUnknownFinger});
  return code;
}

}  // namespace imaging
