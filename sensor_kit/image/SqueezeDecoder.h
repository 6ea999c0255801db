#pragma once
// Decoding of a squeezed payload into pixels: the frequency tables, the arithmetic decoder of
// each segment and the rebuild of the 2x2 blocks.

#include <cstddef>
#include <cstdint>

namespace pic_squeeze {

enum DecodeResult : int32_t {
  kDecodeOk = 0,
  kDecodeNoMemory = -6,
  kDecodeBadStream = -690,      // input exhausted, a zero run past 256 counts, or an unusable table
  kDecodeBadDimensions = -691,  // a side that is not a multiple of 4
  kDecodeBadParameters = -692,  // the two parameter bytes
};

// Decodes the payload (the bytes after the header) of a width x height image into pixels,
// which holds width x height bytes. Pixels may be partly written when this fails.
DecodeResult DecodeSqueezedPayload(const uint8_t* payload, size_t length, uint16_t width, uint16_t height,
                                   uint8_t* pixels);

}  // namespace pic_squeeze
