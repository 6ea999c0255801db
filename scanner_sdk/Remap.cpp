/*
 * Resamples grey frames through correction tables, which give the source position to read for each
 * result pixel. The preview's remap keeps a checked copy of its tables, turns them into OpenCV's
 * fixed-point maps at the first frame of a given source size and reuses these until the size or
 * the tables change. The remap of finished captures keeps nothing and hands the tables straight to
 * a kernel. Both share one helper that mirrors the result and fits it into the target.
 */
#include "scanner_sdk/Remap.h"

#include <algorithm>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "scanner_sdk/ParallelKernels.h"

namespace wx_sdk {

namespace {

bool usable(const imaging::GreyImage& image) {
  return image.PixelCount() > 0 && image.pixels.size() == image.PixelCount();
}

bool wellFormed(const CorrectionTables& tables) {
  // Negative sizes count as 0 here; cast directly to size_t they would wrap to huge values.
  std::size_t count =
      static_cast<std::size_t>(std::max(tables.width, 0)) * static_cast<std::size_t>(std::max(tables.height, 0));
  return count > 0 && tables.x.size() == count && tables.y.size() == count;
}

// Runs the remap at its size (`run` fills a result of that size) and places the result in the
// target.
template <typename Run>
bool remapInto(Run run, int remapWidth, int remapHeight, bool mirror, imaging::GreyImage& target) {
  if (target.width < 1 || target.height < 1) return false;
  target.pixels.resize(target.PixelCount());
  bool whole = target.width == remapWidth && target.height == remapHeight;
  std::vector<uint8_t> work;
  uint8_t* result = target.pixels.data();
  if (!whole) {
    work.resize(static_cast<std::size_t>(remapWidth) * static_cast<std::size_t>(remapHeight));
    result = work.data();
  }
  run(result);
  if (mirror) {
    for (int r = 0; r < remapHeight; ++r) {
      uint8_t* row = result + static_cast<std::size_t>(r) * remapWidth;
      std::reverse(row, row + remapWidth);
    }
  }
  if (whole) return true;
  std::fill(target.pixels.begin(), target.pixels.end(), uint8_t{255});
  int rowOffset = (remapHeight - target.height) / 2, columnOffset = (remapWidth - target.width) / 2;
  // The offsets are positive where the remap is larger and negative where the target is. A remap
  // 100 wide gives a target of 60 an offset of 20, so work columns 20 to 79 are copied; a target
  // of 140 gets -20, and only its columns 20 to 119 are written.
  int firstColumn = std::max(0, -columnOffset);
  int lastColumn = std::min(target.width, remapWidth - columnOffset);
  for (int r = 0; r < target.height && firstColumn < lastColumn; ++r) {
    int workRow = r + rowOffset;
    if (workRow < 0 || workRow >= remapHeight) continue;
    std::memcpy(target.Row(r) + firstColumn,
                work.data() + static_cast<std::size_t>(workRow) * remapWidth + (firstColumn + columnOffset),
                static_cast<std::size_t>(lastColumn - firstColumn));
  }
  return true;
}

// Truncation toward zero as the capture kernels do it; positions far outside any frame (and NaN)
// come back as -1.
int truncated(double v, int extent) { return v > -2.0 && v < extent + 2.0 ? static_cast<int>(v) : -1; }

constexpr int kFractionSteps = 32;  // OpenCV's positions in 1/32 pixel
constexpr int16_t kOutside = -8;    // a cell whose four neighbours all lie outside: white

}  // namespace

bool PreviewRemap::setTables(const CorrectionTables& tables, bool half) {
  bool accepted = wellFormed(tables) && (!half || (tables.width % 2 == 0 && tables.height % 2 == 0));
  tables_ = accepted ? tables : CorrectionTables{};
  half_ = half;
  width_ = accepted ? (half ? tables.width / 2 : tables.width) : 0;
  height_ = accepted ? (half ? tables.height / 2 : tables.height) : 0;
  // A map size of 0 matches no usable source, so the next frame rebuilds the maps from the new
  // tables.
  mapsWidth_ = mapsHeight_ = 0;
  cells_.clear();
  fractions_.clear();
  return accepted;
}

void PreviewRemap::buildMaps(int sourceWidth, int sourceHeight) {
  std::size_t count = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  cells_.assign(2 * count, kOutside);
  fractions_.assign(count, 0);
  for (int r = 0; r < height_; ++r) {
    for (int c = 0; c < width_; ++c) {
      std::size_t out = static_cast<std::size_t>(r) * width_ + c;
      // At half scale, result pixel (c, r) reads entry 2c + 2 of table row 2r. For the last column
      // that index is the first entry of row 2r + 1, which exists because setTables accepts only
      // an even height.
      std::size_t entry =
          half_ ? static_cast<std::size_t>(2 * r) * tables_.width + 2 * static_cast<std::size_t>(c) + 2 : out;
      double x = half_ ? 0.5 * tables_.x[entry] : tables_.x[entry];
      double y = half_ ? 0.5 * tables_.y[entry] : tables_.y[entry];
      int ix = truncated(x, sourceWidth), iy = truncated(y, sourceHeight);
      // The right and lower neighbours must lie in the source as well, so the last column and row
      // are excluded. A position just below 0 truncates to 0 and its negative fraction is clamped:
      // -0.4 reads pixel 0.
      if (ix < 0 || ix >= sourceWidth - 1 || iy < 0 || iy >= sourceHeight - 1) continue;
      // A fraction that rounds up to a whole pixel moves to the next cell, whose other neighbour
      // then has no weight.
      int fx = std::clamp(static_cast<int>(std::lround((x - ix) * kFractionSteps)), 0, kFractionSteps);
      int fy = std::clamp(static_cast<int>(std::lround((y - iy) * kFractionSteps)), 0, kFractionSteps);
      // With x = 10.99, ix is 10 and 0.99 * 32 = 31.68 rounds to 32, so the cell becomes 11 with
      // fraction 0.
      if (fx == kFractionSteps) ++ix, fx = 0;
      if (fy == kFractionSteps) ++iy, fy = 0;
      cells_[2 * out] = static_cast<int16_t>(ix);
      cells_[2 * out + 1] = static_cast<int16_t>(iy);
      fractions_[out] = static_cast<uint16_t>(fy * kFractionSteps + fx);
    }
  }
  mapsWidth_ = sourceWidth;
  mapsHeight_ = sourceHeight;
}

bool PreviewRemap::correct(const imaging::GreyImage& source, bool mirror, imaging::GreyImage& target) {
  // Cells are 16-bit: a larger source would not fit them.
  if (width_ == 0 || !usable(source) || source.width > INT16_MAX || source.height > INT16_MAX) return false;
  if (source.width != mapsWidth_ || source.height != mapsHeight_) buildMaps(source.width, source.height);
  return remapInto(
      [&](uint8_t* result) {
        // The matrices only wrap existing buffers. As the output already has the size and type
        // that remap asks for, OpenCV writes into `result` without allocating.
        cv::Mat in(source.height, source.width, CV_8UC1, const_cast<uint8_t*>(source.pixels.data()));
        cv::Mat out(height_, width_, CV_8UC1, result);
        cv::Mat cells(height_, width_, CV_16SC2, cells_.data());
        cv::Mat fractions(height_, width_, CV_16UC1, fractions_.data());
        cv::remap(in, out, cells, fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
      },
      width_, height_, mirror, target);
}

bool geometricCorrect(const CorrectionTables& tables, const imaging::GreyImage& source, RemapKernel kernel, bool mirror,
                      imaging::GreyImage& target) {
  auto chosen = kernel == RemapKernel::lanczos && !mirror ? remapLanczos : remapBilinear;
  // Checked before the target is touched, so a refusal here leaves its pixels as they were.
  if (!wellFormed(tables) || !usable(source)) return false;
  return remapInto(
      [&](uint8_t* result) {
        chosen(source.pixels.data(), source.width, source.height, result, tables.width, tables.height, tables.x.data(),
               tables.y.data());
      },
      tables.width, tables.height, mirror, target);
}

}  // namespace wx_sdk
