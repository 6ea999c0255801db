#include "imaging/NfiqMinutiae.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "imaging/NfiqContours.h"

namespace imaging {
namespace {

// Minutia directions: 32 units of 11.25 degrees round the full circle, 0 up, clockwise.
constexpr int kMinutiaDirections = 2 * kNfiqDirections;

// Binarisation: a grid of 9 rows across the ridge flow of 7 pixels along it, on the grey levels
// in 6 bits; then two passes that fill one-pixel holes.
constexpr int kBinaryGridAcross = 9, kBinaryGridAlong = 7;
constexpr int kBinaryGreyShift = 2;
constexpr int kHoleFillPasses = 2;

// One minutia found twice: of the same kind, within this many pixels in x and y, with directions
// at most kSameMinutiaTurn apart, and on the same contour within this many pixels of it.
constexpr int kSameMinutiaReach = 16;
constexpr int kSameMinutiaTurn = 2;
// High curvature: the contour is followed this many pixels each way from a candidate; its sharpest
// turn, measured between the points this many pixels before and after, becomes the minutia unless
// it is wider than kWidestCurve. A contour closing on itself within reach is a loop: one at least
// kLeastLoop long and elongated (its narrowest width across below kNarrowLoop, or its widest at
// least kLoopAspect times its narrowest) ends in a minutia; any other is filled.
constexpr int kCurveHalfContour = 20;
constexpr int kCurveArm = 8;
constexpr double kWidestCurve = kNfiqPi / 3;
constexpr int kLeastLoop = 21;
constexpr double kNarrowLoop = 1.0, kLoopAspect = 1.5;

// The false-minutia tests, each with its reaches where the ridge flow is clear and where it is
// not: low (no clear ridge wave in the block's window: broken ridges and specks) or turning
// sharply (high curvature). Where it is not, the tests of pairs reach farther and drop their
// direction tests. A pair of minutiae is judged by the second reaches where either lies where the
// flow is not clear. Turns are in units of 11.25 degrees.
struct RemovalReaches {
  // Holes: a minutia on a closed contour of at most this many pixels.
  int holeLoop;
  // A minutia whose ridge (valley) leads on from its tip into a block without ridge flow this many
  // pixels ahead.
  int pointingReach;
  // Islands and lakes: two minutiae of one kind at most islandReach apart, their directions at
  // least islandTurn apart, on a closed contour (kIslandLoop).
  int islandReach, islandTurn;
  // Overlaps: two minutiae of one kind at most overlapReach apart, their directions at least
  // overlapTurn apart, joined (kOverlapJoin) or across a free gap ahead of their tips.
  int overlapReach, overlapTurn;
};
constexpr RemovalReaches kInClearFlow{16, 6, 17, 14, 12, 10};
constexpr RemovalReaches kInUnclearFlow{15, 8, 25, 0, 15, 0};

// Islands and lakes: the closed contour is at most this many pixels long.
constexpr int kIslandLoop = 59;
// A minutia within this many pixels of a block without ridge flow, unless that block has at least
// kValidAroundInvalid neighbours with it (a hole in the map, not its rim).
constexpr int kInvalidMargin = 6;
constexpr int kValidAroundInvalid = 8;
// Side minutiae: the contour this many pixels each way must come to a tip.
constexpr int kSideHalfContour = 7;
// Hooks: an ending and a bifurcation at most kHookReach apart, their directions at least kHookTurn
// apart (123.75 degrees), each on the other's contour followed kHookContour pixels each way.
constexpr int kHookReach = 16, kHookTurn = 11, kHookContour = 15;
// Overlaps: minutiae this close are joined whatever lies between them.
constexpr int kOverlapJoin = 7;
// Malformations: the widths are measured this many pixels behind the tip; the far one is at most
// kMalformationRatio times the near one and at most kMalformationWidest pixels.
constexpr int kMalformationNear = 10, kMalformationFar = 20;
constexpr double kMalformationRatio = 2.0, kMalformationWidest = 20;
// The half side of the window of a minutia's grey statistics (about 0.56 mm at 500 ppi).
constexpr int kReliabilityRadius = 11;

struct Candidate {
  NfiqContourPoint at;  // the minutia's pixel and its neighbour of the other colour
  int direction = 0;    // 0..31, from the tip into the ridge (ending) or valley (bifurcation)
  bool ending = true;
  bool removed = false;
  int x() const { return at.x; }
  int y() const { return at.y; }
};

struct Unit {
  double x, y;
};

Unit DirectionVector(int direction) {
  const double a = direction * kNfiqPi / kNfiqDirections;
  return {std::sin(a), -std::cos(a)};
}

int DirectionOf(double dx, double dy) {
  double a = std::atan2(dx, -dy);
  if (a < 0) a += 2 * kNfiqPi;
  return static_cast<int>(std::lround(a * kNfiqDirections / kNfiqPi)) % kMinutiaDirections;
}

int DirectionDistance(int a, int b) {
  const int d = std::abs(a - b) % kMinutiaDirections;
  return std::min(d, kMinutiaDirections - d);
}

// The index in the maps of the block that holds pixel (x, y).
std::size_t BlockOf(const NfiqBlockMaps& maps, int x, int y) {
  return static_cast<std::size_t>(y / kNfiqBlock) * maps.columns + x / kNfiqBlock;
}

int BlockDirection(const NfiqBlockMaps& maps, int x, int y) { return maps.direction[BlockOf(maps, x, y)]; }

// Whether the ridge flow at the candidate is low or turns sharply.
bool UnclearFlowAt(const NfiqBlockMaps& maps, const Candidate& c) {
  const std::size_t block = BlockOf(maps, c.x(), c.y());
  return maps.lowFlow[block] || maps.highCurvature[block];
}

const RemovalReaches& ReachesAt(const NfiqBlockMaps& maps, const Candidate& c) {
  return UnclearFlowAt(maps, c) ? kInUnclearFlow : kInClearFlow;
}

// The reaches of a pair: the second ones where either minutia lies where the flow is not clear.
const RemovalReaches& ReachesAt(const NfiqBlockMaps& maps, const Candidate& a, const Candidate& c) {
  return UnclearFlowAt(maps, a) || UnclearFlowAt(maps, c) ? kInUnclearFlow : kInClearFlow;
}

// The farther of a pair test's two reaches: the pairs it looks at.
int FarthestReach(int RemovalReaches::*reach) { return std::max(kInClearFlow.*reach, kInUnclearFlow.*reach); }

bool Within(const Candidate& a, const Candidate& c, int reach) {
  const int dx = a.x() - c.x(), dy = a.y() - c.y();
  return dx * dx + dy * dy <= reach * reach;
}

// Binarises along the ridge flow: a pixel is ridge where the row of its grid along the flow is
// darker than the grid's mean row; a pixel of a block without a direction is valley.
NfiqBinary Binarise(const NfiqPadded& image, const NfiqBlockMaps& maps) {
  NfiqBinary out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
  constexpr int kCells = kBinaryGridAcross * kBinaryGridAlong;
  std::array<std::array<int, kCells>, kNfiqDirections> offsets{};
  for (int d = 0; d < kNfiqDirections; ++d) {
    const auto [nx, ny] = nfiqAcross(d);
    for (int i = 0; i < kBinaryGridAcross; ++i)
      for (int j = 0; j < kBinaryGridAlong; ++j) {
        const double u = i - kBinaryGridAcross / 2, v = j - kBinaryGridAlong / 2;
        offsets[d][i * kBinaryGridAlong + j] =
            static_cast<int>(std::lround(u * ny + v * nx) * image.stride + std::lround(u * nx - v * ny));
      }
  }
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const int d = BlockDirection(maps, x, y);
      if (d < 0) continue;
      const int* offset = offsets[static_cast<std::size_t>(d)].data();
      const std::uint8_t* centre = image.at(x, y);
      int total = 0, middle = 0;
      for (int i = 0; i < kBinaryGridAcross; ++i) {
        int sum = 0;
        for (int j = 0; j < kBinaryGridAlong; ++j) sum += centre[offset[i * kBinaryGridAlong + j]] >> kBinaryGreyShift;
        total += sum;
        if (i == kBinaryGridAcross / 2) middle = sum;
      }
      if (middle * kBinaryGridAcross < total) out.at(x, y) = 1;
    }
  }
  // A pixel between two of the other colour, along a row and then along a column, takes theirs.
  for (int pass = 0; pass < kHoleFillPasses; ++pass) {
    for (int y = 0; y < out.height; ++y)
      for (int x = 1; x + 1 < out.width; ++x)
        if (out.at(x - 1, y) == out.at(x + 1, y) && out.at(x, y) != out.at(x - 1, y)) out.at(x, y) = out.at(x - 1, y);
    for (int x = 0; x < out.width; ++x)
      for (int y = 1; y + 1 < out.height; ++y)
        if (out.at(x, y - 1) == out.at(x, y + 1) && out.at(x, y) != out.at(x, y - 1)) out.at(x, y) = out.at(x, y - 1);
  }
  return out;
}

