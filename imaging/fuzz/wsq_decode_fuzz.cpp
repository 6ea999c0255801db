// The decoder against any bytes: either as they come, or as edits of a valid stream, which
// reaches the block data and the transform far sooner than bytes found from nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/Wsq.h"

namespace {

const std::vector<std::uint8_t>& ValidStream() {
  static const std::vector<std::uint8_t> stream = [] {
    const int width = 67, height = 45;
    imaging::GreyImage image(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        image.At(x, y) = static_cast<std::uint8_t>(128 + 100 * std::sin(0.7 * x + 0.2 * y) * std::cos(0.05 * x * y));
    std::vector<std::uint8_t> s;
    imaging::WsqEncode(image, imaging::WsqEncodeOptions{}, s);
    return s;
  }();
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int scale = 1 << (data[0] >> 1 & 3);  // 1, 2, 4 and the refused 8
  std::vector<std::uint8_t> input;
  if (data[0] & 1) {
    // Edits of three bytes each: position (two bytes) and a value to exclusive-or there; a
    // last lone byte cuts the stream to that share of its length.
    input = ValidStream();
    std::size_t i = 1;
    for (; i + 3 <= size; i += 3) input[(data[i] << 8 | data[i + 1]) % input.size()] ^= data[i + 2];
    if (i < size) input.resize(input.size() * data[i] / 255);
  } else {
    input.assign(data + 1, data + size);
  }
  imaging::WsqImage image;
  const imaging::WsqStatus status = imaging::WsqDecode(input.data(), input.size(), scale, image);
  if (status == imaging::WsqStatus::Ok && image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
    std::abort();
  return 0;
}
