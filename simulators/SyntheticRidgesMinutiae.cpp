// The true minutiae of a master: its ridges (field above 0) thinned to one-pixel lines, whose
// end points and forks are the endings and bifurcations. Dots and short islands, which no
// capture resolves into a ridge, and thinning spurs are left out.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "simulators/SyntheticRidges.h"

namespace simulators::synthetic {
namespace {

constexpr int kDirectionSteps = 20;  // pixels traced along a ridge for a minutia's direction

// Neighbours in circular order from up, clockwise on the screen.
constexpr std::array<int, 8> kDx = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr std::array<int, 8> kDy = {-1, -1, 0, 1, 1, 1, 0, -1};

class Skeleton {
 public:
  Skeleton(int width, int height) : width_(width), height_(height), on_(static_cast<std::size_t>(width) * height) {}

  bool On(int x, int y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_ && on_[static_cast<std::size_t>(y) * width_ + x];
  }
  void Set(int x, int y, bool value) { on_[static_cast<std::size_t>(y) * width_ + x] = value; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Steps from an off to an on neighbour around the circle.
  int Crossings(int x, int y) const {
    int count = 0;
    for (int i = 0; i < 8; ++i)
      if (!On(x + kDx[i], y + kDy[i]) && On(x + kDx[(i + 1) % 8], y + kDy[(i + 1) % 8])) ++count;
    return count;
  }
  int Neighbours(int x, int y) const {
    int count = 0;
    for (int i = 0; i < 8; ++i) count += On(x + kDx[i], y + kDy[i]);
    return count;
  }

  // Zhang and Suen's two-step thinning until nothing changes.
  void Thin() {
    std::vector<std::size_t> remove;
    for (bool changed = true; changed;) {
      changed = false;
      for (int step = 0; step < 2; ++step) {
        remove.clear();
        for (int y = 1; y + 1 < height_; ++y) {
          for (int x = 1; x + 1 < width_; ++x) {
            if (!On(x, y)) continue;
            const int n = Neighbours(x, y);
            if (n < 2 || n > 6 || Crossings(x, y) != 1) continue;
            const bool up = On(x, y - 1), right = On(x + 1, y), down = On(x, y + 1), left = On(x - 1, y);
            const bool keep = step == 0 ? (up && right && down) || (right && down && left)
                                        : (up && right && left) || (up && down && left);
            if (!keep) remove.push_back(static_cast<std::size_t>(y) * width_ + x);
          }
        }
        for (std::size_t i : remove) on_[i] = false;
        changed = changed || !remove.empty();
      }
    }
  }

 private:
  int width_, height_;
  std::vector<std::uint8_t> on_;
};

struct Trace {
  int x = 0, y = 0;  // last pixel reached
  int steps = 0;     // pixels walked
  int end_kind = 0;  // 0 limit or dead end, 1 reached an ending, 3 reached a fork
};

// Walks the line from (x, y) through neighbour `first`, never back onto a pixel it has seen.
Trace Walk(const Skeleton& s, int x, int y, int first, int limit) {
  std::vector<std::pair<int, int>> seen = {{x, y}};
  auto was_seen = [&](int px, int py) { return std::find(seen.begin(), seen.end(), std::pair{px, py}) != seen.end(); };
  Trace t{x + kDx[first], y + kDy[first], 1, 0};
  seen.push_back({t.x, t.y});
  while (t.steps < limit) {
    const int crossings = s.Crossings(t.x, t.y);
    // A fork is drawn by a few pixels; the first steps walk out of it.
    if (crossings == 1 || (crossings >= 3 && t.steps >= 3)) {
      t.end_kind = crossings == 1 ? 1 : 3;
      return t;
    }
    int next = -1;
    // Edge neighbours first, so that a staircase is walked pixel by pixel.
    for (int i : {0, 2, 4, 6, 1, 3, 5, 7}) {
      const int nx = t.x + kDx[i], ny = t.y + kDy[i];
      if (s.On(nx, ny) && !was_seen(nx, ny)) {
        next = i;
        break;
      }
    }
    if (next < 0) return t;
    // Pixels beside the path are marked seen too, so the walk cannot turn back along itself.
    for (int i = 0; i < 8; ++i)
      if (s.On(t.x + kDx[i], t.y + kDy[i])) seen.push_back({t.x + kDx[i], t.y + kDy[i]});
    t.x += kDx[next];
    t.y += kDy[next];
    ++t.steps;
  }
  return t;
}

// The branches leaving a pixel: one first step per run of on neighbours around it.
std::vector<int> Branches(const Skeleton& s, int x, int y) {
  std::vector<int> first;
  for (int i = 0; i < 8; ++i) {
    const int j = (i + 1) % 8;
    if (!s.On(x + kDx[i], y + kDy[i]) && s.On(x + kDx[j], y + kDy[j])) {
      // Prefer the edge neighbour of the run when it has one.
      int pick = j;
      const int k = (j + 1) % 8;
      if (j % 2 == 1 && s.On(x + kDx[k], y + kDy[k])) pick = k;
      first.push_back(pick);
    }
  }
  return first;
}

// Degrees counter-clockwise on the screen of the vector from (fx, fy) to (tx, ty).
double Angle(double fx, double fy, double tx, double ty) {
  double a = std::atan2(-(ty - fy), tx - fx) * 180 / std::numbers::pi;
  return a < 0 ? a + 360 : a;
}

double Folded(double a, double b) {
  const double d = std::fabs(std::fmod(a - b + 720, 360));
  return d > 180 ? 360 - d : d;
}

}  // namespace

std::vector<FrameMinutia> FindMinutiae(const RidgeField& field, double ridge_period) {
  const int width = field.side_u(), height = field.side_v();
  Skeleton s(width, height);
  for (int y = 1; y + 1 < height; ++y)
    for (int x = 1; x + 1 < width; ++x) s.Set(x, y, field.At(field.low_u() + x, field.low_v() + y) > 0);
  s.Thin();

  const int shortest_island = static_cast<int>(2 * ridge_period);
  const int shortest_spur = static_cast<int>(0.6 * ridge_period);
  std::vector<FrameMinutia> found;
  for (int y = 2; y + 2 < height; ++y) {
    for (int x = 2; x + 2 < width; ++x) {
      if (!s.On(x, y)) continue;
      const int crossings = s.Crossings(x, y);
      if (crossings != 1 && crossings != 3) continue;
      const std::vector<int> branches = Branches(s, x, y);
      if (crossings == 1) {
        if (branches.size() != 1) continue;
        const Trace t = Walk(s, x, y, branches[0], std::max(kDirectionSteps, shortest_island));
        if (t.end_kind == 1 && t.steps < shortest_island) continue;  // a dot or a short island
        if (t.end_kind == 3 && t.steps < shortest_spur) continue;    // a spur of the thinning
        const Trace d = Walk(s, x, y, branches[0], kDirectionSteps);
        found.push_back({field.low_u() + x, field.low_v() + y, Angle(d.x, d.y, x, y), false});
        continue;
      }
      if (branches.size() != 3) continue;
      std::array<double, 3> directions{};
      bool spur = false;
      for (int i = 0; i < 3; ++i) {
        const Trace t = Walk(s, x, y, branches[i], kDirectionSteps);
        spur = spur || (t.end_kind == 1 && t.steps < shortest_spur);
        directions[i] = Angle(t.x, t.y, x, y);
      }
      if (spur) continue;
      // The two closest branches are the fork; the minutia points between them, away from it.
      int a = 0, b = 1;
      for (auto [i, j] : {std::pair{1, 2}, std::pair{0, 2}})
        if (Folded(directions[i], directions[j]) < Folded(directions[a], directions[b])) a = i, b = j;
      const double x_sum =
          std::cos(directions[a] * std::numbers::pi / 180) + std::cos(directions[b] * std::numbers::pi / 180);
      const double y_sum =
          std::sin(directions[a] * std::numbers::pi / 180) + std::sin(directions[b] * std::numbers::pi / 180);
      double bisector = std::atan2(y_sum, x_sum) * 180 / std::numbers::pi;
      if (bisector < 0) bisector += 360;
      found.push_back({field.low_u() + x, field.low_v() + y, bisector, true});
    }
  }
  // A fork drawn by neighbouring pixels is one bifurcation.
  std::vector<FrameMinutia> kept;
  for (const FrameMinutia& m : found) {
    const bool near = std::any_of(kept.begin(), kept.end(), [&](const FrameMinutia& k) {
      return k.bifurcation == m.bifurcation && std::hypot(k.u - m.u, k.v - m.v) < 3;
    });
    if (!near) kept.push_back(m);
  }
  return kept;
}

}  // namespace simulators::synthetic
