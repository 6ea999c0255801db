// Any FingerSpec or SlapSpec, however odd, gives an image of the asked size or none, and
// nothing else happens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "simulators/SyntheticFingerprint.h"

namespace {

template <class T>
T Take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  const std::size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto kind = Take<std::uint8_t>(data, size);
  // Small images keep each run short; sizes outside the range are tried as they come.
  const int width = Take<std::int8_t>(data, size);
  const int height = Take<std::int8_t>(data, size);
  const std::uint64_t seed = Take<std::uint64_t>(data, size);
  const double pressure = Take<double>(data, size);
  const double noise = Take<double>(data, size);
  imaging::GreyImage image;
  if (kind % 2 == 0) {
    simulators::FingerSpec spec;
    spec.width = width;
    spec.height = height;
    spec.seed = seed;
    spec.pattern = static_cast<simulators::FingerPattern>(kind / 2 % 4);
    spec.pressure = pressure;
    spec.noise = noise;
    spec.ridge_period = Take<double>(data, size);
    spec.rotation = Take<double>(data, size);
    image = simulators::SyntheticFinger(spec);
  } else {
    simulators::SlapSpec spec;
    spec.kind = static_cast<simulators::SlapKind>(kind / 2 % 3);
    spec.width = width;
    spec.height = height;
    spec.seed = seed;
    spec.pressure = pressure;
    spec.noise = noise;
    image = simulators::SyntheticSlap(spec);
  }
  const std::size_t expected = width >= 1 && height >= 1 ? static_cast<std::size_t>(width) * height : 0;
  if (image.pixels.size() != expected) std::abort();
  return 0;
}
