#include "sensor_kit/loader/UsbServerMessages.h"

#include <cstring>

namespace kpt_loader::server_wire {

WireWriter& WireWriter::U8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

WireWriter& WireWriter::U32(uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
  return *this;
}

WireWriter& WireWriter::Data(const uint8_t* data, size_t length) {
  if (length != 0) bytes_.insert(bytes_.end(), data, data + length);
  return *this;
}

WireWriter& WireWriter::Text(const std::string& text) {
  Data(reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1);
  return *this;
}

WireWriter& WireWriter::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

bool WireReader::U8(size_t at, uint8_t* value) const {
  if (at >= length_) return false;
  *value = data_[at];
  return true;
}

bool WireReader::U32(size_t at, uint32_t* value) const {
  if (at > length_ || length_ - at < 4) return false;
  const uint8_t* p = data_ + at;
  *value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return true;
}

bool WireReader::I32(size_t at, int32_t* value) const {
  uint32_t word = 0;
  if (!U32(at, &word)) return false;
  *value = static_cast<int32_t>(word);
  return true;
}

bool WireReader::Span(size_t at, size_t count, const uint8_t** data) const {
  if (at > length_ || length_ - at < count) return false;
  *data = data_ + at;
  return true;
}

bool WireReader::Text(size_t* at, std::string* text) const {
  if (*at >= length_) return false;
  const void* end = std::memchr(data_ + *at, 0, length_ - *at);
  if (end == nullptr) return false;
  const size_t count = static_cast<size_t>(static_cast<const uint8_t*>(end) - (data_ + *at));
  text->assign(reinterpret_cast<const char*>(data_ + *at), count);
  *at += count + 1;
  return true;
}

WireWriter Request(Opcode opcode) {
  WireWriter writer;
  writer.U8(opcode == kConnect ? 0 : 1).U8(0).U8(opcode);
  return writer;
}

WireWriter Reply(Opcode opcode, int32_t status) {
  WireWriter writer;
  writer.U8(1).U8(0).U8(opcode).U32(static_cast<uint32_t>(status));
  return writer;
}

}  // namespace kpt_loader::server_wire
