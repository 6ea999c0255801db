// Compressed image packages from peers and files, read for the matcher's templates.
#include "host_protocol/fuzz/PackageFuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  package_fuzzing::SilentPackages packages;
  std::array<relay::FingerData, relay::kSearchFingerSlots> fingers;
  packages.ReadCivilMatchImageStoragePackage_ReturnSearchData(package_fuzzing::CompressedInput(data, size), fingers);
  return 0;
}
