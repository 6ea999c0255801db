// Little-endian reading and writing of the byte-packed wire records, and of the fixed-width
// character fields (zero-filled after the text, no terminator when the text fills the field).
//
// WireReader and WireWriter are the one way records are read and written: every field access is
// checked against the bytes that are really there. A field that does not fit is not touched (a
// read gives zero or empty) and the reader or writer is marked failed, so a record read from a
// short buffer can never reach beyond it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace relay {

class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool Fits(size_t at, size_t count) const { return at <= bytes_.size() && count <= bytes_.size() - at; }
  // True while every field read so far lay within the bytes.
  bool Ok() const { return ok_; }
  size_t Size() const { return bytes_.size(); }

  uint8_t U8(size_t at) { return Check(at, 1) ? bytes_[at] : 0; }
  uint16_t U16(size_t at) { return Check(at, 2) ? static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8) : 0; }
  uint32_t U32(size_t at) {
    if (!Check(at, 4)) return 0;
    return static_cast<uint32_t>(bytes_[at]) | static_cast<uint32_t>(bytes_[at + 1]) << 8 |
           static_cast<uint32_t>(bytes_[at + 2]) << 16 | static_cast<uint32_t>(bytes_[at + 3]) << 24;
  }
  // The characters up to the first zero byte or the field's width.
  std::string Text(size_t at, size_t width) {
    if (!Check(at, width)) return {};
    const auto field = bytes_.subspan(at, width);
    const auto end = std::find(field.begin(), field.end(), uint8_t{0});
    return std::string(field.begin(), end);
  }
  // count bytes from at, all of them or none.
  std::span<const uint8_t> Bytes(size_t at, size_t count) {
    return Check(at, count) ? bytes_.subspan(at, count) : std::span<const uint8_t>();
  }

 private:
  bool Check(size_t at, size_t count) {
    if (Fits(at, count)) return true;
    ok_ = false;
    return false;
  }

  std::span<const uint8_t> bytes_;
  bool ok_ = true;
};

class WireWriter {
 public:
  explicit WireWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

  // True while every field written so far lay within the bytes.
  bool Ok() const { return ok_; }

  void U8(size_t at, uint8_t v) {
    if (Check(at, 1)) bytes_[at] = v;
  }
  void U16(size_t at, uint16_t v) {
    if (!Check(at, 2)) return;
    bytes_[at] = static_cast<uint8_t>(v);
    bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void U32(size_t at, uint32_t v) {
    if (!Check(at, 4)) return;
    for (size_t i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Writes at most width characters; the rest of the field is zero.
  void Text(size_t at, size_t width, std::string_view text) {
    if (!Check(at, width)) return;
    const size_t n = std::min(width, text.size());
    std::copy_n(text.data(), n, bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(at + n),
              bytes_.begin() + static_cast<std::ptrdiff_t>(at + width), uint8_t{0});
  }
  void Bytes(size_t at, std::span<const uint8_t> data) {
    if (Check(at, data.size())) std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  }

 private:
  bool Check(size_t at, size_t count) {
    if (at <= bytes_.size() && count <= bytes_.size() - at) return true;
    ok_ = false;
    return false;
  }

  std::span<uint8_t> bytes_;
  bool ok_ = true;
};

}  // namespace relay
