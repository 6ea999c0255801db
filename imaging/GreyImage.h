// The one grey image of the system: 8-bit pixels, row-major, rows following each other without
// gaps, 0 black and 255 white, with the resolution it was scanned at. Every image algorithm,
// the codec and the generator take and give this; a unit with another layout converts at its edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

// The resolution of every fingerprint image the system captures unless a device says otherwise.
inline constexpr int kStandardPpi = 500;

struct GreyImage {
  int width = 0;
  int height = 0;
  int ppi = kStandardPpi;
  std::vector<std::uint8_t> pixels;  // width * height bytes

  GreyImage() = default;
  GreyImage(int image_width, int image_height, std::uint8_t fill = 255, int image_ppi = kStandardPpi)
      : width(image_width),
        height(image_height),
        ppi(image_ppi),
        pixels(static_cast<std::size_t>(image_width > 0 ? image_width : 0) *
                   static_cast<std::size_t>(image_height > 0 ? image_height : 0),
               fill) {}
  // Copies width x height pixels from a caller's packed buffer.
  GreyImage(const std::uint8_t* source, int image_width, int image_height, int image_ppi = kStandardPpi)
      : width(image_width), height(image_height), ppi(image_ppi), pixels(source, source + PixelCount()) {}

  bool Empty() const { return pixels.empty(); }
  std::size_t PixelCount() const {
    return width > 0 && height > 0 ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height) : 0;
  }
  std::uint8_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  const std::uint8_t* Row(int y) const { return pixels.data() + static_cast<std::size_t>(y) * width; }
  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y) * width; }
};

}  // namespace imaging
