// The finger column search on a slap's quarter-scale mask (0 finger, 255 background): for each
// trial angle the mask is cut into parallel column lines, the finger pixels on each line form a
// profile across the hand, and its valley - peak - valley triples are the fingers. The lines,
// the line rasteriser and the line intersection are shared with the finger boxes.
#pragma once

#include <array>
#include <vector>

#include "imaging/RowImage.h"

namespace imaging {

inline constexpr int kMostLines = 2048;
inline constexpr int kMostLinePoints = 2048;
inline constexpr int kMostFingers = 10;

// The integer points from (x0, y0) to (x1, y1), both ends included (at most kMostLinePoints);
// `count` receives their number. Always 1.
int rasterLine(int x0, int y0, int x1, int y1, int xs[], int ys[], int* count);

struct LinePoint {
  int x = 0, y = 0;
};
// Where line p0 p1 meets line q0 q1, truncated; 0 with nothing written when they are parallel
// (both vertical included), else 1.
int intersectLines(LinePoint p0, LinePoint p1, LinePoint q0, LinePoint q1, int* x, int* y);

// Line i of a family runs from (startX[i], startY[i]) to (endX[i], endY[i]); all lines of a
// family are one line moved by whole pixels.
struct LineFamily {
  std::vector<int> startX, startY, endX, endY;
  int count() const { return static_cast<int>(startX.size()); }
  void clear() {
    startX.clear();
    startY.clear();
    endX.clear();
    endY.clear();
  }
  LinePoint start(int i) const { return {startX[i], startY[i]}; }
  LinePoint end(int i) const { return {endX[i], endY[i]}; }
};
// Column lines of a w x h mask for `degrees`, from the top row to the bottom row.
void columnLines(int w, int h, int degrees, LineFamily& lines);
// Row lines perpendicular to the column lines, from the left column to the right column.
void rowLines(int w, int h, int degrees, LineFamily& lines);

// Profile smoothing: the rounded mean of each value's window of 11, over 1 / cos(degrees).
void smoothProfile(const std::vector<int>& values, int degrees, std::vector<int>& out);

struct FingerTriple {
  std::array<int, 3> value{};  // left valley, peak, right valley
  std::array<int, 3> line{};   // their column-line indices
};

// The result of a column search: the chosen angle, its lines (top = x of a line in row 0,
// bottom = x in the last row), the smoothed profile of finger pixels and the fingers.
struct ColumnSearch {
  int angle = 0;
  int lineCount = 0;
  std::vector<int> top, bottom;
  std::vector<int> blackProfile;
  std::vector<FingerTriple> fingers;
};

// Tries every whole angle from minAngle to maxAngle and keeps the one whose fingers stand out
// most (the smallest among equals); with no finger anywhere the angle is 0. Always 1.
int findFingerColumns(const RowImage& mask, int w, int h, int fingersSought, int minAngle, int maxAngle,
                      ColumnSearch& result);

}  // namespace imaging
