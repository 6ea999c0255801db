#include "devices/Bitmap.h"

#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/PrivateFile.h"

namespace devices {

namespace {

constexpr std::uint8_t kMagic0 = 'B';
constexpr std::uint8_t kMagic1 = 'M';

void Put16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}
void Put32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

bool SupportedBits(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

bool SizeAllowed(long long width, long long height, int bits) {
  if (width < 0 || height < 0 || width > kMaxBitmapSide || height > kMaxBitmapSide) return false;
  return PaddedRowBytes(static_cast<std::size_t>(width), bits) * static_cast<std::size_t>(height) <= kMaxBitmapBytes;
}

std::size_t PaletteBytesFor(int bits) { return bits == 8 ? kPaletteBytes : 0; }

}  // namespace

Palette GreyPalette() {
  Palette palette;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const auto grey = static_cast<std::uint8_t>(i);
    palette[i] = PaletteEntry{grey, grey, grey, 0};
  }
  return palette;
}

void BitmapInfoHeader::Write(std::uint8_t* out) const {
  Put32(out + 0, size);
  Put32(out + 4, static_cast<std::uint32_t>(width));
  Put32(out + 8, static_cast<std::uint32_t>(height));
  Put16(out + 12, planes);
  Put16(out + 14, bitCount);
  Put32(out + 16, compression);
  Put32(out + 20, sizeImage);
  Put32(out + 24, static_cast<std::uint32_t>(xPelsPerMeter));
  Put32(out + 28, static_cast<std::uint32_t>(yPelsPerMeter));
  Put32(out + 32, clrUsed);
  Put32(out + 36, clrImportant);
}

bool BitmapInfoHeader::Read(std::span<const std::uint8_t> in) {
  if (in.size() < kBitmapInfoHeaderSize) return false;
  const std::uint8_t* p = in.data();
  size = Get32(p + 0);
  width = static_cast<std::int32_t>(Get32(p + 4));
  height = static_cast<std::int32_t>(Get32(p + 8));
  planes = Get16(p + 12);
  bitCount = Get16(p + 14);
  compression = Get32(p + 16);
  sizeImage = Get32(p + 20);
  xPelsPerMeter = static_cast<std::int32_t>(Get32(p + 24));
  yPelsPerMeter = static_cast<std::int32_t>(Get32(p + 28));
  clrUsed = Get32(p + 32);
  clrImportant = Get32(p + 36);
  return true;
}

