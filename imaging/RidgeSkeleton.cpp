/*
 * Works on a two-valued ridge image: it wears the ridges down to thin lines, draws lines across
 * gaps between ridge ends, takes out small loops and bridges, and lists the endings and forks that
 * remain. Everything after thinning rests on the crossing number of a pixel, which tells an end
 * (1) from a fork (3) only where lines are already thin. Ridges are followed by erasing them in
 * the caller's image as the trace advances, so each trace is paired with a restore before the
 * image is judged again. The orientation codes supply the background mark that excludes pixels,
 * and the local flow each minutia is compared with.
 */
#include "imaging/RidgeSkeleton.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "imaging/RidgeOrientation.h"
#include "platform/ProcessorFeatures.h"

namespace imaging {
namespace {

constexpr std::uint8_t kRidge = 0;
// Pixels are compared with exactly these two values, so a grey value in between would count as
// neither ridge nor clear in the crossing number.
constexpr std::uint8_t kClear = 255;
// Circular order: up, up-right, right, down-right, down, down-left, left, up-left.
constexpr std::array<int, 8> kCircleX = {0, 1, 1, 1, 0, -1, -1, -1};
// Index i here is also bit i of the neighbour mask in thinRidges, so both orders must change
// together.
constexpr std::array<int, 8> kCircleY = {-1, -1, 0, 1, 1, 1, 0, -1};
// Tracing order: up, right, down, left, up-right, down-right, down-left, up-left.
constexpr std::array<int, 8> kTraceX = {0, 1, 0, -1, 1, 1, -1, -1};
// Straight neighbours come before diagonal ones, so a trace takes the corner pixel of a staircase
// instead of cutting past it and leaving it behind.
constexpr std::array<int, 8> kTraceY = {-1, 0, 1, 0, -1, 1, 1, -1};

// Neighbour masks at which thinRidges clears a pixel. Masks with a single bit are absent, so line
// ends are not eaten away, and so are 0 and 255, which keeps isolated and fully enclosed pixels.
constexpr std::array<int, 34> kRemovable = {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,
                                            97,  99,  112, 120, 124, 126, 131, 135, 143, 159, 191, 193,
                                            195, 208, 216, 224, 225, 227, 240, 248, 252, 254};

constexpr int kBridgeTrace = 10;
// Counted in moves, not pixels: a free ridge of five pixels gives four steps and just passes.
constexpr int kBridgeShortest = 4;
constexpr int kBridgeReach = 15;
// AngleDifference tops out at 180, so this allows 15 degrees of departure from exact opposition.
constexpr int kBridgeOpposition = 165;
constexpr int kBranchTrace = 30;
constexpr int kMinutiaTrace = 20;
constexpr int kShortestBranch = 10;

// True when all eight neighbours lie inside the image, which crossingNumber needs because it does
// no bounds check.
bool Interior(int x, int y, int width, int height) { return x > 0 && y > 0 && x < width - 1 && y < height - 1; }

// Takes the shorter way round the circle, giving 0..180: 350 and 10 differ by 340, which folds to
// 20.
int AngleDifference(int a, int b) {
  const int d = std::abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

// First pixel of each run of ridge neighbours around (x, y).
std::vector<std::pair<int, int>> BranchStarts(const RowImage& image, int x, int y) {
  // Same scan as crossingNumber, so the list has as many entries as that count; adjacent ridge
  // neighbours share one entry, the first clockwise.
  std::vector<std::pair<int, int>> starts;
  for (int i = 0; i < 8; ++i) {
    const int j = (i + 1) % 8;
    if (image[y + kCircleY[i]][x + kCircleX[i]] == kClear && image[y + kCircleY[j]][x + kCircleX[j]] == kRidge)
      starts.push_back({x + kCircleX[j], y + kCircleY[j]});
  }
  return starts;
}

// One arm of a junction. An arm already consumed by an earlier trace keeps its place in the list
// with no pixels and direction 0.
struct Branch {
  std::vector<std::pair<int, int>> pixels;
  RidgeTrace trace;
  int direction = 0;
};

// Erases a junction and traces its branches; everything erased is in each branch's pixels and
// `centre` (the junction itself).
std::vector<Branch> TraceBranches(RowImage& image, int width, int height, int x, int y, int limit) {
  const std::vector<std::pair<int, int>> starts = BranchStarts(image, x, y);
  // With the centre cleared, no branch can walk back through it or count it as a neighbour. The
  // branches are then traced in turn on the same image, so later ones see the pixels of earlier
  // ones as clear.
  image[y][x] = kClear;
  std::vector<Branch> branches(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    Branch& b = branches[i];
    if (image[starts[i].second][starts[i].first] != kRidge) continue;  // taken by an earlier branch
    // A thinned fork is often two pixels wide: its first pixel is walked out of unchecked.
    b.trace = traceRidge(image, width, height, starts[i].first, starts[i].second, limit, b.pixels, 1);
    // A free branch of n pixels thus counts n steps, and one that stops at a junction counts that
    // junction pixel too. The count can reach limit + 1.
    b.trace.steps += 1;  // the branch's first pixel counts
    b.direction = directionRule(x, y, b.trace.lastX, b.trace.lastY);
  }
  return branches;
}

void RestoreBranches(RowImage& image, int x, int y, const std::vector<Branch>& branches) {
  // The junction is in no branch's pixel list, so it has to be put back separately.
  image[y][x] = kRidge;
  for (const Branch& b : branches) restorePixels(image, b.pixels);
}

// Shape class: 1 a T, 2 a Y-like fork, 0 neither.
int ShapeClass(const std::vector<Branch>& b) {
  if (b.size() != 3) return 0;
  std::array<int, 3> angles = {AngleDifference(b[0].direction, b[1].direction),
                               AngleDifference(b[1].direction, b[2].direction),
                               AngleDifference(b[0].direction, b[2].direction)};
  std::sort(angles.begin(), angles.end());
  // After sorting, v1 is the narrowest angle and v2 the middle one. The T test must come first,
  // since 90, 90, 180 would also pass the fork ranges. Angles of 145, 95 and 120 give 2, while an
  // even 120, 120, 120 gives 0 because the widest is below 141.
  const int wide = angles[2], v1 = angles[0], v2 = angles[1];
  if (wide > 165 && v1 >= 76 && v1 <= 104 && v2 >= 76 && v2 <= 104) return 1;
  if (wide >= 141 && v1 >= 46 && v1 <= 139 && v2 >= 46 && v2 <= 139) return 2;
  return 0;
}

}  // namespace

// Counts the changes from clear to ridge around the ring, so touching neighbours count once. With
// ridge only above and down-right the result is 2, a line passing through. The pixel's own value
// is not read, and it must not lie on the image edge.
int crossingNumber(const RowImage& image, int x, int y) {
  int count = 0;
  for (int i = 0; i < 8; ++i) {
    const int j = (i + 1) % 8;
    if (image[y + kCircleY[i]][x + kCircleX[i]] == kClear && image[y + kCircleY[j]][x + kCircleX[j]] == kRidge) ++count;
  }
  return count;
}

// Follows a ridge from (x, y), erasing as it goes. With the pixel behind cleared, a plain line
// pixel sees only the way ahead and has crossing number 1; 0 means the last pixel of the ridge, 2
// or more a junction. The pixel it stops on is reported as the last one and is normally left
// uncleared and out of `erased`, so a junction survives when the erased pixels are removed for
// good.
RidgeTrace traceRidge(RowImage& image, int width, int height, int x, int y, int limit,
                      std::vector<std::pair<int, int>>& erased, int unchecked) {
  RidgeTrace t;
  while (t.steps < limit) {
    if (!Interior(x, y, width, height)) break;
    const int crossings = crossingNumber(image, x, y);
    // The first `unchecked` pixels are erased whatever their crossing number, for starts right
    // beside a fork.
    if (crossings != 1 && t.steps >= unchecked) {
      t.atJunction = crossings >= 2;
      break;
    }
    image[y][x] = kClear;
    erased.push_back({x, y});
    int next = -1;
    for (int i = 0; i < 8 && next < 0; ++i)
      if (image[y + kTraceY[i]][x + kTraceX[i]] == kRidge) next = i;
    // Reached only from an unchecked pixel, since a crossing number of 1 guarantees a ridge
    // neighbour.
    if (next < 0) break;
    x += kTraceX[next];
    y += kTraceY[next];
    ++t.steps;
  }
  t.lastX = x;
  t.lastY = y;
  return t;
}

void restorePixels(RowImage& image, const std::vector<std::pair<int, int>>& pixels) {
  for (const auto& [x, y] : pixels) image[y][x] = kRidge;
}

// Each pass decides from a copy taken at its start, so the result does not depend on the scan
// order within the pass. Lines two pixels wide still survive because the masks are one-sided: in a
// vertical pair the left pixel has mask 31, which is listed, and the right one 241, which is not.
PLATFORM_AVX2_CLONES void thinRidges(RowImage& image, int width, int height, int passes) {
  static const std::array<bool, 256> removable = [] {
    std::array<bool, 256> table{};
    for (int index : kRemovable) table[index] = true;
    return table;
  }();
  if (width < 3 || height < 3) return;
  std::vector<bool> unsettled(static_cast<std::size_t>(height), true);
  std::vector<std::uint8_t> before(static_cast<std::size_t>(width) * height);
  std::vector<std::uint8_t> neighbours(static_cast<std::size_t>(width));
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) std::copy_n(image[y], width, before.data() + static_cast<std::size_t>(y) * width);
    bool removed_any = false;
    for (int y = 1; y < height - 1; ++y) {
      if (!unsettled[y]) continue;
      // A row stays in work only while passes keep removing pixels from it; one that loses nothing
      // is skipped from then on.
      unsettled[y] = false;
      const std::uint8_t* up = before.data() + static_cast<std::size_t>(y - 1) * width;
      const std::uint8_t* row = up + width;
      const std::uint8_t* down = row + width;
      // The ring of eight neighbours as bits, for the whole row at once (so that it runs on
      // vectors), from the pixel up and left clockwise down to the one above.
      for (int x = 1; x < width - 1; ++x)
        neighbours[x] = static_cast<std::uint8_t>((up[x - 1] == kRidge) << 7 | (row[x - 1] == kRidge) << 6 |
                                                  (down[x - 1] == kRidge) << 5 | (down[x] == kRidge) << 4 |
                                                  (down[x + 1] == kRidge) << 3 | (row[x + 1] == kRidge) << 2 |
                                                  (up[x + 1] == kRidge) << 1 | (up[x] == kRidge));
      std::uint8_t* out = image[y];
      for (int x = 1; x < width - 1; ++x) {
        // Reads the copy and writes to the image. A pixel with ridge above, up-right and right has
        // mask 1 + 2 + 4 = 7 and is cleared.
        if (row[x] != kRidge || !removable[neighbours[x]]) continue;
        out[x] = kClear;
        unsettled[y] = true;
        removed_any = true;
      }
    }
    if (!removed_any) break;
  }
}

