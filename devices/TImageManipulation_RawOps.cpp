// TImageManipulation: operations on raw images in the caller's buffer and their bitmap forms.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "devices/TImageManipulation.h"

namespace devices {

namespace {

constexpr std::uint8_t kWhite = 255;
// A dark band shorter than this is not the fingerprint area.
constexpr std::size_t kMinimumDarkRun = 100;

std::size_t Bytes(std::size_t width, std::size_t height, std::size_t bytesPerPixel = 1) {
  return width * height * bytesPerPixel;
}

// The mean of the pixels, whole-number division; 0 for none.
int Mean(const std::uint8_t* image, std::size_t count) {
  if (count == 0) return 0;
  unsigned long long sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += image[i];
  return static_cast<int>(sum / count);
}

// Writes `rows` rows of `width` pixels with `left` and `right` white columns beside each, and
// `top` and `bottom` white rows above and below, into `out` (the grown image).
void Pad(const std::uint8_t* image, std::size_t width, std::size_t height, std::size_t left, std::size_t right,
         std::size_t top, std::size_t bottom, std::uint8_t fill, std::size_t bytesPerPixel, std::uint8_t* out) {
  const std::size_t rowBytes = width * bytesPerPixel;
  const std::size_t grownRow = (width + left + right) * bytesPerPixel;
  std::memset(out, fill, grownRow * (height + top + bottom));
  for (std::size_t y = 0; y < height; ++y) {
    std::memcpy(out + (top + y) * grownRow + left * bytesPerPixel, image + y * rowBytes, rowBytes);
  }
}

// Grows in place through a copy of the image.
bool GrowInPlace(std::uint8_t* image, std::size_t size, std::size_t width, std::size_t height, std::size_t left,
                 std::size_t right, std::size_t top, std::size_t bottom) {
  const std::size_t grown = Bytes(width + left + right, height + top + bottom);
  if (image == nullptr || size < grown) return false;
  const std::vector<std::uint8_t> copy(image, image + Bytes(width, height));
  Pad(copy.data(), width, height, left, right, top, bottom, kWhite, 1, image);
  return true;
}

// Keeps columns [first, first + kept) of every row and rows [top, top + rows), packed.
bool KeepArea(std::uint8_t* image, std::size_t size, std::size_t width, std::size_t height, std::size_t first,
              std::size_t kept, std::size_t top, std::size_t rows) {
  if (image == nullptr || size < Bytes(width, height)) return false;
  for (std::size_t y = 0; y < rows; ++y) std::memmove(image + y * kept, image + (top + y) * width + first, kept);
  return true;
}

bool FlipRows(std::uint8_t* image, std::size_t size, std::size_t width, std::size_t height, std::size_t bytesPerPixel) {
  if (image == nullptr || size < Bytes(width, height, bytesPerPixel)) return false;
  const std::size_t rowBytes = width * bytesPerPixel;
  for (std::size_t y = 0; y < height / 2; ++y) {
    std::swap_ranges(image + y * rowBytes, image + (y + 1) * rowBytes, image + (height - 1 - y) * rowBytes);
  }
  return true;
}

// Reverses the order of the pixels of each of `runs` runs of `count` pixels.
bool ReversePixels(std::uint8_t* image, std::size_t size, std::size_t count, std::size_t runs,
                   std::size_t bytesPerPixel) {
  if (image == nullptr || bytesPerPixel == 0 || size < Bytes(count, runs, bytesPerPixel)) return false;
  for (std::size_t run = 0; run < runs; ++run) {
    std::uint8_t* first = image + run * count * bytesPerPixel;
    for (std::size_t i = 0; i < count / 2; ++i) {
      std::swap_ranges(first + i * bytesPerPixel, first + (i + 1) * bytesPerPixel,
                       first + (count - 1 - i) * bytesPerPixel);
    }
  }
  return true;
}

bool LongArgumentsValid(long width, long height, long bytesPerPixel) {
  return width >= 0 && height >= 0 && bytesPerPixel >= 1 && bytesPerPixel <= 4;
}

// The first and the end of the first dark run of at least kMinimumDarkRun lines; an end of 0
// when the run reaches the last line or there is none. `dark(i)` tells whether line i is dark.
template <typename Dark>
std::pair<std::size_t, std::size_t> DarkRun(std::size_t lines, Dark dark) {
  std::size_t start = 0;
  bool inRun = false;
  for (std::size_t i = 0; i < lines; ++i) {
    if (dark(i)) {
      if (!inRun) start = i;
      inRun = true;
    } else if (inRun) {
      inRun = false;
      if (i - start >= kMinimumDarkRun) return {start, i};
      start = 0;  // a short run is forgotten
    }
  }
  return {start, 0};
}

// Rounds the extent to a multiple of 16 as the fingerprint cut does: down when there is room to
// spare in the image, else up, moving the first line back while it can.
void RoundTo16(std::size_t lines, std::size_t& first, std::size_t& extent) {
  if (extent + 15 <= lines) {
    while (extent % 16 != 0) {
      --extent;
      ++first;
    }
  } else {
    while (extent % 16 != 0) {
      ++extent;
      if (first >= 1) --first;
    }
  }
}

}  // namespace

bool TImageManipulation::AdjustGreyscaleImageMonochrome(std::uint8_t* image, std::size_t size, unsigned width,
                                                        unsigned height, int threshold, int* mean) {
  const std::size_t count = Bytes(width, height);
  if (image == nullptr || size < count) return false;
  for (std::size_t i = 0; i < count; ++i) image[i] = image[i] < threshold ? 0 : kWhite;
  if (mean != nullptr) *mean = Mean(image, count);
  return true;
}

bool TImageManipulation::AdjustGreyscaleImageBrightness(std::uint8_t* image, std::size_t size, unsigned width,
                                                        unsigned height, int delta, int* mean) {
  const std::size_t count = Bytes(width, height);
  if (image == nullptr || size < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    image[i] = static_cast<std::uint8_t>(std::clamp(static_cast<long long>(image[i]) + delta, 0LL, 255LL));
  }
  if (mean != nullptr) *mean = Mean(image, count);
  return true;
}

int TImageManipulation::RemoveNonQualifyingImageDataFromGreyscaleRAW(std::uint8_t* image, std::size_t size,
                                                                     unsigned* width, unsigned* height,
                                                                     short threshold) {
  if (threshold < 0 || threshold > 255 || image == nullptr || width == nullptr || height == nullptr) {
    return kTrimInvalid;
  }
  if (size < Bytes(*width, *height)) return kTrimInvalid;
  try {
    unsigned w = *width;
    unsigned h = *height;
    for (int side = 0; side < 4 && h != 0; ++side) {
      while (h != 0 && std::all_of(image, image + w, [threshold](std::uint8_t pixel) { return pixel >= threshold; })) {
        CutGreyscaleTop(image, size, w, h, 1);
        --h;
      }
      if (h == 0) break;
      RotateImageRight(image, size, w, h, 1);
      std::swap(w, h);
    }
    *width = w;
    *height = h;
    return kImageOk;
  } catch (...) {
    return kTrimException;
  }
}

bool TImageManipulation::GetGreyscaleImage(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                           int threshold, int* newWidth, int* newHeight) {
  const std::size_t w = width;
  const std::size_t h = height;
  if (image == nullptr || newWidth == nullptr || newHeight == nullptr || size < Bytes(w, h)) return false;

  auto rowDark = [&](std::size_t y) {
    long long sum = 0;
    for (std::size_t x = 0; x < w; ++x) sum += image[y * w + x];
    return 255LL * static_cast<long long>(w) - sum > threshold;
  };
  auto columnDark = [&](std::size_t x) {
    long long sum = 0;
    for (std::size_t y = 0; y < h; ++y) sum += image[y * w + x];
    return 255LL * static_cast<long long>(h) - sum > threshold;
  };
  auto [top, bottom] = DarkRun(h, rowDark);
  auto [left, right] = DarkRun(w, columnDark);
  if (bottom == 0) bottom = h;
  if (right == 0) right = w;

  std::size_t cutWidth = right - left + (left != 0 ? 1 : 0);
  std::size_t cutHeight = bottom - top + (top != 0 ? 1 : 0);
  RoundTo16(w, left, cutWidth);
  RoundTo16(h, top, cutHeight);
  if (size < Bytes(cutWidth, cutHeight)) return false;

  std::vector<std::uint8_t> out((w + 15) * (h + 15), kWhite);
  const std::size_t copyWidth = std::min(cutWidth, w);
  const std::size_t columnOffset = cutWidth > w ? (cutWidth - w) / 2 : 0;
  const std::size_t rowOffset = cutHeight > h ? (cutHeight - h) / 2 : 0;
  for (std::size_t y = 0; y < std::min(cutHeight, h); ++y) {
    const std::size_t sourceRow = top + y;
    if (sourceRow >= h) break;
    for (std::size_t c = 0; c < copyWidth && left + c < w; ++c) {
      out[(rowOffset + y) * cutWidth + columnOffset + c] = image[sourceRow * w + left + c];
    }
  }
  std::memcpy(image, out.data(), Bytes(cutWidth, cutHeight));
  *newWidth = static_cast<int>(cutWidth);
  *newHeight = static_cast<int>(cutHeight);
  return true;
}

bool TImageManipulation::CutGreyscaleRight(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                           unsigned n) {
  return n <= width && KeepArea(image, size, width, height, 0, width - n, 0, height);
}

bool TImageManipulation::CutGreyscaleLeft(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                          unsigned n) {
  return n <= width && KeepArea(image, size, width, height, n, width - n, 0, height);
}

bool TImageManipulation::CutGreyscaleTop(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                         unsigned n) {
  return n <= height && KeepArea(image, size, width, height, 0, width, n, height - n);
}

bool TImageManipulation::CutGreyscaleBottom(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                            unsigned n) {
  return n <= height && KeepArea(image, size, width, height, 0, width, 0, height - n);
}

bool TImageManipulation::GrowGreyscaleLeftRight(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                                unsigned n) {
  return GrowInPlace(image, size, width, height, n, n, 0, 0);
}

bool TImageManipulation::GrowGreyscaleLeft(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                           unsigned n) {
  return GrowInPlace(image, size, width, height, n, 0, 0, 0);
}

bool TImageManipulation::GrowGreyscaleRight(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                            unsigned n) {
  return GrowInPlace(image, size, width, height, 0, n, 0, 0);
}

bool TImageManipulation::GrowGreyscaleTopBottom(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                                unsigned n) {
  return GrowInPlace(image, size, width, height, 0, 0, n, n);
}

bool TImageManipulation::GrowGreyscaleTop(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                          unsigned n) {
  return GrowInPlace(image, size, width, height, 0, 0, n, 0);
}

bool TImageManipulation::GrowGreyscaleBottom(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                             unsigned n) {
  return GrowInPlace(image, size, width, height, 0, 0, 0, n);
}

bool TImageManipulation::GrowGreyscaleLeftRightDynamic(std::uint8_t** image, std::size_t size, unsigned width,
                                                       unsigned height, unsigned n, unsigned fill) {
  if (image == nullptr || *image == nullptr || size < Bytes(width, height)) return false;
  std::uint8_t* grown = NewArray(Bytes(std::size_t{width} + 2 * std::size_t{n}, height));
  Pad(*image, width, height, n, n, 0, 0, static_cast<std::uint8_t>(fill), 1, grown);
  DeleteArray(*image);
  *image = grown;
  return true;
}

bool TImageManipulation::GrowGreyscaleTopBottomDynamic(std::uint8_t** image, std::size_t size, unsigned width,
                                                       unsigned height, unsigned n, int bytesPerPixel) {
  if (image == nullptr || *image == nullptr || bytesPerPixel < 1 ||
      size < Bytes(width, height, static_cast<std::size_t>(bytesPerPixel))) {
    return false;
  }
  const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel);
  std::uint8_t* grown = NewArray(Bytes(width, std::size_t{height} + 2 * std::size_t{n}, pixelBytes));
  Pad(*image, width, height, 0, 0, n, n, kWhite, pixelBytes, grown);
  DeleteArray(*image);
  *image = grown;
  return true;
}

