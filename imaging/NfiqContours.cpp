#include "imaging/NfiqContours.h"

#include <algorithm>
#include <utility>

#include "imaging/NfiqMaps.h"

namespace imaging {
namespace {

// The place of the neighbour (dx, dy) in the ring of eight, -1 for a pixel that is none.
int RingPlace(int dx, int dy) {
  for (int i = 0; i < 8; ++i)
    if (kNfiqRingX[i] == dx && kNfiqRingY[i] == dy) return i;
  return -1;
}

bool OfColour(const NfiqBinary& b, int x, int y, std::uint8_t colour) { return b.inside(x, y) && b.at(x, y) == colour; }

}  // namespace

NfiqTrace traceNfiqContour(const NfiqBinary& b, NfiqContourPoint from, bool clockwise, int steps,
                           std::vector<NfiqContourPoint>& out) {
  out.clear();
  const std::uint8_t colour = b.at(from.x, from.y);
  const int turn = clockwise ? 1 : 7;
  NfiqContourPoint at = from;
  for (int n = 0; n < steps; ++n) {
    const int edge = RingPlace(at.edgeX - at.x, at.edgeY - at.y);
    if (edge < 0) return NfiqTrace::kStopped;
    // Round the pixel from its edge neighbour: the first neighbour of the region's colour is the
    // next pixel, the one before it (of the other colour) its edge.
    int previous = edge, next = -1;
    for (int t = 1; t < 8; ++t) {
      const int i = (edge + t * turn) % 8;
      if (OfColour(b, at.x + kNfiqRingX[i], at.y + kNfiqRingY[i], colour)) {
        next = i;
        break;
      }
      previous = i;
    }
    if (next < 0) return NfiqTrace::kStopped;
    const NfiqContourPoint step{at.x + kNfiqRingX[next], at.y + kNfiqRingY[next], at.x + kNfiqRingX[previous],
                                at.y + kNfiqRingY[previous]};
    if (step.x == from.x && step.y == from.y) return NfiqTrace::kLoop;
    out.push_back(step);
    at = step;
  }
  return NfiqTrace::kComplete;
}

bool centredNfiqContour(const NfiqBinary& b, NfiqContourPoint at, int half, std::vector<NfiqContourPoint>& out) {
  static thread_local std::vector<NfiqContourPoint> one_way;
  if (traceNfiqContour(b, at, false, half, one_way) != NfiqTrace::kComplete) return false;
  out.assign(one_way.rbegin(), one_way.rend());
  out.push_back(at);
  if (traceNfiqContour(b, at, true, half, one_way) != NfiqTrace::kComplete) return false;
  out.insert(out.end(), one_way.begin(), one_way.end());
  return true;
}

bool nfiqContourReaches(const NfiqBinary& b, NfiqContourPoint from, int steps, int x, int y) {
  static thread_local std::vector<NfiqContourPoint> trace;
  for (const bool clockwise : {true, false}) {
    traceNfiqContour(b, from, clockwise, steps, trace);
    for (const NfiqContourPoint& p : trace)
      if (p.x == x && p.y == y) return true;
  }
  return false;
}

void fillNfiqLoop(NfiqBinary& b, int x, int y, const std::vector<NfiqContourPoint>& loop) {
  int left = x, right = x, top = y, bottom = y;
  for (const NfiqContourPoint& p : loop) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  const std::uint8_t colour = b.at(x, y);
  static thread_local std::vector<std::pair<int, int>> stack, region;
  stack.assign(1, {x, y});
  region.clear();
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(right - left + 1) * (bottom - top + 1), 0);
  auto mark = [&](int px, int py) -> std::uint8_t& {
    return seen[static_cast<std::size_t>(py - top) * (right - left + 1) + (px - left)];
  };
  mark(x, y) = 1;
  while (!stack.empty()) {
    const auto [px, py] = stack.back();
    stack.pop_back();
    region.push_back({px, py});
    for (int i = 0; i < 8; ++i) {
      const int nx = px + kNfiqRingX[i], ny = py + kNfiqRingY[i];
      if (!OfColour(b, nx, ny, colour)) continue;
      if (nx < left || nx > right || ny < top || ny > bottom) return;  // not closed by the loop
      if (mark(nx, ny)) continue;
      mark(nx, ny) = 1;
      stack.push_back({nx, ny});
    }
  }
  for (const auto& [px, py] : region) b.at(px, py) = static_cast<std::uint8_t>(1 - colour);
}

}  // namespace imaging
