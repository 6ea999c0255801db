#include "segmentation/SlapHand.h"

#include <algorithm>
#include <cmath>

namespace vqt_segment {
namespace {

constexpr std::int32_t kRun = 5;     // columns the print profile is smoothed over
constexpr std::uint32_t kBlock = 8;  // the print is told from the platen block by block
// A tip this near the slap's top edge is where the print leaves the slap (the mask keeps a few
// pixels off the edge).
constexpr double kTopEdge = 4 * kBlock;

// The box of the dark pixels of b inside columns [x0, x1) and rows [y0, y1]; false for none.
// Its top comes from the columns [topFrom, topTo) only: a turned neighbour reaches over a
// straight cut near the cut, above the finger's own tip.
bool DarkBox(const TwoLevelImage& b, std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1,
             std::int32_t topFrom, std::int32_t topTo, FingerBoxRecord& box) {
  std::int32_t minX = x1, minY = y1 + 1, maxX = -1, maxY = -1, count = 0;
  for (std::int32_t y = y0; y <= y1; ++y)
    for (std::int32_t x = x0; x < x1; ++x)
      if (b.rows.rows()[y][x] == kDark) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        if (x >= topFrom && x < topTo) minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        ++count;
      }
  if (maxX <= minX || maxY <= minY) return false;
  box = FingerBoxRecord{};
  box.tlx = minX;
  box.tly = minY;
  box.w = maxX - minX;
  box.h = maxY - minY;
  box.cx = (minX + maxX) / 2;
  box.cy = (minY + maxY) / 2;
  box.blobSize = count;
  return true;
}

template <typename T>
std::vector<double> Smoothed(const std::vector<T>& values) {
  const std::int32_t n = static_cast<std::int32_t>(values.size());
  std::vector<double> line(values.size());
  for (std::int32_t i = 0; i < n; ++i) {
    double sum = 0;
    std::int32_t columns = 0;
    for (std::int32_t j = std::max(0, i - kRun / 2); j <= std::min(n - 1, i + kRun / 2); ++j, ++columns)
      sum += values[static_cast<std::size_t>(j)];
    line[static_cast<std::size_t>(i)] = sum / columns;
  }
  return line;
}

}  // namespace

std::vector<FingerBoxRecord> splitAtValleys(const TwoLevelImage& b, const FingerBoxRecord& candidate) {
  if (candidate.w <= kNarrowestPair || b.width == 0) return {candidate};
  const std::int32_t x0 = std::max(0, candidate.tlx);
  const std::int32_t x1 = std::min(static_cast<std::int32_t>(b.width), candidate.tlx + candidate.w + 1);
  const std::int32_t y0 = std::max(0, candidate.tly);
  const std::int32_t y1 = std::min(static_cast<std::int32_t>(b.height) - 1, candidate.tly + candidate.h);
  if (x1 - x0 < 4 * kRun) return {candidate};
  // How much print each column holds: where two fingers touch, only their rims meet.
  // and where the print starts from the top: between two tips the start lies low.
  const std::int32_t n = x1 - x0;
  std::vector<std::int32_t> count(static_cast<std::size_t>(n), 0), top(static_cast<std::size_t>(n), y1 + 1);
  for (std::int32_t x = x0; x < x1; ++x)
    for (std::int32_t y = y1; y >= y0; --y)
      if (b.rows.rows()[y][x] == kDark) {
        ++count[static_cast<std::size_t>(x - x0)];
        top[static_cast<std::size_t>(x - x0)] = y;
      }
  const std::vector<double> held = Smoothed(count), start = Smoothed(top);
  std::int32_t valley = -1;
  double deepest = kValleyShare, lowest = 0;
  for (std::int32_t i = n / 5; i < 4 * n / 5; ++i) {
    const auto at = static_cast<std::size_t>(i);
    const double leftMost = *std::max_element(held.begin(), held.begin() + i);
    const double rightMost = *std::max_element(held.begin() + i + 1, held.end());
    const double share = held[at] / std::max(1.0, std::min(leftMost, rightMost));
    if (share < deepest) {
      deepest = share;
      valley = i;
    }
    const double leftTip = *std::min_element(start.begin(), start.begin() + i);
    const double rightTip = *std::min_element(start.begin() + i + 1, start.end());
    const double depth = start[at] - std::max(leftTip, rightTip);
    if (deepest == kValleyShare && depth >= kNotchDepth && depth > lowest) {
      lowest = depth;
      valley = i;
    }
  }
  if (valley < 0) return {candidate};
  FingerBoxRecord left, right;
  const std::int32_t cut = x0 + valley, clear = 3 * kRun;
  if (!DarkBox(b, x0, cut, y0, y1, x0, cut - clear, left) || !DarkBox(b, cut, x1, y0, y1, cut + clear, x1, right))
    return {candidate};
  // Three fingers pressed together have two valleys.
  std::vector<FingerBoxRecord> parts = splitAtValleys(b, left);
  for (const FingerBoxRecord& part : splitAtValleys(b, right)) parts.push_back(part);
  return parts;
}

