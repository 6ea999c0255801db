// Correction tables and the remaps through them.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "scanner_sdk/CorrectionTables.h"
#include "scanner_sdk/Remap.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

TEST(CorrectionTables, GridsPassThroughTheKnownPoints) {
  const CalibrationGrid& small = calibrationGrid33();
  const CalibrationGrid& large = calibrationGrid81();
  struct {
    const CalibrationGrid& grid;
    bool x;
    int row, column;
    float value;
  } const cases[] = {
      {small, true, 0, 0, -37.66f},    {small, true, 0, 1, -6.22f},      {small, true, 0, 2, 25.22f},
      {small, true, 0, 3, 56.53f},     {small, true, 0, 32, 964.62f},    {small, true, 1, 0, -37.66f},
      {small, true, 2, 0, -34.99f},    {small, true, 3, 0, -32.34f},     {small, true, 32, 32, 895.46f},
      {small, false, 0, 1, -20.0f},    {small, false, 0, 2, -19.92f},    {small, false, 0, 3, -19.82f},
      {small, false, 1, 0, 2.0f},      {small, false, 2, 0, 24.0f},      {small, false, 3, 0, 45.73f},
      {small, false, 32, 32, 589.1f},  {large, true, 0, 0, -33.7f},      {large, true, 0, 1, -0.91f},
      {large, true, 0, 2, 31.87f},     {large, true, 0, 3, 64.61f},      {large, true, 0, 80, 2543.63f},
      {large, true, 80, 80, 2545.12f}, {large, false, 0, 1, -24.5f},     {large, false, 0, 2, -23.81f},
      {large, false, 0, 3, -23.12f},   {large, false, 1, 0, -5.33f},     {large, false, 2, 0, 13.85f},
      {large, false, 3, 0, 33.02f},    {large, false, 80, 80, 1518.04f},
  };
  for (const auto& test : cases) {
    const std::vector<float>& values = test.x ? test.grid.x : test.grid.y;
    EXPECT_NEAR(values[static_cast<std::size_t>(test.row) * test.grid.size + test.column], test.value, 1e-3)
        << test.grid.size << (test.x ? " x " : " y ") << test.row << "," << test.column;
  }
  // The optics do not fold: x grows along every row, y down every column.
  for (const CalibrationGrid* grid : {&small, &large}) {
    int n = grid->size;
    for (int i = 0; i < n; ++i) {
      for (int j = 1; j < n; ++j) {
        ASSERT_GT(grid->x[i * n + j], grid->x[i * n + j - 1]) << n << " row " << i;
        ASSERT_GT(grid->y[j * n + i], grid->y[(j - 1) * n + i]) << n << " column " << i;
      }
    }
  }
}

TEST(CorrectionTables, SpacingFromTheSensorWindow) {
  struct {
    TableGeometry geometry;
    int width, height;
    float sx, sy, ox, oy;
  } const cases[] = {
      {tableGeometry500(920, 550), 500, 500, 1.0f / 17, 0.057971016f, 14, 0},
      {tableGeometry500(2000, 10), 500, 500, 924.0f / (920 * 17), 540.0f / (550 * 17.25f), 14, 0},  // clamped
      {tableGeometry1600(2524, 1512), 1600, 1500, 1.0f / 20.51f, 0.05200208f, 6, 6},
      {tableGeometry1600(0, 5000), 1600, 1500, 2480.0f / (2512 * 20.51f), 1516.0f / (1500 * 19.23f), 6, 6},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(test.geometry.width, test.width);
    EXPECT_EQ(test.geometry.height, test.height);
    EXPECT_FLOAT_EQ(test.geometry.sx, test.sx);
    EXPECT_FLOAT_EQ(test.geometry.sy, test.sy);
    EXPECT_EQ(test.geometry.ox, test.ox);
    EXPECT_EQ(test.geometry.oy, test.oy);
  }
}

