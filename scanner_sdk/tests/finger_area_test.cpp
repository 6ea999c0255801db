// Finger area separation, background suppression and flattening on small synthetic frames.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "imaging/ImageFilters.h"
#include "scanner_sdk/BackgroundFlattening.h"
#include "scanner_sdk/FingerArea.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

struct Finger {
  int cx, cy, rx, ry;  // centre and half sides
};

// Ridged upright rectangles on a platen of `platen` grey.
GreyImage FingersOn(int width, int height, std::initializer_list<Finger> fingers, std::uint8_t platen = 255) {
  GreyImage image(width, height, platen);
  for (const Finger& f : fingers)
    for (int y = std::max(0, f.cy - f.ry); y <= std::min(height - 1, f.cy + f.ry); ++y)
      for (int x = std::max(0, f.cx - f.rx); x <= std::min(width - 1, f.cx + f.rx); ++x)
        image.At(x, y) = static_cast<std::uint8_t>(110 + 90 * std::sin(x * 0.8 + y * 0.3));
  return image;
}

TEST(FingerArea, WhiteFramesHaveNoFinger) {
  const GreyImage white(96, 80, 255);
  GreyImage mask;
  EXPECT_EQ(separateFingerArea(white, white, true, 100, mask), 0);
  ASSERT_EQ(mask.width, 96);
  ASSERT_EQ(mask.height, 80);
  for (std::uint8_t v : mask.pixels) ASSERT_EQ(v, kMaskBackground);
  GreyImage frame = white;
  suppressBackground(frame, white, true, 100);
  for (std::uint8_t v : frame.pixels) ASSERT_EQ(v, 255);
}

TEST(FingerArea, HullModeJoinsFingersAndFingerModeKeepsThemApart) {
  const GreyImage frame = FingersOn(320, 192, {{116, 96, 30, 70}, {204, 96, 30, 70}});
  GreyImage hull, fingers;
  separateFingerArea(frame, frame, true, 100, hull);
  separateFingerArea(frame, frame, false, 100, fingers);
  const std::set<int> allowed = {0, 121, 122, 123, 124, 125, 126, 127, 128, 255};
  for (const GreyImage* mask : {&hull, &fingers}) {
    for (std::uint8_t v : mask->pixels) ASSERT_TRUE(allowed.count(v)) << int(v);
    EXPECT_EQ(mask->At(116, 96), kMaskFinger);
    EXPECT_EQ(mask->At(204, 96), kMaskFinger);
    EXPECT_EQ(mask->At(2, 2), kMaskBackground);
    EXPECT_EQ(mask->At(0, 96), kMaskBackground) << "the band never reaches the outer column from it";
  }
  EXPECT_EQ(hull.At(160, 96), kMaskFinger) << "the gap between the fingers lies inside the hull";
  EXPECT_EQ(fingers.At(160, 96), kMaskBackground);
  // The band, walked out from the finger: ring 1 touches it, the rings fall one by one to ring 8.
  int x = 0;
  while (fingers.At(x, 96) != kMaskFinger) ++x;
  EXPECT_EQ(fingers.At(--x, 96), kMaskInnerRing);
  for (; fingers.At(x - 1, 96) != kMaskBackground; --x) {
    const int step = fingers.At(x, 96) - fingers.At(x - 1, 96);
    ASSERT_TRUE(step == 0 || step == 1) << x;
  }
  EXPECT_EQ(fingers.At(x, 96), kMaskOuterRing);
}

TEST(FingerArea, FingerInTheCornerIsFound) {
  const GreyImage frame = FingersOn(96, 96, {{10, 20, 22, 34}});
  GreyImage mask;
  separateFingerArea(frame, frame, true, 100, mask);
  EXPECT_EQ(mask.At(4, 8), kMaskFinger);
  EXPECT_EQ(mask.At(90, 90), kMaskBackground);
}

