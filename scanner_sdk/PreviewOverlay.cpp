#include "scanner_sdk/PreviewOverlay.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>

#include "scanner_sdk/WX_SDK.h"

namespace wx_sdk {

namespace {

constexpr int kDefaultFontHeight = 16;
constexpr int kFace = cv::FONT_HERSHEY_SIMPLEX;

template <class Record>
Record recordOf(const OverlayEntry& entry) {
  static_assert(sizeof(Record) <= kOverlayDescriptionSize);
  Record record;
  std::memcpy(&record, entry.description, sizeof record);
  return record;
}

// The picture's pixels seen as blue, green, red and a spare byte: the order of 0x00RRGGBB in memory.
cv::Mat canvasOf(PreviewPicture& picture) {
  return cv::Mat(picture.height, picture.width, CV_8UC4, picture.pixels.data());
}

cv::Scalar penColour(int32_t colour) {
  auto c = static_cast<uint32_t>(colour);
  return cv::Scalar(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF, 0);
}

// Coordinates computed from a record's values stay in range however large those are.
int32_t saturate(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// A width of 0 or less draws one pixel wide, as a solid pen of width 0 does.
int penThickness(int32_t width) { return std::clamp(width, 1, 255); }

void drawLine(cv::Mat& canvas, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t colour, int32_t width) {
  cv::line(canvas, cv::Point(x1, y1), cv::Point(x2, y2), penColour(colour), penThickness(width), cv::LINE_8);
}

// The text on an opaque white cell (the default background of a fresh drawing surface), its top
// edge at y and its left edge, right edge or middle at x by the alignment.
void drawText(cv::Mat& canvas, const WX_OverlayText& text) {
  std::string characters(text.text, strnlen(text.text, sizeof text.text));
  if (characters.empty()) return;
  int height = text.fontHeight == 0 ? kDefaultFontHeight : std::min(std::abs(text.fontHeight), 1000);
  double scale = cv::getFontScaleFromHeight(kFace, height, 1);
  int baseline = 0;
  cv::Size size = cv::getTextSize(characters, kFace, scale, 1, &baseline);
  int64_t x = text.x;
  int left = saturate(text.alignment == 0 ? x : text.alignment == 2 ? x - size.width : x - size.width / 2);
  int top = std::min(text.y, INT32_MAX - size.height - baseline);
  cv::rectangle(canvas, cv::Rect(left, top, size.width, size.height + baseline), cv::Scalar(255, 255, 255, 0),
                cv::FILLED);
  cv::putText(canvas, characters, cv::Point(left, top + size.height), kFace, scale, penColour(text.colour), 1,
              cv::LINE_8);
}

}  // namespace

int32_t overlayDescriptionSize(int32_t kind) {
  switch (kind) {
    case kOverlayText:
      return sizeof(WX_OverlayText);
    case kOverlayCross:
      return sizeof(WX_OverlayCross);
    case kOverlayLine:
      return sizeof(WX_OverlayLine);
    case kOverlayQuadrangle:
      return sizeof(WX_OverlayQuadrangle);
    default:
      return 0;
  }
}

uint32_t pictureColour(int32_t recordColour) {
  auto c = static_cast<uint32_t>(recordColour);
  return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

void drawOverlay(const OverlayEntry& entry, PreviewPicture& picture) {
  if (picture.width < 1 || picture.height < 1) return;
  cv::Mat canvas = canvasOf(picture);
  switch (entry.kind) {
    case kOverlayText:
      drawText(canvas, recordOf<WX_OverlayText>(entry));
      break;
    case kOverlayCross: {
      auto c = recordOf<WX_OverlayCross>(entry);
      int64_t x = c.x, y = c.y;
      drawLine(canvas, saturate(x - c.halfWidth), c.y, saturate(x + c.halfWidth), c.y, c.colour, c.penWidth);
      drawLine(canvas, c.x, saturate(y - c.halfHeight), c.x, saturate(y + c.halfHeight), c.colour, c.penWidth);
      break;
    }
    case kOverlayLine: {
      auto l = recordOf<WX_OverlayLine>(entry);
      drawLine(canvas, l.x1, l.y1, l.x2, l.y2, l.colour, l.penWidth);
      break;
    }
    case kOverlayQuadrangle: {
      auto q = recordOf<WX_OverlayQuadrangle>(entry);
      std::vector<cv::Point> corners{{q.x1, q.y1}, {q.x2, q.y2}, {q.x3, q.y3}, {q.x4, q.y4}};
      cv::polylines(canvas, corners, true, penColour(q.colour), penThickness(q.penWidth), cv::LINE_8);
      break;
    }
    default:
      break;
  }
}

}  // namespace wx_sdk
