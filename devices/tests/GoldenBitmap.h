// The golden bitmap file of the device component tests.
#pragma once

#include <cstdint>
#include <vector>

namespace devices::golden {

// The 2 x 2 grey image (0, 64 / 128, 255) as a bitmap file: headers, the grey palette, then the
// bottom row first, each row padded to 4 bytes.
inline std::vector<std::uint8_t> GoldenTwoByTwo() {
  std::vector<std::uint8_t> file = {
      'B',  'M',  0x3E, 0x04, 0x00, 0x00,  // file size 1086
      0x00, 0x00, 0x00, 0x00,              // reserved
      0x36, 0x04, 0x00, 0x00,              // pixels at 1078
      0x28, 0x00, 0x00, 0x00,              // header size 40
      0x02, 0x00, 0x00, 0x00,              // width 2
      0x02, 0x00, 0x00, 0x00,              // height 2, bottom row first
      0x01, 0x00, 0x08, 0x00,              // one plane, 8 bits
      0x00, 0x00, 0x00, 0x00,              // no compression
      0x08, 0x00, 0x00, 0x00,              // image size 8
      0xE5, 0x4C, 0x00, 0x00,              // 19,685 pixels a metre
      0xE5, 0x4C, 0x00, 0x00,              //
      0x00, 0x01, 0x00, 0x00,              // 256 colours used
      0x00, 0x00, 0x00, 0x00,              // all important
  };
  for (int i = 0; i < 256; ++i) {
    const auto grey = static_cast<std::uint8_t>(i);
    file.insert(file.end(), {grey, grey, grey, 0});
  }
  file.insert(file.end(), {128, 255, 0, 0, 0, 64, 0, 0});
  return file;
}

}  // namespace devices::golden