TEST(FingerArea, HullOfBlocksAndLines) {
  auto grid = imaging::allocRowImage(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) (*grid)[y][x] = 255;
  // A lone block has no hull and leaves the grid alone.
  (*grid)[1][1] = 0;
  EXPECT_EQ(fillConvexHull(*grid, *grid, 8, 8, 0), 0);
  EXPECT_EQ((*grid)[1][1], 0);
  // Three corners of a triangle become the filled triangle.
  (*grid)[1][6] = 0;
  (*grid)[6][1] = 0;
  EXPECT_EQ(fillConvexHull(*grid, *grid, 8, 8, 0), 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ((*grid)[y][x], x >= 1 && y >= 1 && x + y <= 7 ? 0 : 255) << x << "," << y;

  auto line = imaging::allocRowImage(5, 3);
  drawLine(*line, 5, 3, 0, 0, 4, 1, 9);  // y = x / 4, halves rounded up
  for (int x = 0; x < 5; ++x) EXPECT_EQ((*line)[x >= 2 ? 1 : 0][x], 9) << x;
  drawLine(*line, 5, 3, 4, 2, 4, 0, 7);  // both ends included
  for (int y = 0; y < 3; ++y) EXPECT_EQ((*line)[y][4], 7);
}

TEST(BackgroundSuppression, BandFadesTowardsWhite) {
  const GreyImage frame = FingersOn(96, 96, {{48, 48, 20, 36}});
  GreyImage mask;
  separateFingerArea(frame, frame, true, 60, mask);
  GreyImage out = frame;
  suppressBackground(out, frame, true, 60);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const int m = mask.pixels[i], p = frame.pixels[i];
    const int expected = m == kMaskFinger ? p : m == kMaskBackground ? 255 : (25500 - bandWeight(m) * (255 - p)) / 100;
    ASSERT_EQ(out.pixels[i], expected) << i;
  }
  EXPECT_EQ((25500 - bandWeight(kMaskInnerRing) * 255) / 100, 51);
  EXPECT_EQ((25500 - bandWeight(kMaskOuterRing) * 255) / 100, 242);
}

TEST(FlattenCurve, KneesShapesAndMonotony) {
  const FlattenCurveTable& c = FlattenCurve();
  for (int b = 0; b < 256; ++b)
    for (int p = 0; p < 256; ++p) {
      ASSERT_GE(c[b][p], 0);
      ASSERT_LE(c[b][p], 255);
      if (p > 0) {
        ASSERT_GE(c[b][p], c[b][p - 1]) << b << "," << p;
      }
      if (b > 0) {
        ASSERT_LE(c[b][p], c[b - 1][p]) << b << "," << p;
      }
      if (b <= 104) {
        ASSERT_EQ(c[b][p], std::clamp(5 * (p - 49), 0, 255)) << b << "," << p;
      }
    }
  struct {
    int b, lower, upper;
    std::array<int, 3> shape;  // a quarter, half and three quarters of the way between the knees
  } const rows[] = {
      {112, 51, 102, {}},
      {120, 53, 110, {}},
      {160, 65, 150, {63, 126, 189}},
      {192, 75, 182, {51, 115, 183}},
      {208, 82, 198, {38, 97, 170}},
      {224, 88, 214, {24, 77, 153}},
      {240, 101, 230, {13, 54, 130}},
      {248, 108, 238, {}},
      {255, 115, 240, {9, 39, 112}},
  };
  for (const auto& row : rows) {
    const auto& r = c[row.b];
    EXPECT_EQ(r[row.lower], 0) << row.b;
    EXPECT_EQ(r[row.upper], 255) << row.b;
    EXPECT_LT(r[row.upper - 1], 255) << row.b;
    const int span = row.upper - row.lower;
    for (int k = 0; k < 3; ++k)
      if (row.shape[k]) {
        EXPECT_EQ(r[row.lower + (k + 1) * span / 4], row.shape[k]) << row.b << " point " << k;
      }
  }
}

TEST(BackgroundFlattening, FramesWithoutFingersFollowTheirSmoothedPlaten) {
  GreyImage platen(120, 90);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) platen.At(x, y) = static_cast<std::uint8_t>(150 + x / 2);
  GreyImage out = platen;
  EXPECT_EQ(flattenBackground(out, platen, 100), 0);
  std::vector<std::uint8_t> estimate = platen.pixels;
  imaging::boxMeanFilterFlat(120, 90, estimate.data(), 40);
  for (std::size_t i = 0; i < out.pixels.size(); ++i)
    ASSERT_EQ(out.pixels[i], FlattenCurve()[estimate[i]][platen.pixels[i]]) << i;
}

TEST(BackgroundFlattening, FlattenedAndSuppressedFrameKeepsOnlyTheFinger) {
  const GreyImage frame = FingersOn(128, 112, {{64, 56, 24, 44}}, 200);
  GreyImage out = frame;
  EXPECT_EQ(flattenAndSuppressBackground(out, frame, true, 100, 60), 0);
  EXPECT_EQ(out.At(3, 3), 255);
  EXPECT_EQ(out.At(124, 108), 255);
  int dark = 0;
  for (int x = 52; x < 76; ++x) dark += out.At(x, 56) < 128;
  EXPECT_GT(dark, 4) << "the ridges survive the flattening";
}

}  // namespace
}  // namespace wx_sdk