std::size_t PaddedRowBytes(std::size_t width, int bitsPerPixel) {
  return (width * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

bool Bitmap::Create(int width, int height, int bitsPerPixel) {
  if (!SupportedBits(bitsPerPixel) || !SizeAllowed(width, height, bitsPerPixel)) return false;
  width_ = width;
  height_ = height;
  bitsPerPixel_ = bitsPerPixel;
  pixels_.assign(RowBytes() * static_cast<std::size_t>(height), 0);
  palette_ = GreyPalette();
  xPelsPerMeter_ = yPelsPerMeter_ = kPixelsPerMetre500Ppi;
  return true;
}

std::size_t Bitmap::FileSize() const {
  return kBitmapFileHeaderSize + kBitmapInfoHeaderSize + PaletteBytesFor(bitsPerPixel_) +
         PaddedRowBytes(width_, bitsPerPixel_) * static_cast<std::size_t>(height_);
}

std::vector<std::uint8_t> Bitmap::SaveToBytes() const {
  const std::size_t paletteBytes = PaletteBytesFor(bitsPerPixel_);
  const std::size_t offset = kBitmapFileHeaderSize + kBitmapInfoHeaderSize + paletteBytes;
  const std::size_t padded = PaddedRowBytes(width_, bitsPerPixel_);
  std::vector<std::uint8_t> file(FileSize(), 0);

  file[0] = kMagic0;
  file[1] = kMagic1;
  Put32(&file[2], static_cast<std::uint32_t>(file.size()));
  Put32(&file[10], static_cast<std::uint32_t>(offset));

  BitmapInfoHeader info;
  info.width = width_;
  info.height = height_;
  info.bitCount = static_cast<std::uint16_t>(bitsPerPixel_);
  info.sizeImage = static_cast<std::uint32_t>(padded * height_);
  info.xPelsPerMeter = xPelsPerMeter_;
  info.yPelsPerMeter = yPelsPerMeter_;
  info.clrUsed = paletteBytes != 0 ? kPaletteEntries : 0;
  info.Write(&file[kBitmapFileHeaderSize]);

  std::uint8_t* colours = &file[kBitmapFileHeaderSize + kBitmapInfoHeaderSize];
  for (std::size_t i = 0; paletteBytes != 0 && i < kPaletteEntries; ++i) {
    colours[4 * i + 0] = palette_[i].blue;
    colours[4 * i + 1] = palette_[i].green;
    colours[4 * i + 2] = palette_[i].red;
    colours[4 * i + 3] = palette_[i].reserved;
  }
  // The file holds the bottom row first. A bitmap without pixels (a side of 0) has no row to copy.
  for (int y = 0; RowBytes() != 0 && y < height_; ++y) {
    std::memcpy(&file[offset + static_cast<std::size_t>(height_ - 1 - y) * padded], ScanLine(y), RowBytes());
  }
  return file;
}

void Bitmap::SaveToStream(TMemoryStream& stream) const { stream.Write(SaveToBytes()); }

bool Bitmap::SaveToFile(const std::string& path, std::string& error) const {
  const std::filesystem::path target(path);
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  std::string written;
  return platform::WritePrivateFile(dir, target.stem().string(), target.extension().string(), SaveToBytes(),
                                    platform::ExistingFile::Replace, written, error);
}

bool Bitmap::LoadFromBytes(std::span<const std::uint8_t> file) {
  if (file.size() < kBitmapFileHeaderSize + kBitmapInfoHeaderSize) return false;
  if (file[0] != kMagic0 || file[1] != kMagic1) return false;
  const std::uint32_t offset = Get32(&file[10]);

  BitmapInfoHeader info;
  info.Read(file.subspan(kBitmapFileHeaderSize));
  if (info.size < kBitmapInfoHeaderSize || info.size > file.size() - kBitmapFileHeaderSize) return false;
  if (info.planes != 1 || info.compression != 0 || !SupportedBits(info.bitCount)) return false;
  if (info.height == std::numeric_limits<std::int32_t>::min()) return false;
  const bool topDown = info.height < 0;
  const long long width = info.width;
  const long long height = topDown ? -static_cast<long long>(info.height) : info.height;
  if (!SizeAllowed(width, height, info.bitCount)) return false;

  Palette palette = GreyPalette();
  const std::size_t coloursAt = kBitmapFileHeaderSize + info.size;
  if (info.bitCount == 8) {
    const std::size_t count = info.clrUsed == 0 ? kPaletteEntries : info.clrUsed;
    if (count > kPaletteEntries || coloursAt + 4 * count > file.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = &file[coloursAt + 4 * i];
      palette[i] = PaletteEntry{entry[0], entry[1], entry[2], entry[3]};
    }
  }

  const std::size_t padded = PaddedRowBytes(static_cast<std::size_t>(width), info.bitCount);
  const std::size_t pixelBytes = padded * static_cast<std::size_t>(height);
  if (offset < coloursAt || offset > file.size() || pixelBytes > file.size() - offset) return false;

  Bitmap loaded;
  loaded.Create(static_cast<int>(width), static_cast<int>(height), info.bitCount);
  loaded.palette_ = palette;
  loaded.SetPelsPerMeter(info.xPelsPerMeter, info.yPelsPerMeter);
  for (int y = 0; loaded.RowBytes() != 0 && y < loaded.height_; ++y) {
    const int fileRow = topDown ? y : loaded.height_ - 1 - y;
    std::memcpy(loaded.ScanLine(y), &file[offset + static_cast<std::size_t>(fileRow) * padded], loaded.RowBytes());
  }
  *this = std::move(loaded);
  return true;
}

void Bitmap::ConvertTo24Bit() {
  if (bitsPerPixel_ == 24) return;
  Bitmap converted;
  converted.Create(width_, height_, 24);
  converted.SetPelsPerMeter(xPelsPerMeter_, yPelsPerMeter_);
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* from = ScanLine(y);
    std::uint8_t* to = converted.ScanLine(y);
    for (int x = 0; x < width_; ++x, to += 3) {
      switch (bitsPerPixel_) {
        case 8: {
          const PaletteEntry& colour = palette_[from[x]];
          to[0] = colour.blue;
          to[1] = colour.green;
          to[2] = colour.red;
          break;
        }
        case 16: {
          const unsigned value = from[2 * x] | (from[2 * x + 1] << 8);
          // Five bits a channel, spread over the full byte range.
          auto expand = [](unsigned five) { return static_cast<std::uint8_t>((five << 3) | (five >> 2)); };
          to[0] = expand(value & 0x1F);
          to[1] = expand((value >> 5) & 0x1F);
          to[2] = expand((value >> 10) & 0x1F);
          break;
        }
        default:
          std::memcpy(to, from + 4 * x, 3);
          break;
      }
    }
  }
  *this = std::move(converted);
}

}  // namespace devices