// The candidates found so far, and a grid of 16 x 16 pixel cells over them for the search of
// the same minutia found twice.
class CandidateList {
 public:
  CandidateList(int width, int height)
      : columns_(width / kCell + 1), cells_(static_cast<std::size_t>(columns_) * (height / kCell + 1)) {}

  std::vector<Candidate> list;

  // Adds the candidate unless it is one listed already; `preferred` where the candidate's scan is
  // the one its block's ridge flow favours, so that it stands in for one found by the other.
  void add(const Candidate& c, bool preferred, const NfiqBinary& b) {
    const int cx = c.x() / kCell, cy = c.y() / kCell;
    const int rows = static_cast<int>(cells_.size()) / columns_;
    for (int gy = std::max(0, cy - 1); gy <= std::min(rows - 1, cy + 1); ++gy)
      for (int gx = std::max(0, cx - 1); gx <= std::min(columns_ - 1, cx + 1); ++gx)
        for (const int i : cells_[static_cast<std::size_t>(gy) * columns_ + gx]) {
          Candidate& old = list[static_cast<std::size_t>(i)];
          if (old.removed || old.ending != c.ending || std::abs(old.x() - c.x()) > kSameMinutiaReach ||
              std::abs(old.y() - c.y()) > kSameMinutiaReach ||
              DirectionDistance(old.direction, c.direction) > kSameMinutiaTurn)
            continue;
          if (old.x() == c.x() && old.y() == c.y()) return;
          if (!nfiqContourReaches(b, c.at, kSameMinutiaReach, old.x(), old.y())) continue;
          if (!preferred) return;
          old.removed = true;
        }
    cells_[static_cast<std::size_t>(cy) * columns_ + cx].push_back(static_cast<int>(list.size()));
    list.push_back(c);
  }

