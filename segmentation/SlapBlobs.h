// Candidate finger boxes of a quarter-resolution slap: dark regions by an adaptive threshold,
// small gaps closed, and the connected dark regions large enough to be fingers labelled.
#pragma once

#include <cstdint>
#include <vector>

#include "segmentation/FingerBox.h"
#include "segmentation/Fpimage.h"
#include "segmentation/SlapBinarise.h"

namespace vqt_segment {

inline constexpr double kBlobThresholdFactor = 0.9;
inline constexpr std::int32_t kMinBlobSize = 1000;  // exclusive
inline constexpr std::size_t kMaxCandidates = 32;

enum LabelResult : std::int32_t {
  kLabelOk = 0,
  kLabelScanFailed = -1,  // scanning and filling ran out of working storage
  kLabelKeepFailed = -2,  // choosing the thumbs or copying out failed
};

struct BlobExtent {
  std::int32_t size = 0;  // pixels plus the horizontal runs they form
  std::uint32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// Candidates in the order the labelling met them (columns from the left), each with tlx, tly,
// w, h, cx, cy and blobSize set. A negative result leaves the list empty.
std::int32_t findFingerBlobs(const TFPImage& image, std::int32_t slapType, std::vector<FingerBoxRecord>& candidates);

// Labels the dark pixels of b, painting them light as it goes.
std::int32_t labelBlobs(std::int32_t slapType, TwoLevelImage& b, std::vector<FingerBoxRecord>& candidates);

// Fills the blob holding the seed; -1 when nothing was painted (extent then untouched).
std::int32_t fillBlob(TwoLevelImage& b, std::uint32_t x, std::uint32_t y, std::uint8_t fill, BlobExtent& extent);

// Paints the 4-connected region of oldValue holding (x, y) run by run, widening the bounding
// box; returns the size measure. Pending runs are kept on the heap, so a blob of any shape in
// the largest image is filled without deep recursion.
std::int32_t floodFillRuns(TwoLevelImage& b, std::uint32_t x, std::uint32_t y, std::uint8_t newValue,
                           std::uint8_t oldValue, BlobExtent& extent);

// One output pixel of each pass of the closing, structuring element the four diagonal
// neighbours (the centre is not looked at).
std::uint8_t dilateDiagonal(const std::uint8_t* const* b, std::uint32_t x, std::uint32_t y);
std::uint8_t erodeDiagonal(const std::uint8_t* const* c, std::uint32_t x, std::uint32_t y);

}  // namespace vqt_segment