bool TImageManipulation::FlipGreyscaleImageVertically(std::uint8_t* image, std::size_t size, unsigned width,
                                                      unsigned height) {
  return FlipRows(image, size, width, height, 1);
}

bool TImageManipulation::FlipGreyscaleImageHorizontally(std::uint8_t* image, std::size_t size, unsigned width,
                                                        unsigned height) {
  return ReversePixels(image, size, width, height, 1);
}

unsigned char TImageManipulation::CalculateGreyscale(const std::uint8_t* image, unsigned count) {
  if (image == nullptr) return 0;
  return static_cast<unsigned char>(Mean(image, count));
}

int TImageManipulation::RotateGrayscaleImage(const std::uint8_t* image, unsigned width, unsigned height,
                                             unsigned short angle) {
  if (angle < 1 || angle > 359 || width < 1 || height < 1) return kRotateInvalid;
  return kImageOk;
}

bool TImageManipulation::FlipImageVertically(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                             unsigned char bytesPerPixel) {
  // All W x H pixels in reverse order: a half turn.
  return ReversePixels(image, size, std::size_t{width} * height, 1, bytesPerPixel);
}

bool TImageManipulation::FlipImageHorizontally(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                               unsigned char bytesPerPixel) {
  return ReversePixels(image, size, width, height, bytesPerPixel);
}