 private:
  static constexpr int kCell = 16;
  int columns_;
  std::vector<std::vector<int>> cells_;
};

// The loop `loop` (closed contour from a candidate) as a minutia: at the end of its long axis
// nearer the candidate, pointing along the axis, where the loop is long and elongated; otherwise
// the loop is filled and gives none.
bool MinutiaOfLoop(NfiqBinary& b, Candidate& c, std::vector<NfiqContourPoint>& loop) {
  loop.insert(loop.begin(), c.at);
  const int n = static_cast<int>(loop.size());
  if (n >= kLeastLoop) {
    double narrowest = 1e9, widest = -1;
    int far_from = 0, far_to = 0;
    for (int i = 0; i < n / 2; ++i) {
      const NfiqContourPoint &p = loop[static_cast<std::size_t>(i)], &q = loop[static_cast<std::size_t>(i + n / 2)];
      const double d = std::hypot(p.x - q.x, p.y - q.y);
      narrowest = std::min(narrowest, d);
      if (d > widest) widest = d, far_from = i, far_to = i + n / 2;
    }
    if (narrowest < kNarrowLoop || widest >= kLoopAspect * narrowest) {
      const NfiqContourPoint &p = loop[static_cast<std::size_t>(far_from)], &q = loop[static_cast<std::size_t>(far_to)];
      const bool p_nearer = std::hypot(p.x - c.x(), p.y - c.y()) <= std::hypot(q.x - c.x(), q.y - c.y());
      const NfiqContourPoint& tip = p_nearer ? p : q;
      const NfiqContourPoint& other = p_nearer ? q : p;
      c.at = tip;
      c.direction = DirectionOf(other.x - tip.x, other.y - tip.y);
      return true;
    }
  }
  loop.erase(loop.begin());
  fillNfiqLoop(b, c.x(), c.y(), loop);
  return false;
}

