/*
 * Turns the column lines that separate fingers into one four-cornered box per finger. Each
 * finger's strip is painted into `labels`, and the slanted rows crossing it are counted into a
 * black profile and a total profile, which are completed and smoothed. The profile gives a tip and
 * a width, the width sets the rows in which a joint is sought, and tip, joint and the two valley
 * lines become the box sides. Profiles, tips and joints share one row index, that of the line
 * family. Black means a mask value of 0.
 */
#include "imaging/FingerBoxes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "imaging/SlapMask.h"

namespace imaging {
namespace {

constexpr int kShortestRow = 15;
constexpr int kMostTightening = 100;

struct Ratios {
  double q0, q1, q2, q3;  // box rows from the tip in finger widths
};

// One finger's rows across its strip: black counts and totals.
struct Strip {
  // Both are indexed by row; `tip`, `width` and `rows` are set only after these are completed and
  // smoothed.
  std::vector<int> black, total;
  int tip = 0, width = 0;
  std::array<int, 4> rows{};  // R0..R3
};

// Rows that run off the strip's end are completed to its full length, so that a finger cut by
// the image border keeps its width.
void CompleteRows(Strip& strip) {
  const int tm = *std::max_element(strip.total.begin(), strip.total.end());
  const int half = tm / 2;
  for (std::size_t r = 0; r < strip.total.size(); ++r) {
    int &b = strip.black[r], &t = strip.total[r];
    if (t < kShortestRow) {
      b = t = 0;
    } else if (t > half && t <= tm - 2) {
      // The strip's centre lies `half` from its whole side, so `t - half` pixels remain on the cut
      // side; the rest of the black is one half-finger, doubled. With tm 100, t 80 and b 70, 30
      // pixels are on the cut side and 40 on the other, giving 80. Fewer than 60 black pixels
      // would stay as counted.
      if (b >= 2 * (t - half)) b = 2 * (b - t + half);
      t = tm;
    } else if (t <= half) {
      // Here the cut lies at or before the centre, so the missing pixels up to it are taken as
      // black before doubling: tm 100, t 40, b 20 gives 2 * (20 + 10) = 60.
      if (b != 0) b = 2 * (b - t + half);
      t = tm;
    }
  }
}

int FirstRowReaching(const std::vector<int>& p, int level) {
  const int n = static_cast<int>(p.size());
  if (p[0] > level) return 0;
  for (int r = 1; r < n; ++r)
    if (p[r] >= level) return r;
  // No row reaches the level, so the last row stands in and the result is still a valid index.
  return n - 1;
}

// Needs r >= 6, which the caller checks, because it looks six rows back. Comparing every second
// row lets single-row jitter pass.
bool ValleyAt(const std::vector<int>& p, int r) {
  const int n = static_cast<int>(p.size());
  const int v = p[r];
  if (!(v < p[r - 6] && v < p[r - 4] && v <= p[r - 2])) return false;
  if (r <= n - 7 && v <= p[r + 2] && v < p[r + 4] && v < p[r + 6]) return true;
  // A flat bottom: the profile must rise where it leaves it.
  int u = r + 1;
  while (u <= std::min(n - 1, r + 40) && p[u] == v) ++u;
  // A flat bottom longer than about 40 rows, a further drop, or too few rows left to test the rise
  // is no valley.
  if (u > std::min(n - 1, r + 40) || p[u] < v || u > n - 7) return false;
  return v < p[u + 2] && v < p[u + 4] && v < p[u + 6];
}

// The row of the first joint below the tip.
int JointRow(const Strip& strip, const std::vector<int>& p, const std::vector<int>& total, int w) {
  const int n = static_cast<int>(p.size());
  const int wk = strip.width;
  const int third = static_cast<int>(0.3 * wk), half = static_cast<int>(0.5 * wk), most = static_cast<int>(0.9 * wk);
  const auto [r0, r1, r2, r3] = strip.rows;
  int peak = 0, best_value = w, best_row = -1, end_row = -1;
  for (int r = FirstRowReaching(p, third); r <= r3; ++r) {
    peak = std::max(peak, p[r]);
    // `<=` lets a later valley of equal depth replace an earlier one.
    if (p[r] < most && r >= 6 && ValleyAt(p, r) && p[r] <= best_value) {
      // Past R2 a valley must also lie no farther from R1 than the one already kept.
      if (best_row >= 0 && r > r2 && std::abs(r - r1) > std::abs(best_row - r1)) continue;
      best_value = p[r];
      best_row = r;
      // A deep enough drop from the running peak settles the search, so creases further down are
      // not considered. The drop needed is smaller past R1 (0.3 of the width) than between R0 and
      // R1 (0.5).
      if ((p[r] < peak - third && r > r1) || (p[r] < peak - half && r > r0)) break;
    }
    if (total[r] == 0) break;
    if (p[r] == 0) {
      end_row = r;
      break;
    }
  }
  // The valley counts only if it is clearly narrower than the peak: with a peak of 100 it must be
  // below 80.
  if (best_row >= 0 && best_value < 8 * peak / 10 && best_row > r0) return best_row;
  if (end_row >= 0) return end_row;
  int m = r0;
  for (int r = r0; r <= r2; ++r)
    if (p[r] <= p[m]) m = r;
  const int other = best_row >= 0 ? best_row : n - 1;
  // With no convincing valley and no end of the finger, the candidate nearer R1 wins, and a tie
  // goes to the lowest row between R0 and R2.
  return std::abs(other - r1) >= std::abs(m - r1) ? m : other;
}

// The four sides of a box as lines: left and right columns, top and bottom rows.
struct Sides {
  std::array<LinePoint, 2> line[4];
};

// Offsets are in columns for the left and right sides and in rows for top and bottom. Corners come
// out as top left, top right, bottom left, bottom right, the order `kEdges` in `Tighten` relies
// on.
FingerBox CornersOf(const Sides& s, const std::array<int, 4>& offset) {
  auto moved = [&](int side, int i) {
    LinePoint q = s.line[side][i];
    if (side == 0) q.x += offset[0];
    if (side == 1) q.x -= offset[1];
    if (side == 2) q.y += offset[2];
    if (side == 3) q.y -= offset[3];
    return q;
  };
  FingerBox box;
  const std::array<std::pair<int, int>, 4> meets = {{{0, 2}, {1, 2}, {0, 3}, {1, 3}}};
  for (int c = 0; c < 4; ++c)
    intersectLines(moved(meets[c].first, 0), moved(meets[c].first, 1), moved(meets[c].second, 0),
                   moved(meets[c].second, 1), &box.corner[c].x, &box.corner[c].y);
  return box;
}

// Pulls each side inward to the offset where its edge crosses the fewest finger pixels, before
// it first crosses more than `limit`.
FingerBox Tighten(const RowImage& mask, int w, int h, const Sides& sides, int limit) {
  static constexpr std::array<std::pair<int, int>, 4> kEdges = {{{0, 2}, {1, 3}, {0, 1}, {2, 3}}};
  std::array<int, 4> offset{}, kept{}, fewest = {h, h, h, h};
  std::array<bool, 4> moving = {true, true, true, true};
  std::vector<int> xs(kMostLinePoints), ys(kMostLinePoints);
  for (int d = 0; d < kMostTightening && std::any_of(moving.begin(), moving.end(), [](bool m) { return m; }); ++d) {
    for (int side = 0; side < 4; ++side)
      if (moving[side]) offset[side] = d;
    const FingerBox box = CornersOf(sides, offset);
    for (int side = 0; side < 4; ++side) {
      if (!moving[side]) continue;
      const LinePoint a = box.corner[kEdges[side].first], b = box.corner[kEdges[side].second];
      int points = 0, count = 0;
      rasterLine(a.x, a.y, b.x, b.y, xs.data(), ys.data(), &points);
      for (int j = 0; j < points; ++j)
        count += xs[j] >= 0 && xs[j] < w && ys[j] >= 0 && ys[j] < h && mask[ys[j]][xs[j]] == 0;
      // A stopped side keeps its last offset while the others are still measured, but the final
      // box uses `kept`. With a limit of 60, counts of 40, 12, 12, 70 keep offset 2, since ties
      // move further inward.
      if (count > limit) {
        moving[side] = false;
      } else if (count <= fewest[side]) {
        fewest[side] = count;
        kept[side] = d;
      }
    }
  }
  return CornersOf(sides, kept);
}

}  // namespace

std::vector<FingerBox> fitFingerBoxes(RowImage& mask, RowImage& labels, int w, int h, int countParam, int fingers,
                                      const ColumnSearch& search, int kind) {
  const double cosine = std::cos(search.angle * std::numbers::pi / 180);
  // One finger of either hand is boxed on its strip as found: no speck removal, no tightening.
  const bool loose_fit = countParam == 1 && kind == kEitherHand;
  std::vector<int> xs(kMostLinePoints), ys(kMostLinePoints);
  // Fewer fingers may have been found than asked for; later indexing into `search.fingers` depends
  // on this bound.
  fingers = std::min<int>(fingers, static_cast<int>(search.fingers.size()));

  // Each finger's strip: the column lines strictly between its valleys.
  for (int y = 0; y < h; ++y) std::memset(labels[y], 255, w);
  for (int k = 0; k < fingers; ++k) {
    const FingerTriple& f = search.fingers[k];
    for (int i = f.line[0] + 1; i < f.line[2]; ++i) {
      int points = 0;
      rasterLine(search.top[i], 0, search.bottom[i], h - 1, xs.data(), ys.data(), &points);
      for (int j = 0; j < points; ++j)
        if (xs[j] >= 0 && xs[j] < w && ys[j] >= 0 && ys[j] < h) labels[ys[j]][xs[j]] = static_cast<std::uint8_t>(k);
    }
    if (!loose_fit) {
      // The cosine turns the number of column lines into a width across the slanted strip: 100
      // lines at 60 degrees give 50, so an area of 800.
      const int area = 16 * static_cast<int>((f.line[2] - f.line[0] - 1) * cosine + 0.5);
      removeSmallRegions(mask, w, h, RegionPolarity::Black, area, &labels, k);
    }
  }

  // Rows across the strips.
  LineFamily rows;
  rowLines(w, h, search.angle, rows);
  const int n = rows.count();
  std::vector<Strip> strips(fingers);
  for (Strip& s : strips) {
    s.black.assign(n, 0);
    s.total.assign(n, 0);
  }
  // Everything below reads row 0 or takes the maximum of a profile, so at least one row is needed.
  if (n == 0) return {};
  int points = 0;
  // One row is rasterised and then shifted vertically for the others, so they all step at the same
  // columns.
  rasterLine(0, rows.startY[0], w - 1, rows.endY[0], xs.data(), ys.data(), &points);
  for (int r = 0; r < n; ++r) {
    const int shift = rows.startY[r] - rows.startY[0];
    for (int j = 0; j < points; ++j) {
      const int y = ys[j] + shift;
      if (y < 0 || y >= h || xs[j] < 0 || xs[j] >= w) continue;
      const int k = labels[y][xs[j]];
      // Background pixels hold 255 and drop out here.
      if (k >= fingers) continue;
      strips[k].black[r] += mask[y][xs[j]] == 0;
      ++strips[k].total[r];
    }
  }

  // The first set is 0.7 times the second. For tip 20 and width 100 the rows are 90, 160, 195, 265
  // instead of 120, 220, 270, 370.
  const Ratios q = (countParam == 1 && kind != kEitherHand) || (countParam == 2 && kind == kLeftHand)
                       ? Ratios{0.7, 1.4, 1.75, 2.45}
                       : Ratios{1.0, 2.0, 2.5, 3.5};
  std::vector<std::vector<int>> profile(fingers), totals(fingers);
  for (int k = 0; k < fingers; ++k) {
    Strip& s = strips[k];
    // Taken before `CompleteRows`, so doubled border rows do not raise the tip threshold or the
    // reach.
    const int bm = *std::max_element(s.black.begin(), s.black.end());
    CompleteRows(s);
    smoothProfile(s.black, search.angle, profile[k]);
    smoothProfile(s.total, search.angle, totals[k]);
    const std::vector<int>& p = profile[k];
    // The tip: the last lowest row before the strip first fills to 0.3 of its widest.
    s.tip = 0;
    // A strip already filled in row 0 keeps tip 0. Otherwise, with bm 100, a profile starting 0,
    // 0, 5, 20, 35 puts the tip at row 1.
    if (p[0] <= 0.3 * bm) {
      for (int r = 1; r <= n - 2 && p[r] < 0.3 * bm; ++r)
        if (p[r] <= p[s.tip]) s.tip = r;
    }
    const int reach = std::min(n - 1, static_cast<int>(s.tip + q.q1 * bm));
    s.width = 0;
    for (int r = s.tip; r <= reach; ++r) s.width = std::max(s.width, p[r]);
  }
  auto rows_for = [&](Strip& s, double width, bool capped) {
    const double last = capped ? std::min(q.q3 * width, 2.0 * h / 3) : q.q3 * width;
    const std::array<double, 4> along = {q.q0 * width, q.q1 * width, q.q2 * width, last};
    for (int i = 0; i < 4; ++i) s.rows[i] = std::min(n - 1, static_cast<int>(s.tip + along[i]));
  };
  if (countParam == 4 && fingers > 2) {
    // A hand's fingers are about equally wide: the middle widths set every finger's length.
    int widest = 0, narrowest = 0;
    for (int k = 1; k < fingers; ++k) {
      if (strips[k].width > strips[widest].width) widest = k;
      if (strips[k].width < strips[narrowest].width) narrowest = k;
    }
    double sum = 0;
    int count = 0;
    for (int k = 0; k < fingers; ++k)
      if (k != widest && k != narrowest) {
        sum += strips[k].width;
        ++count;
      }
    // Only the search rows use the mean; each strip's own width still sets its joint thresholds
    // and tightening limit.
    for (Strip& s : strips) rows_for(s, sum / count, false);
  } else {
    for (Strip& s : strips) rows_for(s, s.width, countParam == 3 || countParam == 4);
  }

  std::vector<FingerBox> boxes;
  for (int k = 0; k < fingers; ++k) {
    const FingerTriple& f = search.fingers[k];
    const int joint = JointRow(strips[k], profile[k], totals[k], w);
    Sides sides;
    sides.line[0] = {LinePoint{search.top[f.line[0]], 0}, LinePoint{search.bottom[f.line[0]], h - 1}};
    sides.line[1] = {LinePoint{search.top[f.line[2]], 0}, LinePoint{search.bottom[f.line[2]], h - 1}};
    sides.line[2] = {rows.start(strips[k].tip), rows.end(strips[k].tip)};
    sides.line[3] = {rows.start(joint), rows.end(joint)};
    boxes.push_back(loose_fit ? CornersOf(sides, {0, 0, 0, 0})
                              : Tighten(mask, w, h, sides, static_cast<int>(0.3 * strips[k].width)));
  }
  return boxes;
}

}  // namespace imaging
