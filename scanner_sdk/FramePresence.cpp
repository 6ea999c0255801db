#include "scanner_sdk/FramePresence.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/FingerColumns.h"
#include "imaging/ImageFilters.h"
#include "imaging/RowImage.h"

namespace wx_sdk {

namespace {

constexpr int kGridStep = 4;
constexpr int kGridSmoothing = 4;
constexpr int kNeighbourhood = 64;
constexpr int kTextureReach = 4;
constexpr float kTextureVariance = 300.0f;
constexpr int kSurfaceBlobArea = 10;
constexpr int kWideAngle = 45;
// Labels live at one time; one more fails the labelling, as an empty platen.
constexpr int kMaxLabels = 511;
constexpr uint8_t kForeground = 0;
constexpr uint8_t kBackground = 255;

BlobGrid subsampleBy4(const imaging::GreyImage& frame) {
  BlobGrid grid;
  if (frame.PixelCount() == 0 || frame.pixels.size() != frame.PixelCount()) return grid;
  grid.width = (frame.width + kGridStep - 1) / kGridStep;
  grid.height = (frame.height + kGridStep - 1) / kGridStep;
  grid.grey.resize(static_cast<std::size_t>(grid.width) * grid.height);
  for (int j = 0; j < grid.height; ++j) {
    for (int i = 0; i < grid.width; ++i) grid.grey[j * grid.width + i] = frame.At(kGridStep * i, kGridStep * j);
  }
  return grid;
}

// Foreground where the wide mean is no brighter than the limit and the cell lies below it.
void thresholdBelowLocalMean(BlobGrid& grid, int radius, int32_t darkLimit) {
  std::vector<uint8_t> mean = grid.grey;
  imaging::boxMeanFilterFlat(grid.width, grid.height, mean.data(), radius);
  grid.mask.resize(grid.grey.size());
  for (std::size_t k = 0; k < grid.grey.size(); ++k) {
    grid.mask[k] = mean[k] <= darkLimit && grid.grey[k] < mean[k] ? kForeground : kBackground;
  }
}

int findRoot(std::vector<int>& parent, int label) {
  while (parent[label] != label) label = parent[label] = parent[parent[label]];
  return label;
}

}  // namespace

PresenceMeasures labelBlobs(BlobGrid& grid, int32_t minimumArea, bool* labelled) {
  if (labelled != nullptr) *labelled = false;
  PresenceMeasures measures;
  const int w = grid.width, h = grid.height;
  const std::size_t cells = w > 0 && h > 0 ? static_cast<std::size_t>(w) * h : 0;
  if (cells == 0 || grid.grey.size() != cells || grid.mask.size() != cells) return measures;
  std::vector<int> labels(grid.mask.size(), 0);
  std::vector<int> parent{0};
  int live = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::size_t at = static_cast<std::size_t>(y) * w + x;
      if (grid.mask[at] != kForeground) continue;
      int left = x > 0 ? labels[at - 1] : 0;
      int up = y > 0 ? labels[at - w] : 0;
      if (left == 0 && up == 0) {
        if (live == kMaxLabels) return measures;
        ++live;
        labels[at] = static_cast<int>(parent.size());
        parent.push_back(labels[at]);
        continue;
      }
      int a = left != 0 ? findRoot(parent, left) : findRoot(parent, up);
      int b = up != 0 ? findRoot(parent, up) : a;
      if (a != b) {
        parent[std::max(a, b)] = std::min(a, b);
        --live;
      }
      labels[at] = std::min(a, b);
    }
  }
  struct Blob {
    int64_t count = 0, sum = 0;
    int minX = INT32_MAX, maxX = -1, minY = INT32_MAX, maxY = -1;
    int low = 255, high = 0;
  };
  std::vector<Blob> blobs(parent.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::size_t at = static_cast<std::size_t>(y) * w + x;
      if (labels[at] == 0) continue;
      Blob& blob = blobs[findRoot(parent, labels[at])];
      int grey = grid.grey[at];
      ++blob.count;
      blob.sum += grey;
      blob.minX = std::min(blob.minX, x);
      blob.maxX = std::max(blob.maxX, x);
      blob.minY = std::min(blob.minY, y);
      blob.maxY = std::max(blob.maxY, y);
      blob.low = std::min(blob.low, grey);
      blob.high = std::max(blob.high, grey);
    }
  }
  int64_t area = 0, meanSum = 0, lowSum = 0, highSum = 0;
  std::vector<bool> accepted(blobs.size(), false);
  for (std::size_t label = 0; label < blobs.size(); ++label) {
    const Blob& blob = blobs[label];
    if (blob.count == 0) continue;
    double boxWidth = blob.maxX - blob.minX, boxHeight = blob.maxY - blob.minY;
    double line = 0.1 * std::sqrt(static_cast<double>(blob.count));
    bool rejected = blob.count < minimumArea || blob.count < 0.1 * boxWidth * boxHeight || boxWidth < line ||
                    boxHeight < line || blob.minX > w - w / 5 || blob.maxX < w / 5 || blob.minY > h - h / 5 ||
                    blob.maxY < h / 5;
    if (rejected) continue;
    accepted[label] = true;
    ++measures.blobs;
    int64_t mean = blob.sum / blob.count;
    area += blob.count;
    meanSum += mean * blob.count;
    lowSum += blob.low * blob.count;
    highSum += blob.high * blob.count;
  }
  measures.area = static_cast<int32_t>(area);
  if (area > 0) {
    measures.meanGrey = static_cast<int32_t>(meanSum / area);
    measures.minGrey = static_cast<int32_t>(lowSum / area);
    measures.maxGrey = static_cast<int32_t>(highSum / area);
  }
  for (std::size_t at = 0; at < labels.size(); ++at) {
    grid.mask[at] = labels[at] != 0 && accepted[findRoot(parent, labels[at])] ? kForeground : kBackground;
  }
  if (labelled != nullptr) *labelled = true;
  return measures;
}

