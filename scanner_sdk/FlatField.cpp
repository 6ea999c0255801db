#include "scanner_sdk/FlatField.h"

#include <algorithm>

#include "scanner_sdk/ParallelKernels.h"

namespace wx_sdk {

namespace {

constexpr int32_t kFourFingerType = 32;

bool wellFormed(const imaging::GreyImage& image) { return image.pixels.size() == image.PixelCount(); }
bool wellFormed(const IntImage& image) {
  return image.width >= 0 && image.height >= 0 &&
         image.values.size() == static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

// Mean of the window around (r, c) cut at the border, with the divisions of a full window, an
// edge window and a corner window; tiny images that have other windows use the plain mean.
int32_t clippedMean(const imaging::GreyImage& image, int r, int c) {
  int sum = 0, count = 0;
  for (int y = std::max(r - 1, 0); y <= std::min(r + 1, image.height - 1); ++y) {
    for (int x = std::max(c - 1, 0); x <= std::min(c + 1, image.width - 1); ++x) {
      sum += image.At(x, y);
      ++count;
    }
  }
  return count == 4 ? sum >> 2 : sum / count;
}

// Entry (x, y) .. (x + spanX, y + spanY) lies in the reference.
bool covers(const IntImage& reference, int x, int y, int spanX, int spanY) {
  return x >= 0 && y >= 0 && int64_t{x} + spanX < reference.width && int64_t{y} + spanY < reference.height;
}

}  // namespace

IntImage meanFilter3x3ToInt(const imaging::GreyImage& image) {
  IntImage out{image.width, image.height, std::vector<int32_t>(image.PixelCount())};
  if (!wellFormed(image) || out.values.empty()) return out;
  bool kernelRows = image.width >= 2 && image.height >= 3;
  if (kernelRows) mean3x3(image.pixels.data(), out.values.data(), image.width, image.height);
  for (int r = 0; r < image.height; ++r) {
    if (kernelRows && r > 0 && r < image.height - 1) continue;
    for (int c = 0; c < image.width; ++c) {
      out.values[static_cast<std::size_t>(r) * image.width + c] = clippedMean(image, r, c);
    }
  }
  return out;
}

FlatFieldReference buildReference(const imaging::GreyImage& frame) {
  FlatFieldReference result;
  result.reference = meanFilter3x3ToInt(frame);
  std::size_t count = frame.PixelCount();
  if (count == 0 || !wellFormed(frame)) return result;
  int64_t sum = 0;
  for (uint8_t p : frame.pixels) sum += p;
  result.mean = static_cast<int32_t>(sum / static_cast<int64_t>(count));
  std::replace(result.reference.values.begin(), result.reference.values.end(), 0, result.mean);
  return result;
}

bool flatFieldCorrect(int32_t kind, int32_t deviceType, imaging::GreyImage& frame, const IntImage& reference, int x0,
                      int y0, int level) {
  if (!wellFormed(frame) || !wellFormed(reference)) return false;
  int w = frame.width, h = frame.height;
  if (frame.pixels.empty()) return true;
  int limit = level != 0 ? level : 255;
  uint8_t* pixels = frame.pixels.data();
  const int32_t* ref = reference.values.data();
  switch (kind) {
    case kFlatSameSize:
      if (!covers(reference, 0, 0, w - 1, h - 1)) return false;
      flatField1(limit, pixels, ref, w, h, reference.width, level);
      return true;
    case kFlatWindow:
    case kFlatRollWindow:
      if (!covers(reference, x0, y0, w - 1, h - 1)) return false;
      flatFieldRoll(limit, pixels, ref, w, h, reference.width, x0, y0);
      return true;
    case kFlatBinned:
      if (!covers(reference, x0, y0, 2 * (w - 1), 2 * (h - 1))) return false;
      flatField3(pixels, ref, w, h, reference.width, x0, y0, level);
      return true;
    case kFlatHalfSize:
      if (deviceType == kFourFingerType) {
        if (!covers(reference, 0, 0, 2 * (w - 1), 2 * (h - 1))) return false;
        flatField0Half(pixels, ref, w, h, reference.width, level);
        return true;
      }
      if (reference.width < 1) return false;
      flatField0(limit, pixels, ref, w, h, reference.width, reference.height, level);
      return true;
    default:
      return true;
  }
}

std::optional<int32_t> meanOfIntRect(const IntImage& image, int x, int y, int width, int height) {
  if (!wellFormed(image) || width < 1 || height < 1 || !covers(image, x, y, width - 1, height - 1)) return std::nullopt;
  int64_t sum = 0;
  for (int r = y; r < y + height; ++r) {
    const int32_t* row = image.values.data() + static_cast<std::size_t>(r) * image.width;
    for (int c = x; c < x + width; ++c) sum += row[c];
  }
  return static_cast<int32_t>(sum / (static_cast<int64_t>(width) * height));
}

}  // namespace wx_sdk
