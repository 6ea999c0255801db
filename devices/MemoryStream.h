// A growable byte stream in memory with a position, as the class library's memory stream: writes
// go to the position and extend the stream; readers take the bytes from the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace devices {

class TMemoryStream {
 public:
  void Write(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    if (position_ + count > memory_.size()) memory_.resize(position_ + count);
    std::memcpy(memory_.data() + position_, bytes, count);
    position_ += count;
  }
  void Write(const std::vector<std::uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }

  const std::vector<std::uint8_t>& Memory() const { return memory_; }
  std::size_t Size() const { return memory_.size(); }
  std::size_t Position() const { return position_; }
  // A position beyond the end is held to the end.
  void Seek(std::size_t position) { position_ = position < memory_.size() ? position : memory_.size(); }

 private:
  std::vector<std::uint8_t> memory_;
  std::size_t position_ = 0;
};

}  // namespace devices
