#include "scanner_sdk/Remap.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "scanner_sdk/ParallelKernels.h"

namespace wx_sdk {

namespace {

using Kernel = void (*)(const uint8_t*, int, int, uint8_t*, int, int, const float*, const float*);

bool usable(const imaging::GreyImage& image) {
  return image.PixelCount() > 0 && image.pixels.size() == image.PixelCount();
}

bool wellFormed(const CorrectionTables& tables) {
  std::size_t count =
      static_cast<std::size_t>(std::max(tables.width, 0)) * static_cast<std::size_t>(std::max(tables.height, 0));
  return count > 0 && tables.x.size() == count && tables.y.size() == count;
}

// Runs the kernel at the remap size and places its result in the target.
bool remapInto(Kernel kernel, const CorrectionTables& tables, int remapWidth, int remapHeight,
               const imaging::GreyImage& source, bool mirror, imaging::GreyImage& target) {
  if (!usable(source) || target.width < 1 || target.height < 1) return false;
  target.pixels.resize(target.PixelCount());
  bool whole = target.width == remapWidth && target.height == remapHeight;
  std::vector<uint8_t> work;
  uint8_t* result = target.pixels.data();
  if (!whole) {
    work.resize(static_cast<std::size_t>(remapWidth) * static_cast<std::size_t>(remapHeight));
    result = work.data();
  }
  kernel(source.pixels.data(), source.width, source.height, result, remapWidth, remapHeight, tables.x.data(),
         tables.y.data());
  if (mirror) {
    for (int r = 0; r < remapHeight; ++r) {
      uint8_t* row = result + static_cast<std::size_t>(r) * remapWidth;
      std::reverse(row, row + remapWidth);
    }
  }
  if (whole) return true;
  std::fill(target.pixels.begin(), target.pixels.end(), uint8_t{255});
  int rowOffset = (remapHeight - target.height) / 2, columnOffset = (remapWidth - target.width) / 2;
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

}  // namespace

bool previewCorrect(const CorrectionTables& tables, const imaging::GreyImage& source, bool mirror,
                    imaging::GreyImage& target) {
  return wellFormed(tables) && remapInto(remapBilinear, tables, tables.width, tables.height, source, mirror, target);
}

bool previewCorrectHalf(const CorrectionTables& tables, const imaging::GreyImage& halfSource, bool mirror,
                        imaging::GreyImage& target) {
  // The half-scale kernel steps through the tables two entries at a time.
  if (!wellFormed(tables) || tables.width % 2 != 0 || tables.height % 2 != 0) return false;
  return remapInto(remapHalfBilinear, tables, tables.width / 2, tables.height / 2, halfSource, mirror, target);
}

bool geometricCorrect(const CorrectionTables& tables, const imaging::GreyImage& source, RemapKernel kernel, bool mirror,
                      imaging::GreyImage& target) {
  Kernel chosen = kernel == RemapKernel::lanczos && !mirror ? remapLanczos : remapBilinear;
  return wellFormed(tables) && remapInto(chosen, tables, tables.width, tables.height, source, mirror, target);
}

}  // namespace wx_sdk
