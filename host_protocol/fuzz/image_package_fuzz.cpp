// Compressed image packages from peers and files, read with every place.
#include "host_protocol/fuzz/PackageFuzzing.h"

using namespace relay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  package_fuzzing::SilentPackages packages;
  const std::vector<uint8_t> package = package_fuzzing::CompressedInput(data, size);
  FingerSlots<uint16_t> numbers, qualities, minutiaSizes, vectorSizes, clasificationSizes, imageSizes;
  FingerSlots<std::vector<uint8_t>> minutiae, vectors, clasifications, images;
  uint32_t additionalDataSize;
  std::vector<uint8_t> additionalData;
  uint16_t usable;
  const FingerOutputs fingers{&numbers, &qualities,          &minutiaSizes,   &minutiae,   &vectorSizes,
                              &vectors, &clasificationSizes, &clasifications, &imageSizes, &images};
  packages.ReadCivilMatchImageStoragePackage(package, fingers, &additionalDataSize, &additionalData,
                                             size > 0 && (data[0] & 2), &usable);
  return 0;
}
