// Integer geometry of the matcher: cosine and sine scaled by 1024, line directions from an
// arctangent table, floor distances and the 1024-scaled rotation of a point. Angles are whole
// degrees 0..359 measured with y growing downwards.
#pragma once

#include <cmath>
#include <cstdint>

namespace imaging {

inline constexpr int kTrigScale = 1024;

// (int)(1024 x cos a + 0.5) and (int)(1024 x sin a + 0.5) for a = 0..359, the conversion rounding
// toward zero; `degrees` is taken mod 360.
int fixedCos(int degrees);
int fixedSin(int degrees);
// The two tables themselves, entry a for a = 0..359, for callers that look up many angles.
const std::int16_t* fixedCosines();
const std::int16_t* fixedSines();
// A 1024-scaled product brought back to pixels: (value + 512) >> 10, an arithmetic shift.
inline int unscale(int value) { return (value + kTrigScale / 2) >> 10; }

// Direction 0..359 of the vector (dx, dy); (0, 0) gives 0.
int lineDirection(int dx, int dy);
// Floor of the square root of dx^2 + dy^2 (exact: the square root of a double is rounded
// correctly and the squares stay far below 2^52).
inline int floorDistance(int dx, int dy) {
  return static_cast<int>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
}

struct FixedPoint {
  int x = 0;
  int y = 0;
};
// R(t) p: ((cos t x - sin t y + 512) >> 10, (sin t x + cos t y + 512) >> 10).
FixedPoint rotatePoint(int degrees, int x, int y);

}  // namespace imaging
