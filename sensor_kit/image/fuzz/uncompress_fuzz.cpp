// Any bytes as a sensor image: the decompressor reads only the input it is given and writes only
// the output it is given.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor_kit/image/PicSqueeze.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exact-sized copies, so that a read or write past either end is caught.
  const std::vector<uint8_t> input(data, data + size);
  uint32_t raw = 0;
  if (COMPRESS_GetRawImageSize(input.data(), input.size(), &raw) != COMPRESS_OK) raw = 0;
  // Large images are refused for their short output; small ones are decoded for real.
  const uint32_t capacity = raw <= 16384 + 12 ? raw : 4096;
  std::vector<uint8_t> output(capacity);
  uint32_t length = capacity;
  const int result = COMPRESS_UnCompressImage(input.data(), input.size(), output.data(), &length);
  if (result != COMPRESS_OK && length != capacity) __builtin_trap();  // a failure leaves the length
  if (result == COMPRESS_OK && input[10] == 60 && (length != raw || output[10] != 44 || output[11] != 8)) {
    __builtin_trap();
  }
  return 0;
}
