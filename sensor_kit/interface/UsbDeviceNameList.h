#pragma once
// UsbDeviceNameList: the names of the attached sensors, each followed by ";" (the last one too),
// written from the start of a caller buffer whose size travels in and out. The rest of the
// buffer stays zero; a list that fills the buffer exactly has no terminating zero.

#include <cstddef>
#include <string>
#include <vector>

namespace lumeri_interface {

inline constexpr char kUsbDeviceNameSeparator = ';';

// Appends names to a zeroed buffer of `capacity` bytes, never past it.
class UsbDeviceNameListWriter {
 public:
  UsbDeviceNameListWriter(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // Writes the name's characters while they fit, then its separator; false when the name or its
  // separator did not fit (the characters that fit stay written).
  bool Append(const char* name) {
    for (; position_ < capacity_ && name != nullptr && *name != '\0'; ++name) buffer_[position_++] = *name;
    if (position_ >= capacity_) return false;
    buffer_[position_++] = kUsbDeviceNameSeparator;
    return true;
  }

  size_t Length() const { return position_; }

 private:
  char* buffer_;
  size_t capacity_;
  size_t position_ = 0;
};

// The names of a list of `length` characters; text behind the last separator is not a name.
inline std::vector<std::string> SplitUsbDeviceNameList(const char* list, size_t length) {
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (list[i] != kUsbDeviceNameSeparator) continue;
    names.emplace_back(list + start, i - start);
    start = i + 1;
  }
  return names;
}

}  // namespace lumeri_interface
