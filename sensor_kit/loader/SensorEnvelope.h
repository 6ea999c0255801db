#pragma once
// The envelope of an ILV frame on a USB sensor's virtual serial port (L frame bytes, L + 14 in
// all):
//
//   0-3        "SYNC"
//   4-7        L, 32-bit little-endian
//   8-11       ~L, 32-bit little-endian
//   12..11+L   the frame
//   12+L       "EN"
//
// The parser takes the bytes as they come, in pieces of any size, and hands out whole frames.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kpt_loader {

inline constexpr size_t kEnvelopeOverhead = 14;
// Above the largest frame a sensor sends (a full raw image with its header); a longer announced
// length is refused before anything is allocated.
inline constexpr uint32_t kMaxEnvelopeFrame = 1u << 20;

std::vector<uint8_t> WrapInEnvelope(const uint8_t* frame, uint32_t length);

class EnvelopeParser {
 public:
  using FrameSink = std::function<void(std::vector<uint8_t> frame)>;

  // Parses the bytes, handing every whole frame to the sink. A wrong length check (-401) or end
  // mark (-395) drops the frame and restarts the parser, which goes on with the bytes after it
  // so that a frame following in the same piece is not lost; the first such error is returned.
  int Feed(const uint8_t* bytes, size_t count, const FrameSink& sink);
  // Drops a partial frame and waits for "SYNC" again.
  void Reset();

 private:
  int state_ = 0;
  uint32_t length_ = 0;
  uint32_t complement_ = 0;
  std::vector<uint8_t> frame_;
};

}  // namespace kpt_loader