TEST(CorrectionTables, AnAffineGridGivesTheAffineMap) {
  // A B-spline over control points on a plane is that plane, one grid step along.
  constexpr int kN = 20;
  CalibrationGrid grid{kN, std::vector<float>(kN * kN), std::vector<float>(kN * kN)};
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kN; ++j) {
      grid.x[i * kN + j] = 31.5f * j + 1.25f * i - 40.0f;
      grid.y[i * kN + j] = -0.75f * j + 22.0f * i - 18.0f;
    }
  }
  const TableGeometry geometry{40, 30, 0.37f, 0.29f, 3.0f, -2.0f};
  CorrectionTables tables;
  buildCorrectionTables(grid, geometry, tables);
  ASSERT_EQ(tables.width, 40);
  ASSERT_EQ(tables.height, 30);
  for (int r = 0; r < 30; ++r) {
    for (int c = 0; c < 40; ++c) {
      double gx = static_cast<float>(c) * geometry.sx + 1.0, gy = static_cast<float>(r) * geometry.sy + 1.0;
      EXPECT_NEAR(tables.x[r * 40 + c], 31.5 * gx + 1.25 * gy - 40.0 + 3.0, 0.01) << r << "," << c;
      EXPECT_NEAR(tables.y[r * 40 + c], -0.75 * gx + 22.0 * gy - 18.0 - 2.0, 0.01) << r << "," << c;
    }
  }
  // A grid of the wrong size gives zero tables rather than reading past it.
  CalibrationGrid broken{kN, std::vector<float>(10), std::vector<float>(10)};
  buildCorrectionTables(broken, geometry, tables);
  EXPECT_EQ(tables.x, std::vector<float>(40 * 30, 0.0f));
}

TEST(CorrectionTables, ScannerTablesStayNearTheFrameAndAgreeAcrossThreads) {
  struct {
    const char* name;
    void (*build)(int, int, CorrectionTables&);
    int windowWidth, windowHeight;
    float maxX, maxY;
    bool compareThreads;
  } const cases[] = {
      {"500, widest window", buildTables500, 924, 550, 960, 580, true},
      {"1600, widest window: the last taps lie past the grid", buildTables1600, 2552, 1528, 2560, 1530, false},
  };
  int before = omp_get_max_threads();
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    CorrectionTables tables;
    omp_set_num_threads(8);
    test.build(test.windowWidth, test.windowHeight, tables);
    if (test.compareThreads) {
      CorrectionTables one;
      omp_set_num_threads(1);
      test.build(test.windowWidth, test.windowHeight, one);
      EXPECT_EQ(one.x, tables.x);
      EXPECT_EQ(one.y, tables.y);
    }
    // Within a little of the raw frame everywhere (NaN fails both bounds).
    auto [minX, maxX] = std::minmax_element(tables.x.begin(), tables.x.end());
    auto [minY, maxY] = std::minmax_element(tables.y.begin(), tables.y.end());
    EXPECT_TRUE(*minX > -60 && *maxX < test.maxX) << *minX << " " << *maxX;
    EXPECT_TRUE(*minY > -60 && *maxY < test.maxY) << *minY << " " << *maxY;
    EXPECT_EQ(std::count_if(tables.x.begin(), tables.x.end(), [](float v) { return std::isnan(v); }), 0);
  }
  omp_set_num_threads(before);
}

CorrectionTables identityTables(int width, int height) {
  CorrectionTables tables{width, height, std::vector<float>(width * height), std::vector<float>(width * height)};
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      tables.x[r * width + c] = static_cast<float>(c);
      tables.y[r * width + c] = static_cast<float>(r);
    }
  }
  return tables;
}