bool TImageManipulation::Turn(std::uint8_t* image, std::size_t size, std::size_t width, std::size_t height,
                              std::size_t bytesPerPixel, bool right) {
  if (image == nullptr || bytesPerPixel == 0 || size < Bytes(width, height, bytesPerPixel)) return false;
  const std::vector<std::uint8_t> copy(image, image + Bytes(width, height, bytesPerPixel));
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      // The result is H wide: (x, y) goes to (y, W - 1 - x) or to (H - 1 - y, x).
      const std::size_t to = right ? (width - 1 - x) * height + y : x * height + (height - 1 - y);
      std::memcpy(image + to * bytesPerPixel, &copy[(y * width + x) * bytesPerPixel], bytesPerPixel);
    }
  }
  return true;
}

bool TImageManipulation::RotateImageLeft(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                         unsigned short bytesPerPixel) {
  return Turn(image, size, width, height, bytesPerPixel, false);
}

bool TImageManipulation::RotateImageRight(std::uint8_t* image, std::size_t size, unsigned width, unsigned height,
                                          unsigned short bytesPerPixel) {
  return Turn(image, size, width, height, bytesPerPixel, true);
}

bool TImageManipulation::RotateImage90Left(std::uint8_t* image, std::size_t size, long width, long height,
                                           long bytesPerPixel) {
  return LongArgumentsValid(width, height, bytesPerPixel) &&
         Turn(image, size, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
              static_cast<std::size_t>(bytesPerPixel), true);
}

