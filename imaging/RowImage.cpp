#include "imaging/RowImage.h"

#include <algorithm>
#include <cstring>

namespace imaging {

std::unique_ptr<RowImage> allocRowImage(int rowBytes, int rows) {
  if (rowBytes < 1 || rows < 1) return nullptr;
  auto image = std::make_unique<RowImage>();
  const std::size_t stride = static_cast<std::size_t>(rowBytes);
  image->block = std::make_unique<std::uint8_t[]>(stride * static_cast<std::size_t>(rows));  // zero-filled
  image->rows.resize(static_cast<std::size_t>(rows));
  for (int y = 0; y < rows; ++y) image->rows[static_cast<std::size_t>(y)] = image->block.get() + stride * y;
  return image;
}

void freeRowImage(std::unique_ptr<RowImage> image, int) {
  if (!image) return;
  image->block.reset();
  image->rows.clear();
}

void releaseRowImage(std::unique_ptr<RowImage>& image) {
  if (image) freeRowImage(std::move(image), 0);
  image.reset();
}

std::unique_ptr<RowImage> rowImageFromGrey(const GreyImage& image) {
  std::unique_ptr<RowImage> rows = allocRowImage(image.width, image.height);
  if (rows && image.pixels.size() == image.PixelCount())
    std::memcpy(rows->block.get(), image.pixels.data(), image.PixelCount());
  return rows;
}

GreyImage greyFromRowImage(const RowImage& image, int width, int height, int ppi) {
  GreyImage grey(width, height, 0, ppi);
  for (int y = 0; y < height; ++y) std::copy_n(image[y], width, grey.Row(y));
  return grey;
}

}  // namespace imaging
