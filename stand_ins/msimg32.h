#pragma once
// The system's gradient-fill library (libmsimg32.so) as the bridge's themed controls load it: one
// entry, "GradientFill", that shades rectangles between the colours of their two corner vertices.
// In place of a device context it paints into a surface of 32-bit pixels 0xAARRGGBB.

#include <cstdint>

#define MSIMG32_EXPORT __attribute__((visibility("default")))

extern "C" {

struct TRIVERTEX {
  std::int32_t x;
  std::int32_t y;
  // Colour channels scaled to 16 bits (channel x 256).
  std::uint16_t Red;
  std::uint16_t Green;
  std::uint16_t Blue;
  std::uint16_t Alpha;
};

// A rectangle by the indexes of its top-left and bottom-right vertices; the bottom-right vertex
// lies just outside it.
struct GRADIENT_RECT {
  std::uint32_t UpperLeft;
  std::uint32_t LowerRight;
};

struct TGradientSurface {
  std::uint32_t* Pixels;
  std::int32_t Width;
  std::int32_t Height;
  // Pixels from the start of one row to the start of the next.
  std::int32_t Stride;
};

enum : std::uint32_t { GRADIENT_FILL_RECT_H = 0, GRADIENT_FILL_RECT_V = 1 };

// Shades each rectangle from its top-left colour to its bottom-right colour, left to right
// (GRADIENT_FILL_RECT_H) or top to bottom (GRADIENT_FILL_RECT_V), clipped to the surface. 1 on
// success; 0 for another mode, a null argument or a vertex index out of range.
MSIMG32_EXPORT int GradientFill(TGradientSurface* surface, const TRIVERTEX* vertices, std::uint32_t vertexCount,
                                const GRADIENT_RECT* mesh, std::uint32_t meshCount, std::uint32_t mode);

using GradientFillEntry = decltype(&GradientFill);
}