// A candidate in a block of high curvature: moved to the sharpest turn of its contour, pointing to
// the middle between the contour's ends; false where the contour turns too little or is cut.
bool AdjustHighCurvature(NfiqBinary& b, Candidate& c) {
  static thread_local std::vector<NfiqContourPoint> contour;
  if (traceNfiqContour(b, c.at, true, 2 * kCurveHalfContour + 1, contour) == NfiqTrace::kLoop)
    return MinutiaOfLoop(b, c, contour);
  if (!centredNfiqContour(b, c.at, kCurveHalfContour, contour)) return false;
  const int n = static_cast<int>(contour.size());
  double sharpest = kNfiqPi;
  int at = -1;
  for (int i = kCurveArm; i + kCurveArm < n; ++i) {
    const NfiqContourPoint &p = contour[static_cast<std::size_t>(i)],
                           &before = contour[static_cast<std::size_t>(i - kCurveArm)],
                           &after = contour[static_cast<std::size_t>(i + kCurveArm)];
    const double ax = before.x - p.x, ay = before.y - p.y, bx = after.x - p.x, by = after.y - p.y;
    const double norm = std::hypot(ax, ay) * std::hypot(bx, by);
    if (norm == 0) continue;
    const double theta = std::acos(std::clamp((ax * bx + ay * by) / norm, -1.0, 1.0));
    if (theta < sharpest) sharpest = theta, at = i;
  }
  if (at < 0 || sharpest > kWidestCurve) return false;
  c.at = contour[static_cast<std::size_t>(at)];
  const double mx = (contour.front().x + contour.back().x) / 2.0, my = (contour.front().y + contour.back().y) / 2.0;
  c.direction = DirectionOf(mx - c.x(), my - c.y());
  return true;
}

// A scan's candidate, from its pixel pattern to the list.
void ProcessCandidate(NfiqBinary& b, const NfiqBlockMaps& maps, bool horizontal, Candidate c, CandidateList& found) {
  const std::size_t block = BlockOf(maps, c.x(), c.y());
  const int d = maps.direction[block];
  if (d < 0) return;
  if (maps.highCurvature[block]) {
    if (!AdjustHighCurvature(b, c)) return;
  } else {
    // Of the two ways along the block's flow, the one away from the edge pixel: into the ridge
    // or valley behind the tip.
    const Unit v = DirectionVector(d);
    const double away = v.x * (c.at.x - c.at.edgeX) + v.y * (c.at.y - c.at.edgeY);
    c.direction = away < -1e-9 ? d + kNfiqDirections : d;
  }
  // Ridges running up and down (within 45 degrees) are crossed by the rows, the others by the
  // columns: a minutia that the columns' scan finds where they are favoured replaces the rows'.
  const int flow = BlockDirection(maps, c.x(), c.y());
  const bool rows_favoured = flow <= kNfiqDirections / 4 || flow > 3 * kNfiqDirections / 4;
  const bool preferred = !horizontal && !rows_favoured;
  found.add(c, preferred, b);
}

