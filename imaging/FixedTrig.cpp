#include "imaging/FixedTrig.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace imaging {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180;
constexpr int kArctanSteps = 1024;

struct Tables {
  std::array<std::int16_t, 360> cosine;
  std::array<std::int16_t, 360> sine;
  std::array<std::uint8_t, kArctanSteps + 1> arctan;  // degrees of atan(i / 1024)
};

const Tables& TrigTables() {
  static const Tables tables = [] {
    Tables t{};
    for (int a = 0; a < 360; ++a) {
      t.cosine[a] = static_cast<std::int16_t>(static_cast<int>(kTrigScale * std::cos(a * kRadiansPerDegree) + 0.5));
      t.sine[a] = static_cast<std::int16_t>(static_cast<int>(kTrigScale * std::sin(a * kRadiansPerDegree) + 0.5));
    }
    for (int i = 0; i <= kArctanSteps; ++i)
      t.arctan[i] = static_cast<std::uint8_t>(
          static_cast<int>(std::atan(double{1} * i / kArctanSteps) / kRadiansPerDegree + 0.5));
    return t;
  }();
  return tables;
}

int Mod360(int degrees) { return ((degrees % 360) + 360) % 360; }

}  // namespace

int fixedCos(int degrees) { return TrigTables().cosine[Mod360(degrees)]; }
int fixedSin(int degrees) { return TrigTables().sine[Mod360(degrees)]; }
const std::int16_t* fixedCosines() { return TrigTables().cosine.data(); }
const std::int16_t* fixedSines() { return TrigTables().sine.data(); }

int lineDirection(int dx, int dy) {
  if (dx == 0 && dy == 0) return 0;
  const int ax = std::abs(dx), ay = std::abs(dy);
  const auto& atan = TrigTables().arctan;
  const int base = ax >= ay ? atan[ay * kArctanSteps / ax] : 90 - atan[ax * kArctanSteps / ay];
  int direction = base;
  if (dx < 0 && dy >= 0)
    direction = 180 - base;
  else if (dx < 0)
    direction = 180 + base;
  else if (dy < 0)
    direction = 360 - base;
  // A vector just below the +x axis rounds to 360, which is 0.
  return direction % 360;
}

FixedPoint rotatePoint(int degrees, int x, int y) {
  const int c = fixedCos(degrees), s = fixedSin(degrees);
  return {unscale(c * x - s * y), unscale(s * x + c * y)};
}

}  // namespace imaging