// Joins pairs of line ends at most 15 columns and rows apart. The starting end must lie outside
// the background, but its partner is not tested for that. The first partner in row order that fits
// is taken, not the nearest, and each starting end gets at most one bridge.
void bridgeGaps(RowImage& image, int width, int height, const RowImage& codes) {
  auto is_end = [&](int x, int y) {
    return Interior(x, y, width, height) && image[y][x] == kRidge && crossingNumber(image, x, y) == 1;
  };
  // Direction from an end point to where its ridge leads, or -1 when the ridge is too short.
  auto ridge_direction = [&](int x, int y) {
    std::vector<std::pair<int, int>> erased;
    const RidgeTrace t = traceRidge(image, width, height, x, y, kBridgeTrace, erased);
    // The trace has eaten into the real image, and the search that follows must see the ridge
    // whole.
    restorePixels(image, erased);
    return t.steps < kBridgeShortest ? -1 : directionRule(x, y, t.lastX, t.lastY);
  };
  for (int y = 1; y < height - 1; ++y) {
    for (int x = 1; x < width - 1; ++x) {
      if ((codes[y][x] & kBackgroundBit) || !is_end(x, y)) continue;
      const int de = ridge_direction(x, y);
      if (de < 0) continue;
      bool bridged = false;
      for (int fy = std::max(1, y - kBridgeReach); fy <= std::min(height - 2, y + kBridgeReach) && !bridged; ++fy) {
        for (int fx = std::max(1, x - kBridgeReach); fx <= std::min(width - 2, x + kBridgeReach) && !bridged; ++fx) {
          if ((fx == x && fy == y) || !is_end(fx, fy)) continue;
          const std::vector<std::pair<int, int>> line = linePixels(x, y, fx, fy);
          // The first pixel of the line is the starting end itself, which is ridge, so it is left
          // out; any other ridge pixel on the way rules the pair out.
          if (std::any_of(line.begin() + 1, line.end(),
                          [&](const auto& p) { return image[p.second][p.first] == kRidge; }))
            continue;
          const int def = directionRule(fx, fy, x, y);  // pointing from e towards f
          if (AngleDifference(def, de) < kBridgeOpposition) continue;
          const int df = ridge_direction(fx, fy);
          if (df < 0 || AngleDifference(df, (def + 180) % 360) < kBridgeOpposition) continue;
          for (const auto& [lx, ly] : line) image[ly][lx] = kRidge;
          bridged = true;
        }
      }
    }
  }
}

