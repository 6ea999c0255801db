// Any bytes given as a file: the version-section reader finds nothing or a section inside them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/Version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  components::ParseVersionSection(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
