// The bitmap of the capture device components: width, height, 8, 16, 24 or 32 bits a pixel, a
// 256-entry palette (grey unless told otherwise) and a resolution, held as packed rows from the
// top. It reads and writes Windows bitmap files: a 14-byte file header, the 40-byte information
// header, the palette for 8 bits a pixel, then the rows from the bottom, each padded to 4 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "devices/MemoryStream.h"

namespace devices {

// 500 pixels per inch, as the bitmap headers state it.
inline constexpr std::int32_t kPixelsPerMetre500Ppi = 19685;

// Bytes of the file header, the information header and a full 256-entry palette.
inline constexpr std::size_t kBitmapFileHeaderSize = 14;
inline constexpr std::size_t kBitmapInfoHeaderSize = 40;
inline constexpr std::size_t kPaletteEntries = 256;
inline constexpr std::size_t kPaletteBytes = kPaletteEntries * 4;

// Sides beyond this are refused, so a file's header cannot ask for more memory than an image of
// the largest scanner needs many times over.
inline constexpr int kMaxBitmapSide = 32768;
inline constexpr std::size_t kMaxBitmapBytes = std::size_t{1} << 28;

struct PaletteEntry {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t reserved = 0;
  bool operator==(const PaletteEntry&) const = default;
};
using Palette = std::array<PaletteEntry, kPaletteEntries>;

// Entry i = grey i.
Palette GreyPalette();

// The 40-byte bitmap information header. A negative height means the first row is the top row.
struct BitmapInfoHeader {
  std::uint32_t size = kBitmapInfoHeaderSize;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;  // none
  std::uint32_t sizeImage = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t clrUsed = 0;
  std::uint32_t clrImportant = 0;

  // Writes the 40 bytes at `out`, which must hold them.
  void Write(std::uint8_t* out) const;
  // Reads the 40 bytes; false when fewer are there.
  bool Read(std::span<const std::uint8_t> in);
};

// Bytes of one file row of `width` pixels: padded to a multiple of 4.
std::size_t PaddedRowBytes(std::size_t width, int bitsPerPixel);

class Bitmap {
 public:
  Bitmap() = default;

  // A new bitmap of this size and pixel size (8, 16, 24 or 32 bits), every byte 0, with the grey
  // palette and 500 ppi. False (and the bitmap unchanged) for another pixel size, a negative or
  // too large side.
  bool Create(int width, int height, int bitsPerPixel);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int BitsPerPixel() const { return bitsPerPixel_; }
  int BytesPerPixel() const { return bitsPerPixel_ / 8; }
  bool Empty() const { return width_ == 0 || height_ == 0; }
  std::size_t RowBytes() const { return static_cast<std::size_t>(width_) * BytesPerPixel(); }

  // Row y counted from the top, RowBytes() long.
  std::uint8_t* ScanLine(int y) { return pixels_.data() + static_cast<std::size_t>(y) * RowBytes(); }
  const std::uint8_t* ScanLine(int y) const { return pixels_.data() + static_cast<std::size_t>(y) * RowBytes(); }
  const std::vector<std::uint8_t>& Pixels() const { return pixels_; }

  Palette& Colours() { return palette_; }
  const Palette& Colours() const { return palette_; }
  std::int32_t XPelsPerMeter() const { return xPelsPerMeter_; }
  std::int32_t YPelsPerMeter() const { return yPelsPerMeter_; }
  void SetPelsPerMeter(std::int32_t x, std::int32_t y) {
    xPelsPerMeter_ = x;
    yPelsPerMeter_ = y;
  }

  // The bitmap file of this bitmap and its length.
  std::size_t FileSize() const;
  std::vector<std::uint8_t> SaveToBytes() const;
  // Writes the file at the stream's position.
  void SaveToStream(TMemoryStream& stream) const;
  // Writes the file private to the user (it holds biometric data); false with the error's text.
  bool SaveToFile(const std::string& path, std::string& error) const;

  // Reads a bitmap file without compression of 8, 16, 24 or 32 bits a pixel; every length and
  // offset is checked against the bytes there. False leaves the bitmap unchanged.
  bool LoadFromBytes(std::span<const std::uint8_t> file);
  // Reads the file from the start of the stream.
  bool LoadFromStream(const TMemoryStream& stream) { return LoadFromBytes(stream.Memory()); }

  // Switches the pixel size to 24 bits (blue, green, red), colours through the palette for
  // 8 bits, 5-5-5 for 16 bits, the fourth byte dropped for 32 bits.
  void ConvertTo24Bit();

 private:
  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 24;
  std::vector<std::uint8_t> pixels_;
  Palette palette_ = GreyPalette();
  std::int32_t xPelsPerMeter_ = kPixelsPerMetre500Ppi;
  std::int32_t yPelsPerMeter_ = kPixelsPerMetre500Ppi;
};

}  // namespace devices
