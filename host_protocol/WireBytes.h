// Little-endian reading and writing of the byte-packed wire records, and of the fixed-width
// character fields (zero-filled after the text, no terminator when the text fills the field).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Writes at most width characters; the rest of the field is zero.
inline void PutText(uint8_t* field, size_t width, std::string_view text) {
  const size_t n = std::min(width, text.size());
  std::copy_n(text.data(), n, field);
  std::fill(field + n, field + width, uint8_t{0});
}

// The characters up to the first zero byte or the field's width.
inline std::string GetText(const uint8_t* field, size_t width) {
  const uint8_t* end = std::find(field, field + width, uint8_t{0});
  return std::string(reinterpret_cast<const char*>(field), static_cast<size_t>(end - field));
}

}  // namespace relay
