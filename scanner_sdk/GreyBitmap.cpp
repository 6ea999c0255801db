#include "scanner_sdk/GreyBitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace wx_sdk {

namespace {

class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(uint8_t* out) : out_(out) {}
  void u16(uint32_t value) {
    *out_++ = static_cast<uint8_t>(value);
    *out_++ = static_cast<uint8_t>(value >> 8);
  }
  void u32(uint32_t value) {
    u16(value & 0xFFFF);
    u16(value >> 16);
  }
  void bytes(const char* text, std::size_t count) {
    std::memcpy(out_, text, count);
    out_ += count;
  }
  uint8_t* at() const { return out_; }

 private:
  uint8_t* out_;
};

}  // namespace

std::size_t bitmapStride(int32_t width) {
  return width < 1 ? 0 : (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
}

std::size_t bitmapFileSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1) return 0;
  std::size_t size = kBitmapHeaderBytes + bitmapStride(width) * static_cast<std::size_t>(height);
  return size > std::numeric_limits<uint32_t>::max() ? 0 : size;
}

void writeGreyPalette(std::span<uint8_t, kGreyPaletteBytes> palette) {
  for (std::size_t i = 0; i < 256; ++i) {
    palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = static_cast<uint8_t>(i);
    palette[4 * i + 3] = 0;
  }
}

bool writeGreyBitmap(const uint8_t* image, int32_t width, int32_t height, std::span<uint8_t> out) {
  std::size_t size = bitmapFileSize(width, height);
  if (image == nullptr || size == 0 || out.size() < size) return false;
  LittleEndianWriter writer(out.data());
  writer.bytes("BM", 2);
  writer.u32(static_cast<uint32_t>(size));
  writer.u16(0);
  writer.u16(0);
  writer.u32(kBitmapHeaderBytes);
  writer.u32(40);
  writer.u32(static_cast<uint32_t>(width));
  writer.u32(static_cast<uint32_t>(height));  // positive: rows bottom-up
  writer.u16(1);
  writer.u16(8);
  writer.u32(0);  // no compression
  writer.u32(0);  // image size may be 0 when uncompressed
  writer.u32(kBitmapPixelsPerMetre);
  writer.u32(kBitmapPixelsPerMetre);
  writer.u32(0);
  writer.u32(0);
  writeGreyPalette(std::span<uint8_t, kGreyPaletteBytes>(writer.at(), kGreyPaletteBytes));
  std::size_t stride = bitmapStride(width);
  uint8_t* pixels = out.data() + kBitmapHeaderBytes;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* row = pixels + static_cast<std::size_t>(height - 1 - r) * stride;
    std::memcpy(row, image + static_cast<std::size_t>(r) * width, static_cast<std::size_t>(width));
    std::fill(row + width, row + stride, uint8_t{0});
  }
  return true;
}

}  // namespace wx_sdk
