#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "segmentation/FingerTrim.h"

namespace vqt_segment {
namespace {

// A two-level image with the given number of dark pixels in each row (from the left).
TwoLevelImage RowsWithDarkCounts(std::uint32_t width, const std::vector<std::uint32_t>& counts) {
  TwoLevelImage b;
  b.width = width;
  b.height = static_cast<std::uint32_t>(counts.size());
  b.rows = alloc2D<std::uint8_t>(b.height, width);
  std::memset(b.rows.block(), kLight, std::size_t(width) * b.height);
  for (std::uint32_t y = 0; y < b.height; ++y) std::memset(b.rows.rows()[y], kDark, counts[y]);
  return b;
}

// Dark columns over the whole height.
TwoLevelImage DarkColumns(std::uint32_t width, std::uint32_t height,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& spans) {
  TwoLevelImage b = RowsWithDarkCounts(width, std::vector<std::uint32_t>(height, 0));
  for (std::uint32_t y = 0; y < height; ++y)
    for (const auto& [from, to] : spans) std::memset(b.rows.rows()[y] + from, kDark, to - from);
  return b;
}

TEST(GaussianWeights, ThirteenUnnormalisedTaps) {
  TFPImage image(16, 16);
  ASSERT_EQ(gaussianWeights(image, 2.2), 13);
  double sum = 0;
  for (std::int32_t k = 0; k < 13; ++k) {
    EXPECT_DOUBLE_EQ(image.smoothKernel()[k], std::exp(-double((k - 6) * (k - 6)) / 4.4));
    sum += image.smoothKernel()[k];
  }
  EXPECT_NEAR(sum, 3.72, 0.01);
  EXPECT_EQ(image.smoothKernel()[6], 1.0);
}

TEST(HeightProfileCut, DropRowsGiveHeights) {
  // 100 dark pixels a row down to row last, none below: the smoothed count first falls below
  // 100 two rows after last (the weights beyond one row sum to about 0.56).
  struct Case {
    const char* name;
    std::uint32_t rows, last;
    std::uint32_t height;
  };
  const Case cases[] = {
      {"drop at row 450", 512, 448, 455},
      {"drop at row 400", 512, 398, 405},
      {"drop before row 400 is not looked at", 512, 397, 512},
      {"a finger that continues to the bottom drops where the profile ends", 512, 511, 511},
      {"a drop near the bottom keeps the whole box", 512, 504, 511},
      {"an image lower than 400 rows gets 400", 300, 299, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> counts(c.rows, 0);
    for (std::uint32_t y = 0; y <= c.last; ++y) counts[y] = 100;
    TFPImage finger(120, c.rows);
    EXPECT_EQ(heightProfileCut(finger, RowsWithDarkCounts(120, counts)), c.height);
  }
}

TEST(FindProfileDrop, FirstFallFromRow400) {
  std::vector<double> profile(512, 150.0);
  profile[420] = 50;  // the first fall
  profile[430] = 50;
  std::uint32_t count = 0;
  ProfileSegment segment{7, 7};
  findProfileDrop(profile, count, segment);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(segment.start, 0u);
  EXPECT_EQ(segment.end, 420u);
  profile.assign(512, 99.0);
  findProfileDrop(profile, count, segment);
  EXPECT_EQ(segment.end, 512u);
}

TEST(FindProfileRun, RightmostRunAtOrAboveTheLevel) {
  struct Case {
    std::vector<double> profile;
    std::uint32_t count, start, end;
  };
  const Case cases[] = {
      {{5, 5, 0, 0}, 1, 0, 2},        // no rise, one fall
      {{0, 0, 5, 5}, 1, 2, 4},        // a rise, no fall
      {{0, 5, 5, 0, 5, 0}, 1, 4, 5},  // the last rise and its fall
      {{0, 5, 0, 3, 5}, 1, 3, 5},     // the last fall lies before the last rise; 3 is at the level
      {{5, 5, 5}, 0, 0, 0},           // never crosses
      {{0, 0}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t count = 9;
    ProfileSegment segment;
    findProfileRun(c.profile, 3.0, count, segment);
    EXPECT_EQ(count, c.count);
    if (c.count == 1) {
      EXPECT_EQ(segment.start, c.start);
      EXPECT_EQ(segment.end, c.end);
    }
  }
}

TEST(WidthProfileSegment, KeepsTheRightHandFinger) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::uint32_t offset, keptWidth;
  };
  const Case cases[] = {
      {"two fingers side by side", 700, {{50, 300}, {400, 650}}, 395, 260},
      {"the right finger touches the edge", 700, {{50, 300}, {400, 700}}, 395, 305},
      {"a narrow right-hand finger", 700, {{3, 300}, {450, 500}}, 445, 60},
      {"a run starting within the margin", 600, {{2, 200}}, 0, 205},
      {"one finger touching the left edge", 600, {{0, 200}}, 0, 205},
      {"a flat profile keeps the box", 600, {}, 0, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoxSpan span = widthProfileSegment(DarkColumns(c.width, 50, c.spans));
    EXPECT_EQ(span.offset, c.offset);
    EXPECT_EQ(span.width, c.keptWidth);
  }
}

void FillRect(TFPImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  for (std::uint32_t y = y0; y < y0 + h; ++y) std::memset(image.getRows()[y] + x0, 0, w);
}

TEST(FingerRefinements, FromImages) {
  // A dark finger 200 wide ending at row 450 of a 512-row box.
  TFPImage finger(300, 512, 255);
  FillRect(finger, 50, 0, 200, 450);
  std::uint32_t width = 0, height = 0;
  ASSERT_EQ(trimFingerHeight(finger, width, height), 0);
  EXPECT_EQ(width, 300u);
  EXPECT_GE(height, 450u);
  EXPECT_LE(height, 465u);

  // Two fingers in a wide box: the box moves onto the right-hand one, 5 columns each side.
  TFPImage wide(700, 400, 255);
  FillRect(wide, 40, 20, 250, 360);
  FillRect(wide, 400, 20, 250, 360);
  std::uint32_t offset = 0;
  ASSERT_EQ(narrowWideBox(wide, offset, width), 0);
  EXPECT_NEAR(double(offset), 395.0, 6.0);
  EXPECT_NEAR(double(offset + width), 655.0, 6.0);
}

}  // namespace
}  // namespace vqt_segment
