#include "stand_ins/msimg32.h"

#include <algorithm>

namespace {

// The 8-bit channel at `step` of `steps` between the two 16-bit ends.
std::uint32_t Channel(std::uint16_t from, std::uint16_t to, std::int64_t step, std::int64_t steps) {
  const std::int64_t value = from + (static_cast<std::int64_t>(to) - from) * step / steps;
  return static_cast<std::uint32_t>(value >> 8) & 0xFF;
}

}  // namespace

int GradientFill(TGradientSurface* surface, const TRIVERTEX* vertices, std::uint32_t vertexCount,
                 const GRADIENT_RECT* mesh, std::uint32_t meshCount, std::uint32_t mode) {
  if (surface == nullptr || surface->Pixels == nullptr || vertices == nullptr || mesh == nullptr) return 0;
  if (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V) return 0;
  for (std::uint32_t m = 0; m < meshCount; ++m)
    if (mesh[m].UpperLeft >= vertexCount || mesh[m].LowerRight >= vertexCount) return 0;
  for (std::uint32_t m = 0; m < meshCount; ++m) {
    const TRIVERTEX& from = vertices[mesh[m].UpperLeft];
    const TRIVERTEX& to = vertices[mesh[m].LowerRight];
    const std::int32_t left = std::max(std::min(from.x, to.x), 0);
    const std::int32_t right = std::min(std::max(from.x, to.x), surface->Width);
    const std::int32_t top = std::max(std::min(from.y, to.y), 0);
    const std::int32_t bottom = std::min(std::max(from.y, to.y), surface->Height);
    const bool horizontal = mode == GRADIENT_FILL_RECT_H;
    const std::int64_t start = horizontal ? from.x : from.y;
    const std::int64_t steps = std::max<std::int64_t>(horizontal ? to.x - from.x : to.y - from.y, 1);
    for (std::int32_t y = top; y < bottom; ++y) {
      std::uint32_t* row = surface->Pixels + static_cast<std::int64_t>(y) * surface->Stride;
      for (std::int32_t x = left; x < right; ++x) {
        const std::int64_t step = (horizontal ? x : y) - start;
        row[x] = Channel(from.Alpha, to.Alpha, step, steps) << 24 | Channel(from.Red, to.Red, step, steps) << 16 |
                 Channel(from.Green, to.Green, step, steps) << 8 | Channel(from.Blue, to.Blue, step, steps);
      }
    }
  }
  return 1;
}
