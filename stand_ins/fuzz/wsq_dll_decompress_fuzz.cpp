// The exported decoder entry against any bytes, with the length the caller gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stand_ins/WSQ_DLL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  int rows = 0, columns = 0, raw_size = 0;
  unsigned char black = 0, white = 0;
  unsigned char* raw = nullptr;
  const int result = wsq_decompress_raw(data + 1, static_cast<int>(size - 1), 1 + data[0] % 4, &rows, &columns, &black,
                                        &white, &raw_size, &raw);
  if (result == WSQ_OK) {
    if (raw == nullptr || raw_size != rows * columns) std::abort();
    raw[raw_size - 1] = 0;  // the whole buffer is the caller's
  }
  std::free(raw);
  return 0;
}
