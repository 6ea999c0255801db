#include "scanner_sdk/WavData.h"

#include <cstring>

namespace wx_sdk {

namespace {

constexpr std::size_t kFormatFieldsEnd = 36;  // behind the bits-a-sample field at 34
constexpr std::size_t kChunkHeader = 8;

uint32_t u16At(std::span<const uint8_t> file, std::size_t at) {
  return static_cast<uint32_t>(file[at]) | static_cast<uint32_t>(file[at + 1]) << 8;
}

uint32_t u32At(std::span<const uint8_t> file, std::size_t at) { return u16At(file, at) | u16At(file, at + 2) << 16; }

}  // namespace

int64_t findWavData(std::span<const uint8_t> file) {
  if (file.size() < kFormatFieldsEnd) return -1;
  if (u16At(file, 20) != 1 || u16At(file, 22) != 1 || u32At(file, 24) != 44'100 || u16At(file, 34) != 16) return -1;
  // 64-bit sums: a size near 4 GiB must not wrap round to an offset inside the image.
  uint64_t offset = 20 + static_cast<uint64_t>(u32At(file, 16));
  while (offset + kChunkHeader <= file.size()) {
    uint64_t size = u32At(file, offset + 4);
    if (offset + kChunkHeader + size > file.size()) return -1;
    if (std::memcmp(&file[offset], "data", 4) == 0) return static_cast<int64_t>(offset + kChunkHeader);
    offset += kChunkHeader + size;
  }
  return -1;
}

}  // namespace wx_sdk
