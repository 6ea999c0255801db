#include "scanner_sdk/RollThumbnail.h"

#include <cstdlib>

namespace wx_sdk {

namespace {

constexpr int kShift = 2;  // every fourth pixel of every fourth row
constexpr int kMovedGrey = 16;
constexpr int kMovedPixels = 20;

bool wellFormed(const imaging::GreyImage& frame) {
  return frame.PixelCount() > 0 && frame.pixels.size() == frame.PixelCount();
}

}  // namespace

void RollThumbnail::store(const imaging::GreyImage& frame) {
  if (!wellFormed(frame)) return;
  const int width = frame.width >> kShift, height = frame.height >> kShift;
  if (thumbnail_.width != width || thumbnail_.height != height || thumbnail_.Empty()) {
    thumbnail_ = imaging::GreyImage(width, height);
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) thumbnail_.At(x, y) = frame.At(x << kShift, y << kShift);
  }
}

RollChange RollThumbnail::compare(const imaging::GreyImage& frame) const {
  if (!wellFormed(frame) || thumbnail_.Empty() || thumbnail_.width != frame.width >> kShift ||
      thumbnail_.height != frame.height >> kShift) {
    return kRollNoThumbnail;
  }
  int moved = 0;
  for (int y = 0; y < thumbnail_.height; ++y) {
    for (int x = 0; x < thumbnail_.width; ++x) {
      if (std::abs(thumbnail_.At(x, y) - frame.At(x << kShift, y << kShift)) >= kMovedGrey) ++moved;
    }
  }
  return moved >= kMovedPixels ? kRollMoved : kRollStill;
}

}  // namespace wx_sdk
