// The envelope parser on arbitrary line bytes, fed in pieces whose sizes the input chooses.

#include <cstddef>
#include <cstdint>

#include "sensor_kit/loader/SensorEnvelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kpt_loader::EnvelopeParser parser;
  const size_t piece = 1 + data[0] % 64;
  for (size_t at = 1; at < size; at += piece) {
    const size_t count = size - at < piece ? size - at : piece;
    parser.Feed(data + at, count, [&](std::vector<uint8_t> frame) {
      if (frame.size() > kpt_loader::kMaxEnvelopeFrame) __builtin_trap();
    });
  }
  return 0;
}