// The pixel-pair patterns along two neighbouring lines (rows, or columns): a run of pairs with one
// pixel ridge and the other valley, closed before and after. Closed by pairs all valley, the run is
// the tip of a ridge (an ending, on the ridge pixel's line); closed by pairs whose pixel on the
// run's valley line is ridge, it is the tip of a valley (a bifurcation, on the valley pixel's line).
void ScanLines(NfiqBinary& b, const NfiqBlockMaps& maps, bool horizontal, CandidateList& found) {
  const int lines = horizontal ? b.height : b.width, length = horizontal ? b.width : b.height;
  std::vector<int> code(static_cast<std::size_t>(length)), runs;
  for (int line = 0; line + 1 < lines; ++line) {
    runs.clear();
    for (int i = 0; i < length; ++i) {
      const int first = horizontal ? b.at(i, line) : b.at(line, i);
      const int second = horizontal ? b.at(i, line + 1) : b.at(line + 1, i);
      code[static_cast<std::size_t>(i)] = first * 2 + second;
      if (i == 0 || code[static_cast<std::size_t>(i)] != code[static_cast<std::size_t>(i - 1)]) runs.push_back(i);
    }
    for (std::size_t r = 1; r + 1 < runs.size(); ++r) {
      const int middle = code[static_cast<std::size_t>(runs[r])];
      if (middle != 1 && middle != 2) continue;
      const int before = code[static_cast<std::size_t>(runs[r - 1])],
                after = code[static_cast<std::size_t>(runs[r + 1])];
      // middle 1: first pixel valley, second ridge; 2 the other way round.
      const int valley_bit = middle == 1 ? 2 : 1;  // the bit of the pixel that is valley in the run
      const bool ending = before == 0 && after == 0;
      const bool bifurcation = (before & valley_bit) && (after & valley_bit);
      if (!ending && !bifurcation) continue;
      const bool on_first = ending ? middle == 2 : middle == 1;
      // Of an even run's two middle pixels, the later one where the feature lies on the second of
      // two rows or on the first of two columns, the earlier one otherwise.
      const int last = runs[r + 1] - 1;
      const int i = (runs[r] + last + (on_first != horizontal ? 1 : 0)) / 2;
      const int at = line + (on_first ? 0 : 1), across = line + (on_first ? 1 : 0);
      Candidate c;
      c.ending = ending;
      c.at = horizontal ? NfiqContourPoint{i, at, i, across} : NfiqContourPoint{at, i, across, i};
      ProcessCandidate(b, maps, horizontal, c, found);
    }
  }
}

bool ValidAt(const NfiqBlockMaps& maps, const NfiqBinary& b, int x, int y) {
  return b.inside(x, y) && BlockDirection(maps, x, y) >= 0;
}

// The pairs of minutiae still listed at most `reach` apart, in the list sorted by y.
template <typename Test>
void ForNearPairs(std::vector<Candidate>& list, int reach, Test test) {
  for (std::size_t f = 0; f < list.size(); ++f)
    for (std::size_t s = f + 1; s < list.size() && list[s].y() - list[f].y() <= reach; ++s) {
      Candidate &a = list[f], &c = list[s];
      if (a.removed || c.removed || !Within(a, c, reach)) continue;
      test(a, c);
    }
}

void Compact(std::vector<Candidate>& list) {
  list.erase(std::remove_if(list.begin(), list.end(), [](const Candidate& c) { return c.removed; }), list.end());
}

