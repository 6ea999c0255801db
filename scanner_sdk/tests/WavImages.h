#pragma once
// Byte images of small WAV files for the WAV tests.

#include <cstdint>
#include <cstring>
#include <vector>

namespace wx_sdk::scannertest {

inline void putLittleEndian(std::vector<uint8_t>& file, std::size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The canonical 44-byte header (format chunk of 16 bytes, the data chunk right behind it) and
// `samples` bytes of samples.
inline std::vector<uint8_t> wavFile(uint16_t channels, std::size_t samples) {
  std::vector<uint8_t> file(44 + samples, 0);
  std::memcpy(&file[0], "RIFF", 4);
  putLittleEndian(file, 4, static_cast<uint32_t>(file.size() - 8), 4);
  std::memcpy(&file[8], "WAVEfmt ", 8);
  putLittleEndian(file, 16, 16, 4);
  putLittleEndian(file, 20, 1, 2);
  putLittleEndian(file, 22, channels, 2);
  putLittleEndian(file, 24, 44'100, 4);
  putLittleEndian(file, 28, 88'200, 4);
  putLittleEndian(file, 32, 2, 2);
  putLittleEndian(file, 34, 16, 2);
  std::memcpy(&file[36], "data", 4);
  putLittleEndian(file, 40, static_cast<uint32_t>(samples), 4);
  for (std::size_t i = 0; i < samples; ++i) file[44 + i] = static_cast<uint8_t>(i);
  return file;
}

}  // namespace wx_sdk::scannertest
