#pragma once
// A fixed-width record of 8-bit text written field by field at published offsets, for tests
// that build a record or the bytes a record must hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qvtesting {

class TRecord {
 public:
  explicit TRecord(size_t size, char fill = '\0') : bytes_(size, fill) {}
  // Into [first, end).
  TRecord& Put(size_t first, size_t end, std::string_view text) {
    EXPECT_LE(text.size(), end - first) << "the text does not fit [" << first << "," << end << ")";
    std::memcpy(bytes_.data() + first, text.data(), std::min(text.size(), end - first));
    return *this;
  }
  // A 32-bit value, little-endian.
  TRecord& PutHandle(size_t first, uint32_t handle) {
    for (int i = 0; i < 4; ++i) bytes_[first + i] = static_cast<char>(handle >> (8 * i));
    return *this;
  }
  const char* Data() const { return bytes_.data(); }
  char* Data() { return bytes_.data(); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

inline uint32_t HandleAt(const TRecord& record, size_t first) {
  uint32_t handle = 0;
  for (int i = 0; i < 4; ++i) handle |= uint32_t(static_cast<uint8_t>(record.Bytes()[first + i])) << (8 * i);
  return handle;
}

}  // namespace qvtesting