TEST(Remap, PreviewTargetsAndMirror) {
  GreyImage source(6, 5, 0);
  for (std::size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = static_cast<uint8_t>(10 + i);
  const CorrectionTables tables = identityTables(6, 5);
  // The bilinear rule whitens the last column and row; everything else is the source.
  auto expected = [&](int r, int c) { return r == 4 || c == 5 ? 255 : source.At(c, r); };
  struct {
    const char* name;
    int width, height;
    bool mirror;
    int rowOffset, columnOffset;  // target (r, c) shows result (r + rowOffset, c + columnOffset)
  } const cases[] = {
      {"same size", 6, 5, false, 0, 0},
      {"mirrored", 6, 5, true, 0, 0},
      {"larger target: centred on white", 8, 7, false, -1, -1},
      {"smaller target: the centre", 4, 3, false, 1, 1},
      {"smaller and mirrored", 3, 3, true, 1, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    GreyImage target(test.width, test.height, 0);
    PreviewRemap remap;
    ASSERT_TRUE(remap.setTables(tables, false));
    ASSERT_TRUE(remap.correct(source, test.mirror, target));
    for (int r = 0; r < test.height; ++r) {
      for (int c = 0; c < test.width; ++c) {
        int rr = r + test.rowOffset, cc = c + test.columnOffset;
        int value = rr < 0 || rr >= 5 || cc < 0 || cc >= 6 ? 255 : expected(rr, test.mirror ? 5 - cc : cc);
        EXPECT_EQ(target.At(c, r), value) << r << "," << c;
      }
    }
  }
  GreyImage target(6, 5, 0);
  CorrectionTables broken = tables;
  broken.y.pop_back();
  PreviewRemap remap;
  EXPECT_FALSE(remap.setTables(broken, false));
  EXPECT_FALSE(remap.correct(source, false, target));
  ASSERT_TRUE(remap.setTables(tables, false));
  EXPECT_FALSE(remap.correct(GreyImage(), false, target));
}

TEST(Remap, HalfScalePreviewStepsThroughTheTables) {
  GreyImage half(6, 5, 0);
  for (std::size_t i = 0; i < half.pixels.size(); ++i) half.pixels[i] = static_cast<uint8_t>(4 * i);
  const CorrectionTables full = identityTables(12, 10);
  GreyImage target(6, 5, 0);
  PreviewRemap remap;
  ASSERT_TRUE(remap.setTables(full, true));
  ASSERT_TRUE(remap.correct(half, false, target));
  // Entry (2r, 2c + 2) of the full tables, halved: source (c + 1, r).
  EXPECT_EQ(target.At(0, 0), half.At(1, 0));
  EXPECT_EQ(target.At(3, 2), half.At(4, 2));
  EXPECT_EQ(target.At(4, 1), 255) << "column 5 of the half source is its last";
  // The last column runs into the next table row: position (0, r + 0.5).
  EXPECT_EQ(target.At(5, 1), (half.At(0, 1) + half.At(0, 2)) / 2);
  EXPECT_FALSE(remap.setTables(identityTables(11, 10), true));
  EXPECT_FALSE(remap.correct(half, false, target));
}

// The preview's fixed-point remap against the captures' bilinear kernel on the scanners' own
// tables: the same white outside, within 9 grey levels where a hard edge meets a position
// rounded to 1/32 pixel (and within 1 on average), whether the maps are new or kept; a frame of
// another size gets maps of its own.
TEST(Remap, PreviewStaysWithinItsBoundOfTheCapturesRule) {
  struct Case {
    const char* name;
    bool half;
    int frameWidth, frameHeight;
    void (*build)(int, int, CorrectionTables&);
  };
  const Case cases[] = {{"type 50", false, 936, 560, buildTables500},
                        {"types 48 and 49 at half scale", true, 1262, 756, buildTables1600}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CorrectionTables tables;
    test.build(test.half ? 2 * test.frameWidth : test.frameWidth, test.half ? 2 * test.frameHeight : test.frameHeight,
               tables);
    // What the captures' rule gives: for half scale, every second entry (offset by two) halved.
    CorrectionTables rule = tables;
    if (test.half) {
      rule = CorrectionTables{tables.width / 2, tables.height / 2, {}, {}};
      for (int r = 0; r < rule.height; ++r) {
        for (int c = 0; c < rule.width; ++c) {
          std::size_t entry = static_cast<std::size_t>(2 * r) * tables.width + 2 * c + 2;
          rule.x.push_back(0.5f * tables.x[entry]);
          rule.y.push_back(0.5f * tables.y[entry]);
        }
      }
    }
    PreviewRemap remap;
    ASSERT_TRUE(remap.setTables(tables, test.half));
    for (int frameWidth : {test.frameWidth, test.frameWidth - 40, test.frameWidth}) {
      GreyImage frame(frameWidth, test.frameHeight);
      for (int r = 0; r < frame.height; ++r) {
        for (int c = 0; c < frame.width; ++c) {
          // Smooth shading with sharp black and white bars across it.
          frame.At(c, r) = static_cast<uint8_t>((c / 23 + r / 31) % 5 == 0 ? 0 : 60 + (c + 2 * r) % 190);
        }
      }
      GreyImage preview(rule.width, rule.height), expected(rule.width, rule.height);
      ASSERT_TRUE(remap.correct(frame, false, preview));
      ASSERT_TRUE(geometricCorrect(rule, frame, RemapKernel::bilinear, false, expected));
      double sum = 0;
      int worst = 0;
      for (std::size_t i = 0; i < preview.pixels.size(); ++i) {
        // Between -1 and 0 the rule stretches past the first pixel; the preview takes that pixel.
        const float x = rule.x[i], y = rule.y[i];
        if ((x > -1 && x < 0) || (y > -1 && y < 0)) continue;
        if (preview.pixels[i] == 255 || expected.pixels[i] == 255) {  // the frame has no white: outside
          EXPECT_EQ(preview.pixels[i], expected.pixels[i]) << "at " << x << ", " << y;
          continue;
        }
        const int difference = std::abs(preview.pixels[i] - expected.pixels[i]);
        worst = std::max(worst, difference);
        sum += difference;
      }
      EXPECT_LE(worst, 9);
      EXPECT_LT(sum / static_cast<double>(preview.pixels.size()), 1.0);
    }
  }
}

TEST(Remap, GeometricCorrectionKernels) {
  GreyImage source(24, 20, 0);
  for (int r = 0; r < 20; ++r) {
    for (int c = 0; c < 24; ++c) source.At(c, r) = static_cast<uint8_t>(60 + 4 * c + 3 * r);
  }
  CorrectionTables tables = identityTables(24, 20);
  for (float& x : tables.x) x += 0.5f;
  GreyImage lanczos(24, 20), bilinear(24, 20), mirrored(24, 20);
  ASSERT_TRUE(geometricCorrect(tables, source, RemapKernel::lanczos, false, lanczos));
  ASSERT_TRUE(geometricCorrect(tables, source, RemapKernel::bilinear, false, bilinear));
  ASSERT_TRUE(geometricCorrect(tables, source, RemapKernel::lanczos, true, mirrored));
  // Inside, both kernels land half-way between two columns of a ramp.
  for (int r = 4; r < 16; ++r) {
    for (int c = 4; c < 18; ++c) {
      int between = 60 + 4 * c + 2 + 3 * r;
      EXPECT_NEAR(lanczos.At(c, r), between, 1) << r << "," << c;
      EXPECT_EQ(bilinear.At(c, r), between) << r << "," << c;
    }
  }
  // The Lanczos kernel reaches the last column (white taps beyond it); bilinear does not.
  EXPECT_LT(lanczos.At(23, 10), 255);
  EXPECT_EQ(bilinear.At(23, 10), 255);
  for (int c = 0; c < 24; ++c) EXPECT_EQ(mirrored.At(c, 7), bilinear.At(23 - c, 7)) << "mirror takes the bilinear rule";
}

}  // namespace
}  // namespace wx_sdk