void RemoveIslandsAndLakes(std::vector<Candidate>& list, NfiqBinary& b, const NfiqBlockMaps& maps) {
  // Each minutia's contour is traced once, for all the minutiae near it.
  std::vector<NfiqContourPoint> loop;
  const Candidate* traced = nullptr;
  NfiqTrace end = NfiqTrace::kStopped;
  ForNearPairs(list, FarthestReach(&RemovalReaches::islandReach), [&](Candidate& a, Candidate& c) {
    if (a.ending != c.ending) return;
    const RemovalReaches& r = ReachesAt(maps, a, c);
    if (!Within(a, c, r.islandReach) || DirectionDistance(a.direction, c.direction) < r.islandTurn) return;
    if (traced != &a) {
      end = traceNfiqContour(b, a.at, true, kIslandLoop, loop);
      traced = &a;
    }
    if (end != NfiqTrace::kLoop) return;
    for (const NfiqContourPoint& p : loop)
      if (p.x == c.x() && p.y == c.y()) {
        a.removed = c.removed = true;
        fillNfiqLoop(b, a.x(), a.y(), loop);
        return;
      }
  });
  Compact(list);
}

void RemoveHoles(std::vector<Candidate>& list, const NfiqBinary& b, const NfiqBlockMaps& maps) {
  std::vector<NfiqContourPoint> loop;
  for (Candidate& c : list)
    if (traceNfiqContour(b, c.at, true, ReachesAt(maps, c).holeLoop, loop) == NfiqTrace::kLoop) c.removed = true;
  Compact(list);
}

void RemovePointingInvalid(std::vector<Candidate>& list, const NfiqBinary& b, const NfiqBlockMaps& maps) {
  for (Candidate& c : list) {
    const Unit v = DirectionVector(c.direction);
    const int reach = ReachesAt(maps, c).pointingReach;
    const int x = c.x() - static_cast<int>(std::lround(reach * v.x));
    const int y = c.y() - static_cast<int>(std::lround(reach * v.y));
    if (!ValidAt(maps, b, x, y)) c.removed = true;
  }
  Compact(list);
}

void RemoveNearInvalid(std::vector<Candidate>& list, const NfiqBlockMaps& maps) {
  auto valid = [&](int bx, int by) {
    return bx >= 0 && by >= 0 && bx < maps.columns && by < maps.rows &&
           maps.direction[static_cast<std::size_t>(by) * maps.columns + bx] >= 0;
  };
  for (Candidate& c : list) {
    const int bx = c.x() / kNfiqBlock, by = c.y() / kNfiqBlock;
    const int ox = c.x() % kNfiqBlock, oy = c.y() % kNfiqBlock;
    const int lo = kInvalidMargin, hi = kNfiqBlock - kInvalidMargin - 1;
    for (int dy = -1; dy <= 1 && !c.removed; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if ((dx < 0 && ox >= lo) || (dx > 0 && ox <= hi) || (dy < 0 && oy >= lo) || (dy > 0 && oy <= hi)) continue;
        if (valid(bx + dx, by + dy)) continue;
        int around = 0;
        for (int i = 0; i < 8; ++i) around += valid(bx + dx + kNfiqRingX[i], by + dy + kNfiqRingY[i]);
        if (around < kValidAroundInvalid) {
          c.removed = true;
          break;
        }
      }
  }
  Compact(list);
}

// Side minutiae: along the direction, the contour around a true tip falls back on both sides from
// a point farther out than its neighbours; a contour without one runs along the side of a ridge.
// The minutia keeps its place: the scan found it at the tip.
void RemoveSideMinutiae(std::vector<Candidate>& list, const NfiqBinary& b) {
  std::vector<NfiqContourPoint> contour;
  for (Candidate& c : list) {
    if (!centredNfiqContour(b, c.at, kSideHalfContour, contour)) {
      c.removed = true;
      continue;
    }
    const Unit v = DirectionVector(c.direction);
    // A fall in depth (into the feature) followed, past any flat stretch, by a rise.
    bool falling = false, tip = false;
    double last = contour.front().x * v.x + contour.front().y * v.y;
    for (std::size_t i = 1; i < contour.size() && !tip; ++i) {
      const double depth = contour[i].x * v.x + contour[i].y * v.y, step = depth - last;
      last = depth;
      if (step < -1e-9) falling = true;
      if (step > 1e-9) tip = falling;
    }
    if (!tip) c.removed = true;
  }
  Compact(list);
}

