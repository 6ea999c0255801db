// Bytes from a peer as a compressed message: inflate under a small ceiling, never crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_protocol/Compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> message(data, data + size);
  relay::UnCompressDataZIP(message, 1u << 20);
  std::vector<uint8_t> again(data, data + size);
  relay::UnCompressDataZIP(again, 1u << 20, relay::EmptyPlainData::Accept);
  return 0;
}
