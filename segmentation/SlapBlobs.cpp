#include "segmentation/SlapBlobs.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "segmentation/Imgfilter.h"

namespace vqt_segment {

std::uint8_t dilateDiagonal(const std::uint8_t* const* b, std::uint32_t x, std::uint32_t y) {
  const bool dark =
      b[y - 1][x - 1] == kDark || b[y - 1][x + 1] == kDark || b[y + 1][x - 1] == kDark || b[y + 1][x + 1] == kDark;
  return dark ? kDark : kLight;
}

std::uint8_t erodeDiagonal(const std::uint8_t* const* c, std::uint32_t x, std::uint32_t y) {
  const bool light =
      c[y - 1][x - 1] == kLight || c[y - 1][x + 1] == kLight || c[y + 1][x - 1] == kLight || c[y + 1][x + 1] == kLight;
  return light ? kLight : kDark;
}

std::int32_t floodFillRuns(TwoLevelImage& b, std::uint32_t x, std::uint32_t y, std::uint8_t newValue,
                           std::uint8_t oldValue, BlobExtent& extent) {
  if (newValue == oldValue) return 0;
  std::uint8_t* const* p = b.rows.rows();
  std::int32_t size = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{{x, y}};
  while (!pending.empty()) {
    const auto [seedX, row] = pending.back();
    pending.pop_back();
    std::uint8_t* line = p[row];
    if (line[seedX] != oldValue) continue;  // painted since it was queued
    // The seed is painted by both half runs and so counts twice: a run of L pixels adds L + 1.
    std::uint32_t left = seedX, right = seedX;
    while (left > 0 && line[left - 1] == oldValue) --left;
    while (right + 1 < b.width && line[right + 1] == oldValue) ++right;
    std::fill(line + left, line + right + 1, newValue);
    size += static_cast<std::int32_t>(right - left + 2);
    extent.minX = std::min(extent.minX, left);
    extent.maxX = std::max(extent.maxX, right);
    extent.minY = std::min(extent.minY, row);
    extent.maxY = std::max(extent.maxY, row);
    // One seed per stretch of old pixels that touches the run from above or below.
    auto queueTouching = [&](std::uint32_t next) {
      const std::uint8_t* neighbour = p[next];
      for (std::uint32_t c = left; c <= right; ++c) {
        if (neighbour[c] == oldValue && (c == left || neighbour[c - 1] != oldValue)) pending.emplace_back(c, next);
      }
    };
    if (row > 0) queueTouching(row - 1);
    if (row + 1 < b.height) queueTouching(row + 1);
  }
  return size;
}

std::int32_t fillBlob(TwoLevelImage& b, std::uint32_t x, std::uint32_t y, std::uint8_t fill, BlobExtent& extent) {
  BlobExtent found;
  found.minX = b.width;
  found.minY = b.height;
  found.size = floodFillRuns(b, x, y, fill, b.rows.rows()[y][x], found);
  if (found.size <= 0) return -1;
  extent = found;
  return 0;
}

std::int32_t labelBlobs(std::int32_t slapType, TwoLevelImage& b, std::vector<FingerBoxRecord>& candidates) {
  candidates.clear();
  try {
    // Down each column from the left; after a blob is found the scan moves to the next column,
    // so a blob further down the same column is met in a later column it reaches into.
    for (std::uint32_t x = 0; x < b.width; ++x) {
      for (std::uint32_t y = 0; y < b.height; ++y) {
        if (b.rows.rows()[y][x] != kDark) continue;
        BlobExtent blob;
        if (fillBlob(b, x, y, kLight, blob) == 0 && blob.size > kMinBlobSize && blob.maxX > blob.minX &&
            blob.maxY > blob.minY && candidates.size() < kMaxCandidates) {
          FingerBoxRecord box;
          box.tlx = static_cast<std::int32_t>(blob.minX);
          box.tly = static_cast<std::int32_t>(blob.minY);
          box.w = static_cast<std::int32_t>(blob.maxX - blob.minX);
          box.h = static_cast<std::int32_t>(blob.maxY - blob.minY);
          box.cx = static_cast<std::int32_t>((blob.minX + blob.maxX) / 2);
          box.cy = static_cast<std::int32_t>((blob.minY + blob.maxY) / 2);
          box.blobSize = blob.size;
          candidates.push_back(box);
        }
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    candidates.clear();
    return kLabelScanFailed;
  }
  try {
    if (slapType == kSlapThumbs && candidates.size() > 2) {
      // The two largest sizes; the first two candidates in list order with either size stay.
      std::vector<double> sizes;
      for (const FingerBoxRecord& c : candidates) sizes.push_back(c.blobSize);
      sortDescending(sizes.data(), static_cast<std::int32_t>(sizes.size()));
      std::vector<FingerBoxRecord> kept;
      for (const FingerBoxRecord& c : candidates) {
        if (kept.size() < 2 && (c.blobSize == sizes[0] || c.blobSize == sizes[1])) kept.push_back(c);
      }
      candidates = std::move(kept);
    }
  } catch (const std::bad_alloc&) {
    candidates.clear();
    return kLabelKeepFailed;
  }
  return kLabelOk;
}

std::int32_t findFingerBlobs(const TFPImage& image, std::int32_t slapType, std::vector<FingerBoxRecord>& candidates) {
  candidates.clear();
  TwoLevelImage b;
  try {
    b = binariseByLocalMean(image, kBlobThresholdFactor);
    // Closing: dilate the dark pixels into c, then erode back into b.
    RowArray<std::uint8_t> c = alloc2D<std::uint8_t>(b.height, b.width);
    if (c.empty() && b.height > 0) throw std::bad_alloc();
    if (b.height > 0) std::memset(c.block(), kLight, static_cast<std::size_t>(b.width) * b.height);
    for (std::uint32_t y = 1; y + 1 < b.height; ++y)
      for (std::uint32_t x = 1; x + 1 < b.width; ++x) c.rows()[y][x] = dilateDiagonal(b.rows.rows(), x, y);
    for (std::uint32_t y = 1; y + 1 < b.height; ++y)
      for (std::uint32_t x = 1; x + 1 < b.width; ++x) b.rows.rows()[y][x] = erodeDiagonal(c.rows(), x, y);
  } catch (const std::bad_alloc&) {
    return kLabelScanFailed;
  }
  return labelBlobs(slapType, b, candidates);
}

}  // namespace vqt_segment
