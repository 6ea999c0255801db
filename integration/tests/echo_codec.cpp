// A stand-in codec for the tests of the WSQ class: its compressed data is the pixels it was
// given, and it has no decoder and no version entry.
#include <cstring>

#include "stand_ins/WSQ_DLL.h"

extern "C" WSQ_DLL_EXPORT int wsq_compress_raw(const unsigned char* raw, int /*free_option*/, int rows, int columns,
                                               float /*ratio*/, unsigned char /*option1*/, unsigned char /*option2*/,
                                               unsigned char** wsq, int* wsq_size, float* ratio_achieved) {
  const int size = rows * columns;
  if (*wsq_size < size) return WSQ_COMPRESS_OUTPUT_TOO_SMALL;
  std::memcpy(*wsq, raw, static_cast<std::size_t>(size));
  *wsq_size = size;
  *ratio_achieved = 1.0f;
  return WSQ_OK;
}
