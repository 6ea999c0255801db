// A link to a sensor whose frames are a fuzz input's: each frame behind a 16-bit little-endian
// length; the line ends at once when the input is over. Requests are taken and dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sensor_kit/commands/KPT100.h"
#include "sensor_kit/serial/KPT_Tlrs232.h"

namespace fuzz_link {

struct Line {
  const uint8_t* data = nullptr;
  size_t left = 0;
};
inline Line g_line;
// Called on each frame before the link sees it, to mend what no input can know (null: none).
inline void (*g_mendFrame)(uint8_t* frame, uint32_t size) = nullptr;

inline int OpenLine(void** handle, const char*, uint32_t, const char*) {
  *handle = &g_line;
  return 0;
}
inline int Send(void*, uint32_t, const uint8_t*, uint32_t) { return 0; }
// The next frame of the input, in a block of its own so that a read past it is seen.
inline int Receive(void* handle, uint32_t, uint8_t** frame, uint32_t* size) {
  Line& line = *static_cast<Line*>(handle);
  *frame = nullptr;
  *size = 0;
  if (line.left < 2) return RS232ERR_READ_ABORTED;  // the input is over: the line ends at once
  size_t length = line.data[0] | line.data[1] << 8;
  line.data += 2;
  line.left -= 2;
  if (length > line.left) length = line.left;
  *frame = static_cast<uint8_t*>(std::malloc(length == 0 ? 1 : length));
  std::memcpy(*frame, line.data, length);
  *size = static_cast<uint32_t>(length);
  if (g_mendFrame != nullptr) g_mendFrame(*frame, *size);
  line.data += length;
  line.left -= length;
  return 0;
}
inline int Release(void*, uint8_t** frame) {
  if (frame != nullptr) {
    std::free(*frame);
    *frame = nullptr;
  }
  return 0;
}
inline int CloseLine(void** handle) {
  *handle = nullptr;
  return 0;
}

// A serial link over the frames of the input; null when it cannot be opened.
inline KptLinkContext* Open(const uint8_t* data, size_t size) {
  g_line = {data, size};
  g_mendFrame = nullptr;
  KptLinkContext* link = nullptr;
  if (KPT_ComOpen(&link, OpenLine, Send, Receive, Release, CloseLine, "fuzz", 0, "RS232") != 0) return nullptr;
  return link;
}

}  // namespace fuzz_link