bool TImageManipulation::RotateImage90CCW(std::uint8_t* image, std::size_t size, long width, long height,
                                          long bytesPerPixel) {
  return RotateImage90Left(image, size, width, height, bytesPerPixel);
}

bool TImageManipulation::RotateImage90Right(std::uint8_t* image, std::size_t size, long width, long height,
                                            long bytesPerPixel) {
  return LongArgumentsValid(width, height, bytesPerPixel) &&
         Turn(image, size, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
              static_cast<std::size_t>(bytesPerPixel), false);
}

bool TImageManipulation::RotateImage180(std::uint8_t* image, std::size_t size, long width, long height,
                                        long bytesPerPixel) {
  return RotateImage90Left(image, size, width, height, bytesPerPixel) &&
         RotateImage90Left(image, size, height, width, bytesPerPixel);
}

int TImageManipulation::GetSubImage(const std::uint8_t* source, unsigned sourceWidth, unsigned sourceHeight,
                                    short bytesPerPixel, unsigned x, unsigned y, unsigned w, unsigned h,
                                    std::uint8_t* destination, std::size_t destinationSize) {
  if (std::size_t{x} + w > sourceWidth) return kSubImageTooWide;
  if (std::size_t{y} + h > sourceHeight) return kSubImageTooHigh;
  if (w % 4 != 0) return kSubImageWidthNotMultipleOf4;
  if (bytesPerPixel < 1 || source == nullptr || destination == nullptr) return kSubImageDestinationTooSmall;
  const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel);
  if (destinationSize < Bytes(w, h, pixelBytes)) return kSubImageDestinationTooSmall;
  const std::size_t rowBytes = w * pixelBytes;
  for (std::size_t r = 0; r < h; ++r) {
    std::memcpy(destination + r * rowBytes, source + ((y + r) * sourceWidth + x) * pixelBytes, rowBytes);
  }
  return kImageOk;
}

