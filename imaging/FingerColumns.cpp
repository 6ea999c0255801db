#include "imaging/FingerColumns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace imaging {
namespace {

constexpr int kSmoothingReach = 5;
constexpr int kHysteresisPercent = 15;

double TanOf(int degrees) { return std::tan(degrees * std::numbers::pi / 180); }

double SecantOf(int degrees) {
  const double c = std::cos(degrees * std::numbers::pi / 180);
  return c == 0 ? 1 : 1 / c;
}

// Valley - peak - valley triples of a profile with hysteresis `delta`, at most kMostFingers.
void ScanFingers(const std::vector<int>& b, int delta, std::vector<FingerTriple>& fingers) {
  fingers.clear();
  const int n = static_cast<int>(b.size());
  if (n == 0) return;
  enum class State { LeftValley, Peak, RightValley } state;
  struct Candidate {
    bool held = false;
    int value = 0, line = 0;
  } candidate;
  int low = delta, high = delta;
  FingerTriple finger;
  finger.value[0] = b[0];
  finger.line[0] = 0;
  if (b[0] >= delta) {
    state = State::Peak;
  } else {
    state = State::LeftValley;
    candidate = {true, b[0], 0};
  }
  auto take = [&](int i) { candidate = {true, b[i], i}; };
  auto complete = [&](int value, int line) {
    finger.value[2] = value;
    finger.line[2] = line;
    fingers.push_back(finger);
  };
  for (int i = 1; i <= n - 2 && static_cast<int>(fingers.size()) < kMostFingers; ++i) {
    switch (state) {
      case State::LeftValley:
        if (b[i] < low) {
          if (!candidate.held || b[i] <= candidate.value) {
            take(i);
            low = high = b[i] + delta;
          }
        } else if (b[i] > high && candidate.held) {
          finger.value[0] = candidate.value;
          finger.line[0] = candidate.line;
          candidate.held = false;
          state = State::Peak;
        }
        break;
      case State::Peak:
        if (b[i] > high) {
          if (!candidate.held || b[i] > candidate.value) {
            take(i);
            low = high = b[i] - delta;
          }
        } else if (b[i] < low && candidate.held) {
          finger.value[1] = candidate.value;
          finger.line[1] = candidate.line;
          candidate.held = false;
          state = State::RightValley;
        }
        break;
      case State::RightValley:
        if (b[i] < low) {
          if (!candidate.held || b[i] < candidate.value) {
            take(i);
            low = high = b[i] + delta;
          }
        } else if (b[i] > high && candidate.held) {
          complete(candidate.value, candidate.line);
          // The right valley is the next finger's left valley: scan on from it.
          i = candidate.line - 1;
          candidate.held = false;
          state = State::LeftValley;
        }
        break;
    }
  }
  if (static_cast<int>(fingers.size()) < kMostFingers) {
    if (state == State::RightValley && candidate.held) {
      complete(candidate.value, candidate.line);
    } else if ((state == State::Peak && candidate.held) || (state == State::RightValley && !candidate.held)) {
      if (state == State::Peak) {
        finger.value[1] = candidate.value;
        finger.line[1] = candidate.line;
      }
      complete(b[n - 1], n - 1);
    }
  }
}

double ScoreOf(const std::vector<FingerTriple>& fingers, const std::vector<int>& b, int sought, int degrees) {
  if (fingers.empty()) return 0;
  if (sought > 1) {
    double score = 0;
    for (int k = 0; k < std::min<int>(sought, static_cast<int>(fingers.size())); ++k)
      score += 2.0 * fingers[k].value[1] - fingers[k].value[0] - fingers[k].value[2];
    return score;
  }
  const FingerTriple& f = fingers[0];
  const int middle = (f.line[0] + f.line[2]) / 2;
  return (2.0 * b[middle] - f.value[0] - f.value[2]) / (0.1 * std::abs(degrees) + (f.line[2] - f.line[0]));
}

}  // namespace

