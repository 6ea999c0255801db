// WAV file images handed to the SDK by its caller.
#include <cstddef>
#include <cstdint>
#include <span>

#include "scanner_sdk/WavData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t offset = wx_sdk::findWavData(std::span<const uint8_t>(data, size));
  if (offset != -1 && (offset < 28 || static_cast<size_t>(offset) > size)) __builtin_trap();
  return 0;
}
