// Encodings come back from the host's store: two of them, read and compared through the entry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stand_ins/AwSequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static AwSeqHandle handle = [] {
    AwSeqHandle h = 0;
    AwSeqCreate(&h);
    return h;
  }();
  // The input fills the first encoding and then the second; what it leaves out stays 0.
  std::vector<unsigned char> both(2 * AWSEQ_ENCODING_SIZE, 0);
  std::memcpy(both.data(), data, size < both.size() ? size : both.size());
  // Past the magic and version the reader's checks on lengths and the template begin.
  for (unsigned char* e : {both.data(), both.data() + AWSEQ_ENCODING_SIZE}) {
    e[0] = 'S';
    e[1] = 'Q';
    e[2] = AWSEQ_ENCODING_VERSION;
  }
  int score = 0, orientation = 0;
  AwSeqMatchEncodingsWithOrientation(handle, both.data(), both.data() + AWSEQ_ENCODING_SIZE, &score, &orientation);
  return 0;
}
