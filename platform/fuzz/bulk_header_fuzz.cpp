// Bulk-pipe message headers from a peer socket.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/BulkSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<platform::BulkHeader> header = platform::decodeBulkHeader(std::span<const uint8_t>(data, size));
  if (header && header->length > platform::kMaxBulkPayload) __builtin_trap();
  return 0;
}
