// Packages with static data from peers and files: read with every place and with none.
#include <array>

#include "host_protocol/fuzz/PackageFuzzing.h"

using namespace relay;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  package_fuzzing::SilentPackages packages;
  const std::span<const uint8_t> package(data, size);
  const bool returnData = size > 0 && (data[size - 1] & 1);
  const bool supervisorOverride = size > 0 && (data[size - 1] & 2);

  uint32_t requestReference, additionalDataSize;
  std::array<std::string, kStaticTextCount> texts;
  std::string captureIdentifier;
  int32_t dateOfBirth, dateFingerprintTaken;
  uint16_t searchType, usable;
  uint8_t gender, populationGroup;
  FingerSlots<uint16_t> numbers, qualities, minutiaSizes, vectorSizes, clasificationSizes, imageSizes;
  FingerSlots<std::vector<uint8_t>> minutiae, vectors, clasifications, images;
  std::vector<uint8_t> additionalData;
  const FingerOutputs fingers{&numbers, &qualities,          &minutiaSizes,   &minutiae,   &vectorSizes,
                              &vectors, &clasificationSizes, &clasifications, &imageSizes, &images};
  packages.ReadCivilMatchImageStoragePackageWithStatic(
      package, returnData, &requestReference, &captureIdentifier, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4],
      &dateOfBirth, &texts[5], &texts[6], &dateFingerprintTaken, &texts[7], &texts[8], &texts[9], &texts[10],
      &searchType, &gender, &populationGroup, fingers, &additionalDataSize, &additionalData, supervisorOverride,
      &usable);
  packages.ReadCivilMatchImageStoragePackageWithStatic(
      package, false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr, nullptr, supervisorOverride, nullptr);
  return 0;
}
