// Compressed template packages from peers and files.
#include "host_protocol/fuzz/PackageFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  package_fuzzing::SilentPackages packages;
  std::array<relay::FingerData, relay::kTemplateFingerSlots> fingers;
  packages.ReadCivilMatchStoragePackage(package_fuzzing::CompressedInput(data, size), fingers);
  return 0;
}