// Changes only forks with three branches of which at least one runs into another junction. The 21
// pixel border means an image with 42 or fewer rows or columns is left as it is.
void cleanJunctions(RowImage& image, int width, int height, const RowImage& codes) {
  constexpr int kBorder = 21;
  constexpr int kShortBridge = 15;
  for (int y = kBorder; y < height - kBorder; ++y) {
    for (int x = kBorder; x < width - kBorder; ++x) {
      if (image[y][x] != kRidge || (codes[y][x] & kBackgroundBit) || crossingNumber(image, x, y) != 3) continue;
      std::vector<Branch> branches = TraceBranches(image, width, height, x, y, kBranchTrace);
      const bool any_junction =
          std::any_of(branches.begin(), branches.end(), [](const Branch& b) { return b.trace.atJunction; });
      if (branches.size() != 3 || !any_junction) {
        RestoreBranches(image, x, y, branches);
        continue;
      }
      // A closed loop: two branches meet again; the longer one stays removed.
      int loop = -1;
      for (int i = 0; i < 3 && loop < 0; ++i)
        for (int j = i + 1; j < 3 && loop < 0; ++j)
          if (branches[i].trace.atJunction && branches[j].trace.atJunction &&
              branches[i].trace.lastX == branches[j].trace.lastX && branches[i].trace.lastY == branches[j].trace.lastY)
            loop = branches[i].pixels.size() >= branches[j].pixels.size() ? i : j;
      // Everything goes back first, so that whatever is removed below is exactly one branch's own
      // pixels and both junction pixels stay.
      RestoreBranches(image, x, y, branches);
      if (loop >= 0) {
        for (const auto& [px, py] : branches[loop].pixels) image[py][px] = kClear;
        continue;
      }
      // A short bridge between two forks: both Y-shaped, the bridge goes.
      if (ShapeClass(branches) != 2) continue;
      for (const Branch& b : branches) {
        // The step count includes the far junction, so a bridge has at most 13 pixels between its
        // two forks.
        if (!b.trace.atJunction || b.trace.steps >= kShortBridge) continue;
        const int kx = b.trace.lastX, ky = b.trace.lastY;
        if (!Interior(kx, ky, width, height) || crossingNumber(image, kx, ky) != 3) continue;
        // The far fork is traced in the fully restored image, bridge included, as otherwise it
        // would show only two branches.
        std::vector<Branch> other = TraceBranches(image, width, height, kx, ky, kBranchTrace);
        const bool y_shaped = ShapeClass(other) == 2;
        RestoreBranches(image, kx, ky, other);
        if (!y_shaped) continue;
        for (const auto& [px, py] : b.pixels) image[py][px] = kClear;
        // At most one bridge is removed per fork, since its crossing number no longer holds once a
        // branch is gone.
        break;
      }
    }
  }
}

