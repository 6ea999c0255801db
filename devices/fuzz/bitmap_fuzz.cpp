// Bitmap files from outside: the reader must refuse or read every input within its bounds, and
// what it reads must write and read back the same.
#include <cstdint>
#include <cstdlib>

#include "devices/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  devices::Bitmap bitmap;
  if (!bitmap.LoadFromBytes({data, size})) return 0;
  devices::Bitmap again;
  if (!again.LoadFromBytes(bitmap.SaveToBytes()) || again.Pixels() != bitmap.Pixels()) std::abort();
  return 0;
}
