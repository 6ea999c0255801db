// Result strings from the host: the general result, the count and each entry read in turn, and
// an index past the count.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host_protocol/CivilMatchResults.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t general = 0, type = 0;
  uint16_t count = 0;
  std::string message;
  if (!relay::ReadCivilMatchResultString(general, count, text, 0, type, message)) return 0;
  for (uint32_t i = 1; i <= count + 1u; ++i)
    if (!relay::ReadCivilMatchResultString(general, count, text, static_cast<uint16_t>(i), type, message)) break;
  return 0;
}