// Lists endings (type 0) and forks (type 1) in row order. The image is changed while tracing but
// is back to its former state on return. Negative directions mark candidates for which no
// direction was derived; they are still listed.
std::vector<MinutiaCandidate> detectMinutiae(RowImage& image, int width, int height, const RowImage& codes) {
  std::vector<MinutiaCandidate> candidates;
  auto flow_deviation = [&](int x, int y) {
    const int own = codes[y][x] & 127;
    if (own == kNotMeasurable) return 0;
    long sum = 0, count = 0;
    for (int yy = std::max(0, y - 10); yy <= std::min(height - 1, y + 10); ++yy)
      for (int xx = std::max(0, x - 10); xx <= std::min(width - 1, x + 10); ++xx) {
        const int c = codes[yy][xx] & 127;
        if (c >= 120) continue;
        sum += foldedCodeDifference(c, own);
        ++count;
      }
    // Mean code difference over the window of up to 21 x 21 pixels, scaled so that 60, a right
    // angle, becomes 255. A mean of 15 gives 63.
    return count == 0 ? 0 : static_cast<int>(255 * sum / (60 * count));
  };
  for (int y = 2; y < height - 2; ++y) {
    for (int x = 2; x < width - 2; ++x) {
      if (codes[y][x] >= 128 || image[y][x] != kRidge) continue;
      const int crossings = crossingNumber(image, x, y);
      int direction;
      std::uint8_t type;
      if (crossings == 1) {
        type = 0;
        std::vector<std::pair<int, int>> erased;
        const RidgeTrace t = traceRidge(image, width, height, x, y, kMinutiaTrace, erased);
        restorePixels(image, erased);
        // Only a trace that used all its steps gives a direction; a ridge that ends, forks or
        // meets the image edge sooner gets -20.
        direction = t.steps == kMinutiaTrace ? directionRule(x, y, t.lastX, t.lastY) : -20;
      } else if (crossings == 3) {
        // A fork drawn by two neighbouring pixels gives one bifurcation.
        const bool taken = std::any_of(candidates.begin(), candidates.end(), [&](const MinutiaCandidate& c) {
          return c.type == 1 && std::abs(c.x - x) <= 1 && std::abs(c.y - y) <= 1;
        });
        if (taken) continue;
        type = 1;
        const std::vector<Branch> branches = TraceBranches(image, width, height, x, y, kMinutiaTrace);
        // The branches hold their own copies of steps and directions, so the image can be restored
        // before they are judged.
        RestoreBranches(image, x, y, branches);
        if (branches.size() != 3 || std::any_of(branches.begin(), branches.end(),
                                                [](const Branch& b) { return b.trace.steps < kShortestBranch; })) {
          direction = -666;
        } else {
          const std::array<int, 3> d = {branches[0].direction, branches[1].direction, branches[2].direction};
          const std::array<std::pair<int, int>, 3> pairs = {{{0, 1}, {1, 2}, {0, 2}}};
          int closest = 0, widest = 0;
          for (int i = 0; i < 3; ++i) {
            const int diff = AngleDifference(d[pairs[i].first], d[pairs[i].second]);
            if (diff < AngleDifference(d[pairs[closest].first], d[pairs[closest].second])) closest = i;
            widest = std::max(widest, diff);
          }
          // The fork's direction bisects its two closest branches. On equal differences the
          // earlier pair is kept.
          const int p = d[pairs[closest].first], q = d[pairs[closest].second];
          const int smallest = AngleDifference(p, q);
          if (smallest == 0 || widest < 90) {
            direction = -20;
          } else if (std::abs(p - q) <= 180) {
            direction = (p + q) / 2;
          } else {
            // The two angles lie either side of 0, so half the short arc is added to the larger
            // one: 350 and 20 give h = 15, then 365, then 5.
            const int h = (360 - std::abs(p - q)) / 2;
            direction = p <= 180 ? q + h : p + h;
            if (direction > 360) direction -= 360;
          }
        }
      } else {
        continue;
      }
      // Once the list is full the scan goes on but adds nothing, so candidates in the upper rows
      // win.
      if (candidates.size() >= static_cast<std::size_t>(kCandidateCapacity)) continue;
      MinutiaCandidate c;
      c.x = static_cast<std::uint16_t>(x);
      c.y = static_cast<std::uint16_t>(y);
      c.direction = static_cast<std::int16_t>(direction);
      c.type = type;
      c.flowDeviation = static_cast<std::uint8_t>(std::min(255, flow_deviation(x, y)));
      candidates.push_back(c);
    }
  }
  return candidates;
}

}  // namespace imaging