namespace {

// Steps of the dark-blob measure up to the labelling; the grid keeps the cleaned mask.
PresenceMeasures darkBlobs(const imaging::GreyImage& frame, int32_t darkLimit, int32_t minimumArea, BlobGrid& grid,
                           bool* labelled) {
  grid = subsampleBy4(frame);
  if (labelled != nullptr) *labelled = false;
  if (grid.grey.empty()) return {};
  imaging::boxMeanFilterFlat(grid.width, grid.height, grid.grey.data(), kGridSmoothing);
  thresholdBelowLocalMean(grid, kNeighbourhood, darkLimit);
  return labelBlobs(grid, minimumArea, labelled);
}

}  // namespace

PresenceMeasures measureDarkBlobs(const imaging::GreyImage& frame, int32_t darkLimit, int32_t minimumArea) {
  BlobGrid grid;
  return darkBlobs(frame, darkLimit, minimumArea, grid, nullptr);
}

PresenceMeasures measureFingerPresence(const imaging::GreyImage& frame) {
  return measureDarkBlobs(frame, kFingerDarkLimit, kFingerMinimumArea);
}

SlapPresence measureSlapPresence(const imaging::GreyImage& frame, int32_t expectedFingers, bool wideAngle) {
  SlapPresence presence;
  BlobGrid grid;
  bool labelled = false;
  presence.measures = darkBlobs(frame, kFingerDarkLimit, kFingerMinimumArea, grid, &labelled);
  if (!labelled || presence.measures.blobs == 0) return presence;
  imaging::GreyImage mask(grid.width, grid.height);
  mask.pixels = grid.mask;
  std::unique_ptr<imaging::RowImage> rows = imaging::rowImageFromGrey(mask);
  if (!rows) return presence;
  imaging::ColumnSearch search;
  int angle = wideAngle ? kWideAngle : 0;
  imaging::findFingerColumns(*rows, grid.width, grid.height, expectedFingers, -angle, angle, search);
  presence.fingers = static_cast<int32_t>(search.fingers.size());
  return presence;
}

PresenceMeasures measureTexturedBlobs(const imaging::GreyImage& frame, int32_t minimumArea) {
  if (frame.PixelCount() == 0 || frame.pixels.size() != frame.PixelCount()) return {};
  BlobGrid grid;
  grid.width = frame.width / kGridStep;
  grid.height = frame.height / kGridStep;
  if (grid.width < 1 || grid.height < 1) return {};
  std::size_t cells = static_cast<std::size_t>(grid.width) * grid.height;
  std::vector<float> count(cells, 0.0f), sum(cells, 0.0f), squares(cells, 0.0f);
  for (int y = 0; y < frame.height; y += kGridStep) {
    for (int x = 0; x < frame.width; x += kGridStep) {
      float p = frame.At(x, y);
      for (int j = std::max(y / kGridStep - kTextureReach, 0);
           j <= std::min(y / kGridStep + kTextureReach, grid.height - 1); ++j) {
        for (int i = std::max(x / kGridStep - kTextureReach, 0);
             i <= std::min(x / kGridStep + kTextureReach, grid.width - 1); ++i) {
          std::size_t at = static_cast<std::size_t>(j) * grid.width + i;
          count[at] += 1.0f;
          sum[at] += p;
          squares[at] += p * p;
        }
      }
    }
  }
  grid.grey.resize(cells);
  grid.mask.resize(cells);
  for (std::size_t k = 0; k < cells; ++k) {
    float mean = count[k] > 0 ? sum[k] / count[k] : 255.0f;
    float variance = count[k] > 0 ? squares[k] / count[k] - mean * mean : 0.0f;
    grid.grey[k] = static_cast<uint8_t>(std::clamp(mean, 0.0f, 255.0f));
    grid.mask[k] = variance <= kTextureVariance ? kBackground : kForeground;
  }
  return labelBlobs(grid, minimumArea);
}

SurfaceResult checkSensorSurface(const imaging::GreyImage& frame, const imaging::GreyImage& second, int32_t darkLimit,
                                 int32_t brightLimit, int32_t minimumDirtArea, int32_t maximumDirtGrey) {
  PresenceMeasures dark = measureDarkBlobs(frame, darkLimit, kSurfaceBlobArea);
  if (dark.blobs == 0) return kSurfaceClear;
  SurfaceResult provisional = kSurfaceFinger;
  if (dark.meanGrey > brightLimit) {
    if (dark.area < minimumDirtArea || dark.meanGrey > maximumDirtGrey) return kSurfaceClear;
    provisional = kSurfaceDirt;
  }
  if (measureTexturedBlobs(second, kSurfaceBlobArea).blobs == 0) return kSurfaceClear;
  return provisional;
}

}  // namespace wx_sdk