int rasterLine(int x0, int y0, int x1, int y1, int xs[], int ys[], int* count) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy, n = 0;
  for (int x = x0, y = y0; n < kMostLinePoints;) {
    xs[n] = x;
    ys[n] = y;
    ++n;
    if (x == x1 && y == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  *count = n;
  return 1;
}

int intersectLines(LinePoint p0, LinePoint p1, LinePoint q0, LinePoint q1, int* x, int* y) {
  const bool p_vertical = p0.x == p1.x, q_vertical = q0.x == q1.x;
  if (p_vertical && q_vertical) return 0;
  if (p_vertical || q_vertical) {
    const LinePoint a = p_vertical ? q0 : p0, b = p_vertical ? q1 : p1;
    const double at = p_vertical ? p0.x : q0.x;
    *x = static_cast<int>(at);
    *y = static_cast<int>(a.y + (at - a.x) * (b.y - a.y) / static_cast<double>(b.x - a.x));
    return 1;
  }
  const double mp = (p1.y - p0.y) / static_cast<double>(p1.x - p0.x);
  const double mq = (q1.y - q0.y) / static_cast<double>(q1.x - q0.x);
  if (mp == mq) return 0;
  const double ix = (q0.y - p0.y + mp * p0.x - mq * q0.x) / (mp - mq);
  *x = static_cast<int>(ix);
  *y = static_cast<int>(p0.y + mp * (ix - p0.x));
  return 1;
}

void columnLines(int w, int h, int degrees, LineFamily& lines) {
  lines.clear();
  const int dx = -static_cast<int>(h * TanOf(degrees));
  for (int top = degrees >= 0 ? 0 : -dx; std::min(top, top + dx) < w && lines.count() < kMostLines; ++top) {
    lines.startX.push_back(top);
    lines.startY.push_back(0);
    lines.endX.push_back(top + dx);
    lines.endY.push_back(h - 1);
  }
}

void rowLines(int w, int h, int degrees, LineFamily& lines) {
  lines.clear();
  const int rise = static_cast<int>(w * TanOf(degrees));
  const int dy = -rise;
  for (int right = degrees >= 0 ? 0 : rise; std::min(right, right + dy) < h && lines.count() < kMostLines; ++right) {
    lines.startX.push_back(0);
    lines.startY.push_back(right + dy);
    lines.endX.push_back(w - 1);
    lines.endY.push_back(right);
  }
}

void smoothProfile(const std::vector<int>& values, int degrees, std::vector<int>& out) {
  const int n = static_cast<int>(values.size());
  const double secant = SecantOf(degrees);
  out.resize(values.size());
  for (int i = 0; i < n; ++i) {
    const int from = std::max(0, i - kSmoothingReach), to = std::min(n - 1, i + kSmoothingReach);
    long sum = 0;
    for (int j = from; j <= to; ++j) sum += values[j];
    const int count = to - from + 1;
    out[i] = static_cast<int>(static_cast<double>((sum + count / 2) / count) * secant);
  }
}

int findFingerColumns(const RowImage& mask, int w, int h, int fingersSought, int minAngle, int maxAngle,
                      ColumnSearch& result) {
  result = ColumnSearch{};
  double best = 0;
  // Work tables reused by every angle.
  std::vector<int> xs(kMostLinePoints), ys(kMostLinePoints), black, total, smoothed;
  std::vector<FingerTriple> fingers;
  LineFamily lines;
  for (int degrees = minAngle; degrees <= maxAngle; ++degrees) {
    columnLines(w, h, degrees, lines);
    if (lines.count() == 0) continue;
    // Line i is line 0 moved i columns right, so each point of line 0 adds one stretch of a
    // mask row to the counts of all lines at once.
    int points = 0;
    rasterLine(lines.startX[0], 0, lines.endX[0], h - 1, xs.data(), ys.data(), &points);
    const int n = lines.count();
    black.assign(n, 0);
    total.assign(n, 0);
    for (int j = 0; j < points; ++j) {
      if (ys[j] < 0 || ys[j] >= h) continue;
      const int from = std::max(0, -xs[j]), to = std::min(n - 1, w - 1 - xs[j]);
      const std::uint8_t* row = mask[ys[j]];
      const int x = xs[j];
      for (int i = from; i <= to; ++i) black[i] += row[x + i] == 0;
      for (int i = from; i <= to; ++i) ++total[i];
    }
    const int longest = n > 0 ? *std::max_element(total.begin(), total.end()) : 0;
    smoothProfile(black, degrees, smoothed);
    ScanFingers(smoothed, kHysteresisPercent * longest / 100, fingers);
    const double score = ScoreOf(fingers, smoothed, fingersSought, degrees);
    if (score > best) {
      best = score;
      result.angle = degrees;
      result.lineCount = lines.count();
      result.top = lines.startX;
      result.bottom = lines.endX;
      result.blackProfile = smoothed;
      result.fingers = fingers;
    }
  }
  return 1;
}

}  // namespace imaging
