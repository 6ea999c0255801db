#pragma once
// The Windows bitmap file of an 8-bit grey image: file header, information header, a grey palette
// of 256 entries and the rows bottom-up, each padded with zero bytes to a multiple of 4.

#include <cstddef>
#include <cstdint>
#include <span>

namespace wx_sdk {

inline constexpr std::size_t kBitmapHeaderBytes = 1078;  // 14 + 40 + 256 x 4
inline constexpr int32_t kBitmapPixelsPerMetre = 19686;  // 500 dpi

inline constexpr std::size_t kGreyPaletteBytes = 1024;
// The grey palette of every 8-bit image the SDK makes: entry i is blue, green and red i, then 0.
void writeGreyPalette(std::span<uint8_t, kGreyPaletteBytes> palette);

// Rows of the file: the width rounded up to a multiple of 4.
std::size_t bitmapStride(int32_t width);
// The whole file's size; 0 for a side below 1 or a file that would not fit 32 bits.
std::size_t bitmapFileSize(int32_t width, int32_t height);
// Writes the file of the image (width x height bytes, top row first) into `out`, which must hold
// bitmapFileSize bytes; false (nothing written) when it does not or the size is 0.
bool writeGreyBitmap(const uint8_t* image, int32_t width, int32_t height, std::span<uint8_t> out);

}  // namespace wx_sdk
