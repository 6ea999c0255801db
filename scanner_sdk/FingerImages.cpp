#include "scanner_sdk/FingerImages.h"

#include <algorithm>
#include <cmath>

#include "imaging/QualityClass.h"

namespace wx_sdk {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::uint8_t kOutside = 255;

struct Corner {
  int x, y;
};

Corner cornerOf(const std::array<int, 8>& corners, int c) { return {corners[2 * c], corners[2 * c + 1]}; }

int roundedDistance(Corner a, Corner b) {
  return static_cast<int>(std::hypot(static_cast<double>(b.x - a.x), static_cast<double>(b.y - a.y)) + 0.5);
}

// The clipped bounding box of the corners: top-left and size.
struct Bounds {
  int x0, y0, width, height;
};

Bounds boundsOf(const std::array<int, 8>& b, int slapWidth, int slapHeight) {
  const Corner p0 = cornerOf(b, 0), p1 = cornerOf(b, 1), p2 = cornerOf(b, 2), p3 = cornerOf(b, 3);
  const int x0 = std::max(0, std::min(p0.x, p2.x)), x1 = std::min(slapWidth - 1, std::max(p1.x, p3.x));
  const int y0 = std::max(0, std::min(p0.y, p1.y)), y1 = std::min(slapHeight - 1, std::max(p2.y, p3.y));
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

bool validFinger(const imaging::SegmentationContext* context, const imaging::SegmentationResult* result, int index) {
  return result != nullptr && index >= 0 && index < result->count && index < imaging::kMostSegmentedFingers &&
         context->work[0] != nullptr;
}

void cutBounds(const imaging::RowImage& slap, const std::array<int, 8>& box, const Bounds& at, std::uint8_t* out) {
  for (int y = 0; y < at.height; ++y)
    for (int x = 0; x < at.width; ++x)
      out[static_cast<std::size_t>(y) * at.width + x] =
          pointInQuad(box, at.x0 + x, at.y0 + y) ? slap[at.y0 + y][at.x0 + x] : kOutside;
}

void cutTurned(const imaging::RowImage& slap, int slapWidth, int slapHeight, const std::array<int, 8>& box,
               int angleDegrees, int width, int height, std::uint8_t* out) {
  const double cx = (box[0] + box[2] + box[4] + box[6]) / 4.0, cy = (box[1] + box[3] + box[5] + box[7]) / 4.0;
  const double a = angleDegrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dx = x - width / 2.0, dy = y - height / 2.0;
      const double sx = dx * c - dy * s + cx, sy = dx * s + dy * c + cy;
      const int ix = static_cast<int>(std::trunc(sx)), iy = static_cast<int>(std::trunc(sy));
      std::uint8_t& pixel = out[static_cast<std::size_t>(y) * width + x];
      if (ix < 0 || ix > slapWidth - 2 || iy < 0 || iy > slapHeight - 2) {
        pixel = kOutside;
        continue;
      }
      const double fx = sx - ix, fy = sy - iy;
      const double top = slap[iy][ix] * (1 - fx) + slap[iy][ix + 1] * fx;
      const double bottom = slap[iy + 1][ix] * (1 - fx) + slap[iy + 1][ix + 1] * fx;
      pixel = static_cast<std::uint8_t>(std::clamp(top * (1 - fy) + bottom * fy, 0.0, 255.0));
    }
}

}  // namespace

bool pointInQuad(const std::array<int, 8>& corners, int x, int y) {
  // Around the quadrilateral: corners 0, 1, 3, 2, moved so that the point is the origin.
  const int order[4] = {0, 1, 3, 2};
  Corner p[4];
  for (int k = 0; k < 4; ++k) {
    const Corner c = cornerOf(corners, order[k]);
    p[k] = {c.x - x, c.y - y};
    if (p[k].x == 0 && p[k].y == 0) return true;
  }
  int right = 0, left = 0;
  for (int k = 0; k < 4; ++k) {
    const Corner a = p[k], b = p[(k + 1) % 4];
    const auto crossing = [&] {
      return (static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y) / static_cast<double>(b.y - a.y);
    };
    if ((a.y > 0) != (b.y > 0) && crossing() > 0) ++right;
    if ((a.y < 0) != (b.y < 0) && crossing() < 0) ++left;
  }
  // Different parities: the point lies on an edge.
  return (right % 2) != (left % 2) || right % 2 == 1;
}

int fingerImageSize(const imaging::SegmentationContext* context, const imaging::SegmentationResult* result, int* width,
                    int* height, int index, int rotate) {
  if (context == nullptr) return kFingerImageNoContext;
  if (!validFinger(context, result, index) || width == nullptr || height == nullptr) return kFingerImageFailed;
  const std::array<int, 8>& box = result->boxes[static_cast<std::size_t>(index)];
  int w = 0, h = 0;
  if (rotate != 0) {
    w = roundedDistance(cornerOf(box, 0), cornerOf(box, 1));
    h = roundedDistance(cornerOf(box, 0), cornerOf(box, 2));
  } else {
    const Bounds at = boundsOf(box, context->width, context->height);
    w = at.width;
    h = at.height;
  }
  // A box wholly outside the slap, or flat, has no image.
  if (w < 1 || h < 1) return kFingerImageFailed;
  *width = w;
  *height = h;
  return kFingerImageDone;
}

int extractFingerImage(const imaging::SegmentationContext* context, const imaging::SegmentationResult* result,
                       std::uint8_t* out, int width, int height, int* score, int index, int rotate) {
  if (context == nullptr) return kFingerImageNoContext;
  int w = 0, h = 0;
  if (fingerImageSize(context, result, &w, &h, index, rotate) != kFingerImageDone || out == nullptr ||
      score == nullptr || w != width || h != height)
    return kFingerImageFailed;
  const std::array<int, 8>& box = result->boxes[static_cast<std::size_t>(index)];
  const imaging::RowImage& slap = *context->work[0];
  if (rotate != 0) {
    cutTurned(slap, context->width, context->height, box, result->angles[static_cast<std::size_t>(index)], width,
              height, out);
  } else {
    cutBounds(slap, box, boundsOf(box, context->width, context->height), out);
  }
  // A quality that cannot be had fails the finger rather than rating it worst.
  return imaging::computeQualityScore(out, width, height, score) == imaging::kQualityDone ? kFingerImageDone
                                                                                          : kFingerImageFailed;
}

}  // namespace wx_sdk
