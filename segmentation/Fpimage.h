// The segmentation library's grey image: 8-bit pixels held as row pointers over one contiguous
// block, a mirror of the pixels for display, and the two-level reduction pyramid that gives the
// slap segmentation its quarter-resolution copy. It converts to and from the system's shared
// grey image at its edge.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"
#include "segmentation/Imgfilter.h"

namespace vqt_segment {

// Pixels as they stood at the last syncBitmap, for the quality-control display.
struct DisplayBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> scanLines;  // width x height bytes, rows without gaps
};

class TFPImage {
 public:
  // Neither side may reach this; 0 is refused as well.
  static constexpr std::uint32_t kSizeLimit = 4096;
  static constexpr std::size_t kSmoothTaps = 13;

  TFPImage() = default;
  // Zero-filled; an empty image when a side is 0 or kSizeLimit or more. The display stays empty.
  TFPImage(std::uint32_t width, std::uint32_t height);
  TFPImage(std::uint32_t width, std::uint32_t height, std::uint8_t fill);
  // Deep copy of the pixels, without the pyramid.
  TFPImage(const TFPImage& source);
  TFPImage& operator=(const TFPImage&) = delete;
  explicit TFPImage(const imaging::GreyImage& source);

  imaging::GreyImage toGreyImage(int ppi = imaging::kStandardPpi) const;

  void getSize(std::uint32_t& width, std::uint32_t& height) const {
    width = width_;
    height = height_;
  }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Null for an empty image. Whoever writes through them calls syncBitmap when the display must follow.
  std::uint8_t* const* getRows() const { return rows_.rows(); }

  void syncBitmap();
  const DisplayBitmap& displayBitmap() const { return displayBitmap_; }

  // Cuts a region out (source offsets) or places the image on a larger canvas of 255
  // (destination offsets, pulled back so the image ends at the canvas edge at the latest).
  // 0, or -1 when the new size is refused.
  std::int32_t resizeAndPlace(std::uint32_t newWidth, std::uint32_t newHeight, std::uint32_t srcTop,
                              std::uint32_t srcLeft, std::uint32_t dstTop, std::uint32_t dstLeft);
  // Copies height rows of width bytes into the top-left corner; the image grows (losing its
  // pixels) only when it is smaller. 0, or -1 when it would have to grow to a refused size.
  std::int32_t assignRows(const std::uint8_t* const* sourceRows, std::uint32_t width, std::uint32_t height);
  // As assignRows from a packed buffer; -3 when the new block cannot be had.
  std::int32_t readPacked(const std::uint8_t* buffer, std::uint32_t width, std::uint32_t height);

  // Builds both pyramid levels and reports the second one's size; the rows stay the image's.
  // Null when the image is too small for a level.
  std::uint8_t* const* reduceToQuarter(std::uint32_t& quarterWidth, std::uint32_t& quarterHeight);

  // Scratch weights of the finger height trim.
  std::array<double, kSmoothTaps>& smoothKernel() { return smoothKernel_; }

 private:
  // 0 when done; -1 for a refused size, -3 when the block cannot be had.
  std::int32_t prepareFor(std::uint32_t width, std::uint32_t height);

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t workWidth_ = 0;
  std::uint32_t workHeight_ = 0;
  RowArray<std::uint8_t> rows_;
  RowArray<std::uint8_t> halfRows_;
  RowArray<std::uint8_t> quarterRows_;
  DisplayBitmap displayBitmap_;
  std::array<double, kSmoothTaps> smoothKernel_{};
};

}  // namespace vqt_segment
