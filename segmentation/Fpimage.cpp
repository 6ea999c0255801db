#include "segmentation/Fpimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ProcessorFeatures.h"

namespace vqt_segment {
namespace {

bool SizeAccepted(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width < TFPImage::kSizeLimit && height < TFPImage::kSizeLimit;
}

// One pyramid level: destination (r / 2, c / 2) for odd r, c from 3 while r + 3 and c + 3 stay
// inside the source of rows x columns, from the 7 x 7 kernel k[i] x k[j] with
// k = (-1/8, 0, 3/8, 1/2, 3/8, 0, -1/8), which sums to 1 so that a flat grey stays put. Every
// product and partial sum of the single-precision sum is a multiple of 1/64 well inside float's
// precision, so the sum is exact in any order: it is worked out here in integers as 64 x sum,
// separably (the five taps down each source column, then the five taps across their sums).
PLATFORM_AVX2_CLONES void Reduce(const std::uint8_t* const* source, std::uint32_t rows, std::uint32_t columns,
                                 std::uint8_t* const* destination) {
  if (rows < 7 || columns < 7) return;
  std::vector<std::int16_t> down(columns);  // the column sums lie between -510 and 2550
  for (std::uint32_t r = 3; r + 3 < rows; r += 2) {
    const std::uint8_t* above3 = source[r - 3];
    const std::uint8_t* above = source[r - 1];
    const std::uint8_t* here = source[r];
    const std::uint8_t* below = source[r + 1];
    const std::uint8_t* below3 = source[r + 3];
    for (std::uint32_t c = 0; c < columns; ++c) {
      down[c] = static_cast<std::int16_t>(3 * (above[c] + below[c]) + 4 * here[c] - above3[c] - below3[c]);
    }
    // Column c = 2m + 3 into destination column m + 1.
    std::uint8_t* out = destination[r / 2] + 1;
    const std::int16_t* d = down.data();
    const std::size_t outputs = (columns - 7) / 2 + 1;
    for (std::size_t m = 0; m < outputs; ++m) {
      const std::int16_t* at = d + 2 * m;
      // Between -10200 and 25500: 16 bits hold it, twice as many to a vector.
      const auto sum64 = static_cast<std::int16_t>(3 * (at[2] + at[4]) + 4 * at[3] - at[0] - at[6]);
      // Above 255 becomes 255, then below 5 becomes 5, then the truncation of a positive sum.
      out[m] = static_cast<std::uint8_t>(sum64 > 255 * 64 ? 255 : sum64 < 5 * 64 ? 5 : sum64 >> 6);
    }
  }
}

}  // namespace

TFPImage::TFPImage(std::uint32_t width, std::uint32_t height) {
  if (!SizeAccepted(width, height)) return;
  rows_ = alloc2D<std::uint8_t>(height, width);
  if (rows_.empty()) return;
  width_ = width;
  height_ = height;
}

TFPImage::TFPImage(std::uint32_t width, std::uint32_t height, std::uint8_t fill) : TFPImage(width, height) {
  if (!rows_.empty()) std::memset(rows_.block(), fill, static_cast<std::size_t>(width_) * height_);
  syncBitmap();
}

TFPImage::TFPImage(const TFPImage& source) {
  if (SizeAccepted(source.width_, source.height_)) {
    rows_ = alloc2DUnset<std::uint8_t>(source.height_, source.width_);  // the copy writes all of it
    if (!rows_.empty()) {
      width_ = source.width_;
      height_ = source.height_;
      std::memcpy(rows_.block(), source.rows_.block(), static_cast<std::size_t>(width_) * height_);
    }
  }
  syncBitmap();
}

TFPImage::TFPImage(const imaging::GreyImage& source) {
  if (source.width <= 0 || source.height <= 0 || source.pixels.size() != source.PixelCount()) return;
  readPacked(source.pixels.data(), static_cast<std::uint32_t>(source.width), static_cast<std::uint32_t>(source.height));
}

imaging::GreyImage TFPImage::toGreyImage(int ppi) const {
  imaging::GreyImage image;
  if (rows_.empty()) return image;
  image.width = static_cast<int>(width_);
  image.height = static_cast<int>(height_);
  image.ppi = ppi;
  image.pixels.assign(rows_.block(), rows_.block() + static_cast<std::size_t>(width_) * height_);
  return image;
}

void TFPImage::syncBitmap() {
  displayBitmap_.width = width_;
  displayBitmap_.height = height_;
  if (rows_.empty()) {
    displayBitmap_.scanLines.clear();
    return;
  }
  displayBitmap_.scanLines.assign(rows_.block(), rows_.block() + static_cast<std::size_t>(width_) * height_);
}

std::int32_t TFPImage::resizeAndPlace(std::uint32_t newWidth, std::uint32_t newHeight, std::uint32_t srcTop,
                                      std::uint32_t srcLeft, std::uint32_t dstTop, std::uint32_t dstLeft) {
  if (!SizeAccepted(newWidth, newHeight)) return -1;
  if (newWidth == width_ && newHeight == height_) {
    syncBitmap();
    return 0;
  }
  RowArray<std::uint8_t> canvas = alloc2DUnset<std::uint8_t>(newHeight, newWidth);
  if (canvas.empty()) throw std::bad_alloc();
  std::memset(canvas.block(), 255, static_cast<std::size_t>(newWidth) * newHeight);
  if (!rows_.empty()) {
    // Offsets beyond the image copy nothing rather than reading outside it.
    const std::uint32_t top = std::min(srcTop, height_);
    const std::uint32_t left = std::min(srcLeft, width_);
    const std::uint32_t copyRows = newHeight + top > height_ ? height_ - top : newHeight;
    const std::uint32_t copyBytes = newWidth + left > width_ ? width_ - left : newWidth;
    std::uint32_t column = dstLeft;
    if (newWidth < width_) {
      column = 0;
    } else if (width_ + dstLeft > newWidth) {
      column = newWidth - width_;
    }
    std::uint32_t row = dstTop;
    if (newHeight < height_) {
      row = 0;
    } else if (height_ + dstTop > newHeight) {
      row = newHeight - height_;
    }
    for (std::uint32_t r = 0; r < copyRows; ++r) {
      std::memcpy(canvas.rows()[row + r] + column, rows_.rows()[top + r] + left, copyBytes);
    }
  }
  rows_ = std::move(canvas);
  width_ = newWidth;
  height_ = newHeight;
  syncBitmap();
  return 0;
}

std::int32_t TFPImage::prepareFor(std::uint32_t width, std::uint32_t height) {
  if (width_ >= width && height_ >= height) return 0;
  if (width >= kSizeLimit || height >= kSizeLimit) return -1;
  free2D(rows_);
  width_ = 0;
  height_ = 0;
  if (width == 0 || height == 0) return 0;  // nothing to hold: an empty image
  rows_ = alloc2D<std::uint8_t>(height, width);
  if (rows_.empty()) return -3;
  width_ = width;
  height_ = height;
  return 0;
}

std::int32_t TFPImage::assignRows(const std::uint8_t* const* sourceRows, std::uint32_t width, std::uint32_t height) {
  const std::int32_t prepared = prepareFor(width, height);
  if (prepared == -1) return -1;
  if (prepared != 0) throw std::bad_alloc();
  for (std::uint32_t r = 0; r < height && width > 0; ++r) std::memcpy(rows_.rows()[r], sourceRows[r], width);
  syncBitmap();
  return 0;
}

std::int32_t TFPImage::readPacked(const std::uint8_t* buffer, std::uint32_t width, std::uint32_t height) {
  const std::int32_t prepared = prepareFor(width, height);
  if (prepared != 0) return prepared;
  for (std::uint32_t r = 0; r < height && width > 0; ++r) {
    std::memcpy(rows_.rows()[r], buffer + static_cast<std::size_t>(r) * width, width);
  }
  syncBitmap();
  return 0;
}

std::uint8_t* const* TFPImage::reduceToQuarter(std::uint32_t& quarterWidth, std::uint32_t& quarterHeight) {
  free2D(halfRows_);
  free2D(quarterRows_);
  workWidth_ = width_ / 4 * 4;
  workHeight_ = height_ / 4 * 4;
  if (workWidth_ > 0 && workHeight_ > 0) {
    halfRows_ = alloc2DUnset<std::uint8_t>(workHeight_ / 2, workWidth_ / 2);
    quarterRows_ = alloc2DUnset<std::uint8_t>(workHeight_ / 4, workWidth_ / 4);
    if (halfRows_.empty() || quarterRows_.empty()) throw std::bad_alloc();
    std::memset(halfRows_.block(), 255, static_cast<std::size_t>(workWidth_ / 2) * (workHeight_ / 2));
    std::memset(quarterRows_.block(), 255, static_cast<std::size_t>(workWidth_ / 4) * (workHeight_ / 4));
    // Level l reads with the step 2 to the power l - 1.
    Reduce(rows_.rows(), workHeight_ / intPower(2, 0), workWidth_ / intPower(2, 0), halfRows_.rows());
    Reduce(halfRows_.rows(), workHeight_ / intPower(2, 1), workWidth_ / intPower(2, 1), quarterRows_.rows());
  }
  quarterWidth = workWidth_ / 4;
  quarterHeight = workHeight_ / 4;
  return quarterRows_.rows();
}

}  // namespace vqt_segment
