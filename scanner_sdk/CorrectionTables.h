#pragma once
// Geometric-correction tables of the scanners whose optics distort (types 48, 49 and 50): one
// source position in the raw frame per output pixel, expanded once per open from the type's
// calibration grid by uniform cubic B-splines.

#include <vector>

namespace wx_sdk {

// Control points of a type's optics: size x size X and Y positions, row-major.
struct CalibrationGrid {
  int size = 0;
  std::vector<float> x, y;
};

// The grids of type 50 (33 x 33 points) and of types 48 and 49 (81 x 81 points). Only a few of
// their points are known here (the start of the first row and column, some of their ends and the
// last point), so these grids are made up smooth through exactly those points: piecewise linear
// along the first row and column (a line across the optics, whose end is not known, mirrors its
// start; a line along them ends at the last point), the sum of the two, and a bilinear twist that
// brings the last point into place. The scanners' own grids replace them where they are known.
const CalibrationGrid& calibrationGrid33();
const CalibrationGrid& calibrationGrid81();

// X and Y tables of the output size; entry (r, c) is where output pixel (r, c) lies in the frame.
struct CorrectionTables {
  int width = 0;
  int height = 0;
  std::vector<float> x, y;
};

// Output size, grid spacing per output pixel and the offset added to every position.
struct TableGeometry {
  int width = 0;
  int height = 0;
  float sx = 0, sy = 0;
  float ox = 0, oy = 0;
};
// From the width and height of the scanner's sensor window (clamped to the ranges the optics
// allow).
TableGeometry tableGeometry500(int windowWidth, int windowHeight);
TableGeometry tableGeometry1600(int windowWidth, int windowHeight);

// Output pixel (r, c) at grid position (c x sx, r x sy): the B-spline of the 4 x 4 control points
// from the truncated position, plus the offset. Control points past the grid's edge repeat the
// edge.
void buildCorrectionTables(const CalibrationGrid& grid, const TableGeometry& geometry, CorrectionTables& tables);

// The 500 x 500 tables of type 50 and the 1600 x 1500 tables of types 48 and 49.
void buildTables500(int windowWidth, int windowHeight, CorrectionTables& tables);
void buildTables1600(int windowWidth, int windowHeight, CorrectionTables& tables);

}  // namespace wx_sdk
