// Shared by the storage package fuzz targets: the package operations with their reports
// dropped, and fuzz input in the compressed form that the compressed readers inflate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_protocol/CivilMatchPackages.h"
#include "host_protocol/Compression.h"

namespace package_fuzzing {

class SilentPackages : public relay::TCivilMatchPackages {
 protected:
  void DoMessage(const std::string&, const std::string&, const std::string&, int16_t, int16_t, bool) override {}
};

// An odd first byte has the rest compressed first, so that the fuzzer works on the plain layout
// behind the inflation; an even one passes the rest as it is.
inline std::vector<uint8_t> CompressedInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  std::vector<uint8_t> input(data + 1, data + size);
  uint8_t compressionType = 0;
  if (data[0] & 1) relay::CompressDataZIP(input, compressionType, relay::SmallData::Compress);
  return input;
}

}  // namespace package_fuzzing