int TImageManipulation::AdjustGreyscaleBitmapBrightness(Bitmap* bitmap, int delta, int* mean) {
  if (bitmap == nullptr || bitmap->Empty()) return kBrightnessBitmapMissing;
  try {
    const auto width = static_cast<unsigned>(bitmap->Width());
    const auto height = static_cast<unsigned>(bitmap->Height());
    std::vector<std::uint8_t> raw(Bytes(width, height));
    const int converted = Bitmap8BitToRAW(bitmap, raw.data(), raw.size());
    if (converted != kImageOk) return converted;
    AdjustGreyscaleImageBrightness(raw.data(), raw.size(), width, height, delta, mean);
    TMemoryStream stream;
    if (!RAWToBitmap(raw.data(), nullptr, static_cast<int>(width), static_cast<int>(height), 1, false, "", true,
                     &stream, false, nullptr, 0)) {
      return kBrightnessBitmapNotWritten;
    }
    bitmap->LoadFromStream(stream);
    return kImageOk;
  } catch (...) {
    return kBrightnessBitmapException;
  }
}

int TImageManipulation::RemoveNonQualifyingImageDataFromGreyscaleBitmap(Bitmap* bitmap, short threshold) {
  if (bitmap == nullptr || bitmap->Empty()) return kTrimBitmapMissing;
  try {
    auto width = static_cast<unsigned>(bitmap->Width());
    auto height = static_cast<unsigned>(bitmap->Height());
    std::vector<std::uint8_t> raw(Bytes(width, height));
    const int converted = Bitmap8BitToRAW(bitmap, raw.data(), raw.size());
    if (converted != kImageOk) return converted;
    const int trimmed =
        RemoveNonQualifyingImageDataFromGreyscaleRAW(raw.data(), raw.size(), &width, &height, threshold);
    if (trimmed != kImageOk) return trimmed;
    TMemoryStream stream;
    if (!RAWToBitmap(raw.data(), nullptr, static_cast<int>(width), static_cast<int>(height), 1, false, "", true,
                     &stream, false, nullptr, 0)) {
      return kTrimBitmapNotWritten;
    }
    bitmap->LoadFromStream(stream);
    return kImageOk;
  } catch (...) {
    return kTrimBitmapException;
  }
}

int TImageManipulation::RotateBMP(Bitmap* source, Bitmap* destination, short angle) {
  if (source == nullptr || destination == nullptr) return kRotateBmpMissing;
  if (angle != 90 && angle != 180 && angle != 270) return kRotateBmpBadAngle;
  source->ConvertTo24Bit();
  const auto width = static_cast<unsigned>(source->Width());
  const auto height = static_cast<unsigned>(source->Height());
  std::vector<std::uint8_t> raw(source->Pixels());
  unsigned resultWidth = width;
  unsigned resultHeight = height;
  if (angle == 90) {
    RotateImageRight(raw.data(), raw.size(), width, height, 3);
    std::swap(resultWidth, resultHeight);
  } else if (angle == 180) {
    RotateImageRight(raw.data(), raw.size(), width, height, 3);
    RotateImageRight(raw.data(), raw.size(), height, width, 3);
  } else {
    RotateImageLeft(raw.data(), raw.size(), width, height, 3);
    std::swap(resultWidth, resultHeight);
  }
  TMemoryStream stream;
  RAWToBitmap(raw.data(), nullptr, static_cast<int>(resultWidth), static_cast<int>(resultHeight), 3, false, "", true,
              &stream, false, nullptr, 0);
  destination->LoadFromStream(stream);
  return kImageOk;
}

}  // namespace devices
