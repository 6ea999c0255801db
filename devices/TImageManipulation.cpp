// TImageManipulation: bitmap headers, conversions between raw images and bitmaps, the display
// slots and bitmap files in memory. The raw image operations are in TImageManipulation_RawOps.cpp.
#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <new>

#include "devices/DisplayShims.h"
#include "devices/TImageManipulation.h"
#include "platform/ProcessMessages.h"

namespace devices {

namespace {

std::size_t FileSizeFor(std::size_t width, std::size_t height, int bitsPerPixel) {
  return kBitmapFileHeaderSize + kBitmapInfoHeaderSize + (bitsPerPixel == 8 ? kPaletteBytes : 0) +
         PaddedRowBytes(width, bitsPerPixel) * height;
}

bool SideAllowed(long long side) { return side >= 0 && side <= kMaxBitmapSide; }

std::string BadPixelSizeMessage(const char* head, unsigned bytesPerPixel) {
  return head + std::to_string(bytesPerPixel) + kMessageBadPixelSizeTail;
}

BitmapInfo MakeHeader(int bitsPerPixel) {
  BitmapInfo info;
  info.header.bitCount = static_cast<std::uint16_t>(bitsPerPixel);
  if (bitsPerPixel == 8) {
    info.header.xPelsPerMeter = info.header.yPelsPerMeter = kPixelsPerMetre500Ppi;
    info.header.clrUsed = kPaletteEntries;
    const Palette grey = GreyPalette();
    info.colours.assign(grey.begin(), grey.end());
  }
  return info;
}

// The queue of the application is served once, as after a paint; without an application
// there is nothing to serve and none is made.
void ServeMessagesOnce() {
  if (QCoreApplication::instance() != nullptr) platform::ProcessMessages();
}

}  // namespace

void TImageManipulation::CreateImageHeaderGreyscale() {
  if (!greyscaleHeader_) greyscaleHeader_ = MakeHeader(8);
}

void TImageManipulation::CreateImageHeaderColour() {
  if (!colourHeader_) colourHeader_ = MakeHeader(24);
}

void TImageManipulation::CreateImageHeader32BitColour() {
  if (!colour32Header_) colour32Header_ = MakeHeader(32);
}

const BitmapInfo* TImageManipulation::HeaderFor(unsigned bytesPerPixel, unsigned width, std::int32_t height) {
  std::optional<BitmapInfo>* header = nullptr;
  switch (bytesPerPixel) {
    case 1:
      CreateImageHeaderGreyscale();
      header = &greyscaleHeader_;
      break;
    case 3:
      CreateImageHeaderColour();
      header = &colourHeader_;
      break;
    case 4:
      CreateImageHeader32BitColour();
      header = &colour32Header_;
      break;
    default:
      return nullptr;
  }
  BitmapInfoHeader& fields = (*header)->header;
  fields.width = static_cast<std::int32_t>(width);
  fields.height = height;
  fields.sizeImage =
      static_cast<std::uint32_t>(std::size_t{width} * static_cast<std::size_t>(std::abs(height)) * bytesPerPixel);
  return &**header;
}

std::optional<Bitmap> TImageManipulation::BitmapFromDib(const BitmapInfo& info, const std::uint8_t* pixels) {
  const bool topDown = info.header.height < 0;
  const int height = std::abs(info.header.height);
  Bitmap bitmap;
  if (pixels == nullptr || !bitmap.Create(info.header.width, height, info.header.bitCount)) return std::nullopt;
  for (std::size_t i = 0; i < info.colours.size() && i < kPaletteEntries; ++i) bitmap.Colours()[i] = info.colours[i];
  const std::size_t rowBytes = bitmap.RowBytes();
  for (int y = 0; y < height; ++y) {
    const int from = topDown ? y : height - 1 - y;
    std::memcpy(bitmap.ScanLine(y), pixels + static_cast<std::size_t>(from) * rowBytes, rowBytes);
  }
  return bitmap;
}

bool TImageManipulation::RAWToBitmap(const std::uint8_t* raw, QLabel* image, int width, int height, int bytesPerPixel,
                                     bool toFile, const std::string& fileName, bool toStream, TMemoryStream* stream,
                                     bool toBuffer, std::uint8_t* buffer, std::size_t bufferSize) {
  if (bytesPerPixel < 1 || bytesPerPixel > 4) return false;
  try {
    Bitmap bitmap;
    if (!bitmap.Create(width, height, bytesPerPixel * 8)) return false;
    if (raw == nullptr && !bitmap.Empty()) return false;
    for (int y = 0; y < height; ++y) {
      std::memcpy(bitmap.ScanLine(y), raw + static_cast<std::size_t>(y) * bitmap.RowBytes(), bitmap.RowBytes());
    }
    const bool copyToBuffer = toBuffer && buffer != nullptr;
    if (copyToBuffer && bufferSize < bitmap.FileSize()) return false;

    ShowPicture(image, bitmap);
    if (toFile && !fileName.empty()) {
      std::string error;
      if (!bitmap.SaveToFile(fileName, error)) return false;
    }
    if (toStream && stream != nullptr) bitmap.SaveToStream(*stream);
    if (copyToBuffer) {
      const std::vector<std::uint8_t> file = bitmap.SaveToBytes();
      std::memcpy(buffer, file.data(), file.size());
    }
    return true;
  } catch (...) {
    return false;
  }
}

int TImageManipulation::Bitmap8BitToRAW(const Bitmap* bitmap, std::uint8_t* raw, std::size_t rawSize) {
  if (bitmap == nullptr) return kBitmapMissing;
  if (raw == nullptr) return kRawBufferMissing;
  if (bitmap->BitsPerPixel() != 8) return kBitmapNot8Bit;
  const std::size_t bytes = bitmap->Pixels().size();
  if (rawSize < bytes) return kRawBufferMissing;
  std::memcpy(raw, bitmap->Pixels().data(), bytes);
  return kImageOk;
}

int TImageManipulation::BitmapToRAW(const Bitmap* bitmap, std::uint8_t** raw) {
  if (bitmap == nullptr) return kBitmapMissing;
  if (raw == nullptr) return kRawBufferMissing;
  if (bitmap->Empty()) return kBitmapEmpty;
  DeleteArray(*raw);
  *raw = nullptr;
  if (bitmap->BitsPerPixel() != 8 && bitmap->BitsPerPixel() != 24) return kBitmapPixelSizeUnsupported;
  const std::size_t bytes = bitmap->Pixels().size();
  try {
    *raw = NewArray(bytes);
  } catch (const std::bad_alloc&) {
    return kRawAllocationFailed;
  }
  std::memcpy(*raw, bitmap->Pixels().data(), bytes);
  return kImageOk;
}

BitmapHandle TImageManipulation::Display(QLabel* image, unsigned bytesPerPixel, const std::uint8_t* pixels,
                                         unsigned width, unsigned height, bool topDown, short slot) {
  if (slot < 1 || slot > kDisplaySlots) return nullptr;
  lastBitmap_.reset();
  if (!SideAllowed(width) || !SideAllowed(height)) return nullptr;
  const auto signedHeight = static_cast<std::int32_t>(height);
  std::optional<Bitmap> made =
      BitmapFromDib(*HeaderFor(bytesPerPixel, width, topDown ? -signedHeight : signedHeight), pixels);
  BitmapHandle shown;
  if (made) {
    shown = std::make_shared<const Bitmap>(std::move(*made));
    ShowPicture(image, *shown);
  }
  slots_[slot - 1].bitmap = shown;
  ServeMessagesOnce();
  return shown;
}

BitmapHandle TImageManipulation::SlotBitmap(short slot) const {
  if (slot < 1 || slot > kDisplaySlots) return nullptr;
  return slots_[slot - 1].bitmap;
}

void TImageManipulation::DisplayGreyscalePicture(QLabel* image, const std::uint8_t* pixels, unsigned width,
                                                 unsigned height, bool topDown, short slot) {
  if (BitmapHandle shown = Display(image, 1, pixels, width, height, topDown, slot)) lastBitmap_ = shown;
}

void TImageManipulation::DisplayColourPicture(QLabel* image, const std::uint8_t* pixels, unsigned width,
                                              unsigned height, bool topDown, short slot) {
  Display(image, 3, pixels, width, height, topDown, slot);
}

bool TImageManipulation::Display32BitColourPicture(QLabel* image, const std::uint8_t* pixels, unsigned width,
                                                   unsigned height, bool topDown, bool reverseBytes, short slot) {
  std::vector<std::uint8_t> reversed;
  if (reverseBytes && pixels != nullptr && slot >= 1 && slot <= kDisplaySlots && SideAllowed(width) &&
      SideAllowed(height)) {
    // The caller's bytes stay as they are: the turned pixels are a copy.
    reversed.assign(pixels, pixels + std::size_t{width} * height * 4);
    for (std::size_t i = 0; i + 4 <= reversed.size(); i += 4) {
      std::reverse(reversed.begin() + static_cast<std::ptrdiff_t>(i),
                   reversed.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    pixels = reversed.data();
  }
  return Display(image, 4, pixels, width, height, topDown, slot) != nullptr;
}

bool TImageManipulation::WriteBitmapFile(const std::uint8_t* pixels, std::uint8_t* out, unsigned* size, unsigned width,
                                         unsigned height, unsigned short bytesPerPixel) {
  if (!SideAllowed(width) || !SideAllowed(height) || pixels == nullptr) return false;
  const BitmapInfo* info = HeaderFor(bytesPerPixel, width, static_cast<std::int32_t>(height));
  lastBitmap_.reset();
  // The file is never shorter than the pixels, so a buffer that holds it holds them too.
  if (FileSizeFor(width, height, bytesPerPixel * 8) > *size) {
    *size = 0;
    return false;
  }
  std::optional<Bitmap> bitmap = BitmapFromDib(*info, pixels);
  if (!bitmap) return false;
  const std::vector<std::uint8_t> file = bitmap->SaveToBytes();
  std::memcpy(out, file.data(), file.size());
  *size = static_cast<unsigned>(file.size());
  return true;
}

bool TImageManipulation::CreateBitmapImage(std::uint8_t* data, unsigned* size, unsigned width, unsigned height,
                                           unsigned short bytesPerPixel) {
  if (size == nullptr) return false;
  const std::size_t pixels = std::size_t{width} * height;
  if (bytesPerPixel == 1 && pixels + 1078 > *size) return false;
  if (bytesPerPixel == 3 && pixels * 3 + 54 > *size) return false;
  if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) {
    ShowMessageBox(BadPixelSizeMessage(kMessageCreateBitmapImageBadPixelSize, bytesPerPixel));
    return false;
  }
  try {
    return WriteBitmapFile(data, data, size, width, height, bytesPerPixel);
  } catch (...) {
    return false;
  }
}

bool TImageManipulation::CreateBitmapFromRAWwithHeader(std::uint8_t* data, unsigned* size) {
  if (data == nullptr || size == nullptr || *size < kRawHeaderSize) return false;
  if (data[0] != kRawHeaderMarker0 || data[1] != kRawHeaderMarker1 || data[7] != 0) return false;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::memcpy(&width, data + 2, 2);
  std::memcpy(&height, data + 4, 2);
  const unsigned bytesPerPixel = data[6];
  if (width == 0 || height == 0 || (bytesPerPixel != 1 && bytesPerPixel != 3)) return false;
  const std::size_t pixels = std::size_t{width} * height;
  if (bytesPerPixel == 1 && *size < pixels + 1078) return false;
  if (bytesPerPixel == 3 && *size < pixels * 3 + 54) return false;
  try {
    // The pixels follow the header; the file goes over the buffer from its start.
    return WriteBitmapFile(data + kRawHeaderSize, data, size, width, height,
                           static_cast<unsigned short>(bytesPerPixel));
  } catch (...) {
    return false;
  }
}

BitmapHandle TImageManipulation::GetDIBHandle(const std::uint8_t* pixels, unsigned width, unsigned height,
                                              unsigned short bytesPerPixel) {
  if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) {
    ShowMessageBox(BadPixelSizeMessage(kMessageGetDibHandleBadPixelSize, bytesPerPixel));
    return nullptr;
  }
  if (!SideAllowed(width) || !SideAllowed(height)) return nullptr;
  std::optional<Bitmap> bitmap =
      BitmapFromDib(*HeaderFor(bytesPerPixel, width, static_cast<std::int32_t>(height)), pixels);
  if (!bitmap) return nullptr;
  return std::make_shared<const Bitmap>(std::move(*bitmap));
}

int TImageManipulation::MakeImageHeaderGreyscale(std::uint8_t* header, std::size_t size, int width, int height) {
  if (header == nullptr) return kGreyscaleHeaderLength;
  if (size < static_cast<std::size_t>(kGreyscaleHeaderLength)) return 0;
  BitmapInfo info = MakeHeader(8);
  info.header.width = width;
  info.header.height = height;
  info.header.sizeImage = static_cast<std::uint32_t>(static_cast<long long>(width) * height);
  std::memset(header, 0, kGreyscaleHeaderLength);
  info.header.Write(header);
  for (std::size_t i = 0; i < info.colours.size(); ++i) {
    std::memcpy(header + kBitmapInfoHeaderSize + 4 * i, &info.colours[i], 4);
  }
  return kGreyscaleHeaderLength;
}

}  // namespace devices