bool fingerAxis(const TFPImage& finger, const FingerBoxRecord& box, FingerAxis& axis) {
  const std::uint32_t columns = finger.width() / kBlock, rows = finger.height() / kBlock;
  if (columns == 0 || rows == 0 || finger.getRows() == nullptr) return false;
  std::vector<double> mean(static_cast<std::size_t>(columns) * rows);
  double lightest = 0, darkest = 255;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c) {
      double sum = 0;
      for (std::uint32_t y = r * kBlock; y < (r + 1) * kBlock; ++y)
        for (std::uint32_t x = c * kBlock; x < (c + 1) * kBlock; ++x) sum += finger.getRows()[y][x];
      const double m = sum / (kBlock * kBlock);
      mean[static_cast<std::size_t>(r) * columns + c] = m;
      lightest = std::max(lightest, m);
      darkest = std::min(darkest, m);
    }
  if (lightest - darkest < 20) return false;
  const double level = (lightest + darkest) / 2;
  // The print's blocks: their centre of mass and second moments give the finger's axis.
  std::vector<std::pair<double, double>> print;
  double sx = 0, sy = 0;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c)
      if (mean[static_cast<std::size_t>(r) * columns + c] < level) {
        const double x = box.tlx + (c + 0.5) * kBlock, y = box.tly + (r + 0.5) * kBlock;
        print.emplace_back(x, y);
        sx += x;
        sy += y;
      }
  if (print.size() < 3) return false;
  const double mx = sx / static_cast<double>(print.size()), my = sy / static_cast<double>(print.size());
  double xx = 0, yy = 0, xy = 0;
  for (const auto& [x, y] : print) {
    xx += (x - mx) * (x - mx);
    yy += (y - my) * (y - my);
    xy += (x - mx) * (y - my);
  }
  const double major = 0.5 * std::atan2(2 * xy, xx - yy);
  double ux = std::cos(major), uy = std::sin(major);
  if (uy > 0) {
    ux = -ux;
    uy = -uy;
  }
  // The axis upwards is (-sin a, -cos a).
  axis.angle = std::atan2(-ux, -uy);
  // The tip is the print's farthest reach up the axis, near the axis: a neighbour's edge in the
  // box's margin is not the tip.
  constexpr double kNearAxis = 60;
  double highest = -1e300;
  for (const auto& [x, y] : print) {
    if (std::abs((x - mx) * uy - (y - my) * ux) > kNearAxis) continue;
    const double along = x * ux + y * uy;
    if (along > highest) {
      highest = along;
      axis.tipX = x;
      axis.tipY = y;
    }
  }
  axis.cutAtTop = axis.tipY < kTopEdge;
  return true;
}

bool printTurn(const TwoLevelImage& b, double& turn) {
  // The edges' mean orientation, from the doubled angles of the gradients (Sobel on the
  // two-level image) so that opposite edges add up.
  double xx = 0, yy = 0, xy = 0;
  const auto dark = [&](std::uint32_t x, std::uint32_t y) { return b.rows.rows()[y][x] == kDark ? 1.0 : 0.0; };
  for (std::uint32_t y = 1; y + 1 < b.height; ++y)
    for (std::uint32_t x = 1; x + 1 < b.width; ++x) {
      const double gx = dark(x + 1, y - 1) + 2 * dark(x + 1, y) + dark(x + 1, y + 1) - dark(x - 1, y - 1) -
                        2 * dark(x - 1, y) - dark(x - 1, y + 1);
      const double gy = dark(x - 1, y + 1) + 2 * dark(x, y + 1) + dark(x + 1, y + 1) - dark(x - 1, y - 1) -
                        2 * dark(x, y - 1) - dark(x + 1, y - 1);
      xx += gx * gx;
      yy += gy * gy;
      xy += gx * gy;
    }
  if (xx + yy == 0 || std::hypot(xx - yy, 2 * xy) < kOrientedEdges * (xx + yy)) return false;
  // With y downward, a turn counter-clockwise on the screen turns the gradients the other way.
  turn = -0.5 * std::atan2(2 * xy, xx - yy);
  return true;
}

std::int32_t handFromTips(const std::vector<FingerAxis>& fingers) {
  if (fingers.size() != 4) return kSlapUnknown;
  double turn = 0;
  for (const FingerAxis& f : fingers) turn += f.angle / 4;
  // How high each tip stands along the hand's axis.
  const double upX = -std::sin(turn), upY = -std::cos(turn);
  double height[4];
  for (int i = 0; i < 4; ++i) height[i] = fingers[i].tipX * upX + fingers[i].tipY * upY;
  const auto seen = [&](int a, int b) { return !fingers[a].cutAtTop && !fingers[b].cutAtTop; };
  if (height[3] < height[0] && height[2] < height[1] && seen(2, 3)) return kSlapRightFour;
  if (height[3] > height[0] && height[2] > height[1] && seen(0, 1)) return kSlapLeftFour;
  return kSlapUnknown;
}

}  // namespace vqt_segment
