#include <gtest/gtest.h>

#include <cstdint>

#include "segmentation/AmpScore.h"

namespace vqt_segment {
namespace {

void FillRect(TFPImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
              std::uint8_t grey) {
  for (std::uint32_t y = y0; y < y0 + h; ++y)
    for (std::uint32_t x = x0; x < x0 + w; ++x) image.getRows()[y][x] = grey;
}

TEST(RidgePresenceScore, FlatImagesScoreNothing) {
  for (std::uint8_t grey : {std::uint8_t{0}, std::uint8_t{128}, std::uint8_t{255}}) {
    EXPECT_EQ(ridgePresenceScore(TFPImage(100, 80, grey)), 0);
  }
  EXPECT_EQ(ridgePresenceScore(TFPImage()), 0);
}

TEST(RidgePresenceScore, BarsAcrossTheSampleLines) {
  struct Bar {
    std::uint32_t x, y, w, h;
    std::uint8_t grey;
  };
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint8_t background;
    Bar bar;
    Bar edge;  // one mid-grey line where the bar rises back, as a scanned edge has
    std::int32_t score;
  };
  // Images 120 high; sample rows and columns at 20, 40, 60, 80 and 100 (of a 120 size).
  const Case cases[] = {
      {"dark upright bar: each row counts its far edge once; column 60 runs inside",
       120,
       255,
       {50, 0, 20, 120, 0},
       {70, 0, 1, 120, 128},
       5},
      {"dark lying bar: each column counts its lower edge; row 40 runs inside",
       120,
       255,
       {0, 30, 120, 20, 0},
       {0, 50, 120, 1, 128},
       5},
      {"white bar on black rises at its near edge", 120, 0, {50, 0, 20, 120, 255}, {49, 0, 1, 120, 128}, 5},
      // The odd kernel answers a sharp step equally on both of its pixels: a flat top, which
      // counts at each of its two positions.
      {"sharp step counts twice", 120, 255, {50, 0, 20, 120, 0}, {0, 0, 0, 0, 0}, 10},
      {"a weak edge stays under the floor", 120, 200, {50, 0, 20, 120, 160}, {0, 0, 0, 0, 0}, 0},
      {"12 wide: no row responses, the five columns count", 12, 255, {0, 50, 12, 20, 0}, {0, 70, 12, 1, 128}, 5},
      {"12 wide, upright bar: nothing counts", 12, 255, {3, 0, 6, 120, 0}, {9, 0, 1, 120, 128}, 0},
      {"40 wide, the same upright bar counts on every row", 40, 255, {3, 0, 6, 120, 0}, {9, 0, 1, 120, 128}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFPImage image(c.width, 120, c.background);
    FillRect(image, c.bar.x, c.bar.y, c.bar.w, c.bar.h, c.bar.grey);
    FillRect(image, c.edge.x, c.edge.y, c.edge.w, c.edge.h, c.edge.grey);
    EXPECT_EQ(ridgePresenceScore(image), c.score);
  }
}

TEST(RidgePresenceScore, SampleRowsOfA512Square) {
  struct Case {
    std::uint32_t row;
    std::int32_t score;
  };
  const Case cases[] = {{84, 0}, {85, 1}, {86, 0}, {170, 1}, {256, 1}, {341, 1}, {426, 1}, {427, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    TFPImage image(512, 512, 255);
    FillRect(image, 200, c.row, 20, 1, 0);  // misses every sample column
    image.getRows()[c.row][220] = 128;
    EXPECT_EQ(ridgePresenceScore(image), c.score);
  }
}

TEST(MeanGreyLevel, RoundsDown) {
  TFPImage pair(2, 1, 0);
  pair.getRows()[0][1] = 255;
  EXPECT_EQ(meanGreyLevel(pair), 127u);
  EXPECT_EQ(meanGreyLevel(TFPImage(30, 20, 181)), 181u);
  EXPECT_EQ(meanGreyLevel(TFPImage()), 0u);
}

}  // namespace
}  // namespace vqt_segment