// Hooks: an ending and a bifurcation each on the other's contour (the one's pixel, or its edge
// pixel, on the other's trace).
void RemoveHooks(std::vector<Candidate>& list, const NfiqBinary& b) {
  std::vector<NfiqContourPoint> clockwise, counter;
  const Candidate* traced = nullptr;
  ForNearPairs(list, kHookReach, [&](Candidate& a, Candidate& c) {
    if (a.ending == c.ending || DirectionDistance(a.direction, c.direction) < kHookTurn) return;
    if (traced != &a) {
      traceNfiqContour(b, a.at, true, kHookContour, clockwise);
      traceNfiqContour(b, a.at, false, kHookContour, counter);
      traced = &a;
    }
    for (const auto* trace : {&clockwise, &counter})
      for (const NfiqContourPoint& p : *trace)
        if ((p.x == c.x() && p.y == c.y()) || (p.x == c.at.edgeX && p.y == c.at.edgeY) ||
            (p.edgeX == c.x() && p.edgeY == c.y())) {
          a.removed = c.removed = true;
          return;
        }
  });
  Compact(list);
}

// Whether the straight path from (x0, y0) to (x1, y1) changes colour at most twice.
bool FreePath(const NfiqBinary& b, int x0, int y0, int x1, int y1) {
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  int changes = 0;
  std::uint8_t last = b.at(x0, y0);
  for (int i = 1; i <= n; ++i) {
    const int x = x0 + static_cast<int>(std::lround(static_cast<double>(i) * (x1 - x0) / n));
    const int y = y0 + static_cast<int>(std::lround(static_cast<double>(i) * (y1 - y0) / n));
    if (b.at(x, y) != last) {
      last = b.at(x, y);
      if (++changes > 2) return false;
    }
  }
  return true;
}

void RemoveOverlaps(std::vector<Candidate>& list, const NfiqBinary& b, const NfiqBlockMaps& maps) {
  ForNearPairs(list, FarthestReach(&RemovalReaches::overlapReach), [&](Candidate& a, Candidate& c) {
    if (a.ending != c.ending) return;
    const RemovalReaches& r = ReachesAt(maps, a, c);
    if (!Within(a, c, r.overlapReach) || DirectionDistance(a.direction, c.direction) < r.overlapTurn) return;
    if (Within(a, c, kOverlapJoin)) {
      a.removed = c.removed = true;
      return;
    }
    const int dx = c.x() - a.x(), dy = c.y() - a.y();
    // The gap lies ahead of both tips, behind their directions into the ridges.
    const int across = DirectionOf(dx, dy);
    if (DirectionDistance(across, (a.direction + kNfiqDirections) % kMinutiaDirections) > kNfiqDirections / 4) return;
    if (FreePath(b, a.x(), a.y(), c.x(), c.y())) a.removed = c.removed = true;
  });
  Compact(list);
}

void RemoveMalformations(std::vector<Candidate>& list, const NfiqBinary& b) {
  std::vector<NfiqContourPoint> left, right;
  for (Candidate& c : list) {
    if (traceNfiqContour(b, c.at, true, kMalformationFar, left) != NfiqTrace::kComplete ||
        traceNfiqContour(b, c.at, false, kMalformationFar, right) != NfiqTrace::kComplete) {
      c.removed = true;
      continue;
    }
    auto width = [&](int k) {
      const NfiqContourPoint &p = left[static_cast<std::size_t>(k - 1)], &q = right[static_cast<std::size_t>(k - 1)];
      return std::hypot(p.x - q.x, p.y - q.y);
    };
    const double near = width(kMalformationNear), far = width(kMalformationFar);
    if (far > kMalformationWidest || (near > 0 ? far / near : far) > kMalformationRatio) c.removed = true;
  }
  Compact(list);
}

