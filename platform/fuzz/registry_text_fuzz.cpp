// Any registry store file: reading never fails, and what is read is written back so that it
// reads the same again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tree = platform::ParseRegistryText(text);
  if (!tree) return 0;
  const std::string written = platform::RegistryText(*tree);
  const auto again = platform::ParseRegistryText(written);
  if (!again || !(*again == *tree) || platform::RegistryText(*again) != written) std::abort();
  return 0;
}