NfiqMinutia MinutiaOf(const Candidate& c) { return {c.x(), c.y(), c.direction, c.ending, 0}; }

// The minutiae kept, found in `given` where it is set, else in the image binarised; `steps`, where
// set, receives the binary image and the minutiae found.
std::vector<Candidate> DetectMinutiae(const NfiqPadded& image, const NfiqBlockMaps& maps, const NfiqBinary* given,
                                      NfiqDetectionSteps* steps) {
  NfiqBinary b = given ? *given : Binarise(image, maps);
  if (steps) steps->binary = b;
  CandidateList found(b.width, b.height);
  ScanLines(b, maps, true, found);
  ScanLines(b, maps, false, found);
  std::vector<Candidate> list = std::move(found.list);
  Compact(list);
  if (steps)
    for (const Candidate& c : list) steps->found.push_back(MinutiaOf(c));
  std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& c) {
    return a.y() != c.y() ? a.y() < c.y() : a.x() < c.x();
  });
  RemoveIslandsAndLakes(list, b, maps);
  RemoveHoles(list, b, maps);
  RemovePointingInvalid(list, b, maps);
  RemoveNearInvalid(list, maps);
  RemoveSideMinutiae(list, b);
  RemoveHooks(list, b);
  RemoveOverlaps(list, b, maps);
  RemoveMalformations(list, b);
  return list;
}

// A minutia's reliability: the range of its block's quality level, and within it how well the grey
// levels around it spread about the middle grey.
double Reliability(const NfiqPadded& image, const NfiqBlockMaps& maps, const Candidate& m) {
  const int r = kReliabilityRadius;
  double sum = 0, squares = 0;
  int count = 0;
  for (int y = std::max(0, m.y() - r); y <= std::min(image.height - 1, m.y() + r); ++y) {
    const std::uint8_t* row = image.at(0, y);
    for (int x = std::max(0, m.x() - r); x <= std::min(image.width - 1, m.x() + r); ++x) {
      sum += row[x];
      squares += static_cast<double>(row[x]) * row[x];
      ++count;
    }
  }
  const double mean = sum / count;
  const double deviation = std::sqrt(std::max(0.0, squares / count - mean * mean));
  const double grey = std::min(1.0 - std::abs(mean - 127.0) / 127.0, std::min(1.0, deviation / 64.0));
  const int level = maps.quality[BlockOf(maps, m.x(), m.y())];
  static constexpr double kBase[5] = {0.01, 0.05, 0.10, 0.25, 0.50};
  static constexpr double kSpan[5] = {0.0, 0.04, 0.14, 0.24, 0.49};
  return kBase[level] + kSpan[level] * grey;
}

}  // namespace

std::vector<NfiqMinutia> nfiqMinutiae(const NfiqPadded& image, const NfiqBlockMaps& maps) {
  std::vector<NfiqMinutia> out;
  for (const Candidate& m : DetectMinutiae(image, maps, nullptr, nullptr)) {
    out.push_back(MinutiaOf(m));
    out.back().reliability = Reliability(image, maps, m);
  }
  return out;
}

NfiqDetectionSteps nfiqDetectionSteps(const NfiqPadded& image, const NfiqBlockMaps& maps, const NfiqBinary* binary) {
  NfiqDetectionSteps steps;
  for (const Candidate& m : DetectMinutiae(image, maps, binary, &steps)) {
    steps.kept.push_back(MinutiaOf(m));
    steps.kept.back().reliability = Reliability(image, maps, m);
  }
  return steps;
}

}  // namespace imaging
