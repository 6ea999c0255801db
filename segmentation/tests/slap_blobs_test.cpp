#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "segmentation/SlapBlobs.h"

namespace vqt_segment {
namespace {

struct Rect {
  std::uint32_t x, y, w, h;
};

TwoLevelImage Blobs(std::uint32_t width, std::uint32_t height, const std::vector<Rect>& rects) {
  TwoLevelImage b;
  b.width = width;
  b.height = height;
  b.rows = alloc2D<std::uint8_t>(height, width);
  std::memset(b.rows.block(), kLight, std::size_t(width) * height);
  for (const Rect& r : rects)
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y) std::memset(b.rows.rows()[y] + r.x, kDark, r.w);
  return b;
}

bool AllLight(const TwoLevelImage& b) {
  for (std::size_t i = 0; i < std::size_t(b.width) * b.height; ++i)
    if (b.rows.block()[i] != kLight) return false;
  return true;
}

TEST(SlapBinarise, AdaptiveThresholdAndFrame) {
  // Uniform images are light everywhere: each mean exceeds 0.9 times the mean of means.
  for (std::uint8_t grey : {std::uint8_t{1}, std::uint8_t{100}, std::uint8_t{255}}) {
    EXPECT_TRUE(AllLight(binariseByLocalMean(TFPImage(40, 30, grey), kBlobThresholdFactor)));
  }
  // A black square on white is dark inside; the four-pixel frame stays light.
  TFPImage image(40, 40, 255);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) image.getRows()[y][x] = 0;
  const TwoLevelImage b = binariseByLocalMean(image, kBlobThresholdFactor);
  EXPECT_EQ(b.rows.rows()[20][10], kDark);
  EXPECT_EQ(b.rows.rows()[20][30], kLight);
  for (std::uint32_t i = 0; i < 40; ++i) {
    for (std::uint32_t f = 0; f < 4; ++f) {
      EXPECT_EQ(b.rows.rows()[f][i], kLight);
      EXPECT_EQ(b.rows.rows()[i][f], kLight);
      EXPECT_EQ(b.rows.rows()[39 - f][i], kLight);
    }
  }
  // Images without interior positions stay light.
  EXPECT_TRUE(AllLight(binariseByLocalMean(TFPImage(8, 100, 0), kBlobThresholdFactor)));
}

TEST(SlapBlobs, DiagonalClosingPixels) {
  std::uint8_t top[] = {kLight, kLight, kDark};
  std::uint8_t mid[] = {kDark, kDark, kDark};  // the row of the centre is not looked at
  std::uint8_t bottom[] = {kLight, kLight, kLight};
  std::uint8_t* rows[] = {top, mid, bottom};
  EXPECT_EQ(dilateDiagonal(rows, 1, 1), kDark);
  EXPECT_EQ(erodeDiagonal(rows, 1, 1), kLight);
  top[2] = kLight;
  EXPECT_EQ(dilateDiagonal(rows, 1, 1), kLight);
  std::uint8_t dark[] = {kDark, kLight, kDark};
  std::uint8_t* allDark[] = {dark, mid, dark};
  EXPECT_EQ(erodeDiagonal(allDark, 1, 1), kDark);
}

TEST(SlapBlobs, CandidateRules) {
  struct Case {
    const char* name;
    std::vector<Rect> rects;
    std::size_t candidates;
  };
  // A rectangle of R rows of L pixels measures R x L pixels plus R runs.
  const Case cases[] = {
      {"size exactly 1000", {{10, 10, 99, 10}}, 0},
      {"size 1001", {{10, 10, 142, 7}}, 1},
      {"one pixel wide, however tall", {{10, 10, 1, 600}}, 0},
      {"one pixel high, however wide", {{10, 10, 900, 1}}, 0},
      {"small and large", {{10, 10, 5, 5}, {40, 10, 50, 50}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoLevelImage b = Blobs(1000, 700, c.rects);
    std::vector<FingerBoxRecord> candidates;
    ASSERT_EQ(labelBlobs(kSlapUnknown, b, candidates), kLabelOk);
    EXPECT_EQ(candidates.size(), c.candidates);
    EXPECT_TRUE(AllLight(b));  // every blob is filled, candidate or not
  }
}

TEST(SlapBlobs, CandidateBoxesInScanOrder) {
  // The lower blob reaches further left, so the column scan meets it first.
  TwoLevelImage b = Blobs(300, 300, {{100, 10, 50, 40}, {60, 200, 70, 30}});
  std::vector<FingerBoxRecord> candidates;
  ASSERT_EQ(labelBlobs(kSlapUnknown, b, candidates), kLabelOk);
  ASSERT_EQ(candidates.size(), 2u);
  const FingerBoxRecord& first = candidates[0];
  EXPECT_EQ(first.tlx, 60);
  EXPECT_EQ(first.tly, 200);
  EXPECT_EQ(first.w, 69);  // maxX - minX, no +1
  EXPECT_EQ(first.h, 29);
  EXPECT_EQ(first.cx, (60 + 129) / 2);
  EXPECT_EQ(first.cy, (200 + 229) / 2);
  EXPECT_EQ(first.blobSize, 30 * 70 + 30);
  EXPECT_EQ(first.err, 0);
  EXPECT_EQ(first.as, 0);
  EXPECT_EQ(candidates[1].tlx, 100);
  EXPECT_EQ(candidates[1].blobSize, 40 * 50 + 40);
}

TEST(SlapBlobs, SizeCountsRunsOfAnyShape) {
  // A U: two arms joined at the bottom. Rows 0-29 hold two runs each, rows 30-39 one.
  TwoLevelImage b = Blobs(200, 100, {{10, 10, 20, 30}, {60, 10, 20, 30}, {10, 40, 70, 10}});
  std::vector<FingerBoxRecord> candidates;
  ASSERT_EQ(labelBlobs(kSlapUnknown, b, candidates), kLabelOk);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].blobSize, (2 * 20 * 30 + 70 * 10) + (2 * 30 + 10));
  EXPECT_EQ(candidates[0].w, 69);
  EXPECT_EQ(candidates[0].h, 39);
}

TEST(SlapBlobs, ThirtyThirdBlobIsFilledButNotKept) {
  std::vector<Rect> rects;
  for (std::uint32_t i = 0; i < 33; ++i) rects.push_back({5 + 25 * i, 10, 20, 60});  // 1260 each
  TwoLevelImage b = Blobs(900, 100, rects);
  std::vector<FingerBoxRecord> candidates;
  ASSERT_EQ(labelBlobs(kSlapUnknown, b, candidates), kLabelOk);
  ASSERT_EQ(candidates.size(), kMaxCandidates);
  EXPECT_EQ(candidates.back().tlx, std::int32_t(5 + 25 * 31));
  EXPECT_TRUE(AllLight(b));
}

TEST(SlapBlobs, ThumbsKeepTheTwoLargest) {
  struct Case {
    const char* name;
    std::int32_t slapType;
    std::vector<std::uint32_t> rows;  // blobs of 99 wide (size 100 x rows), left to right
    std::vector<std::uint32_t> keptRows;
  };
  const Case cases[] = {
      {"sizes 3000, 3000, 5000 keep both 3000s", kSlapThumbs, {30, 30, 50}, {30, 30}},
      {"sizes 5000, 3000, 4000", kSlapThumbs, {50, 30, 40}, {50, 40}},
      {"exactly two stay unchanged", kSlapThumbs, {30, 50}, {30, 50}},
      {"other types keep all", kSlapRightFour, {30, 30, 50}, {30, 30, 50}},
      {"type 14 alike", kSlapLeftFour, {30, 30, 50}, {30, 30, 50}},
      {"type 0 alike", kSlapUnknown, {30, 30, 50}, {30, 30, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Rect> rects;
    for (std::size_t i = 0; i < c.rows.size(); ++i) rects.push_back({10 + 150 * std::uint32_t(i), 10, 99, c.rows[i]});
    TwoLevelImage b = Blobs(600, 100, rects);
    std::vector<FingerBoxRecord> candidates;
    ASSERT_EQ(labelBlobs(c.slapType, b, candidates), kLabelOk);
    ASSERT_EQ(candidates.size(), c.keptRows.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
      EXPECT_EQ(candidates[i].blobSize, std::int32_t(100 * c.keptRows[i]));
  }
}

TEST(SlapBlobs, FillBlobOfALightSeedPaintsNothing) {
  TwoLevelImage b = Blobs(50, 50, {{10, 10, 5, 5}});
  BlobExtent extent{77, 1, 2, 3, 4};
  EXPECT_EQ(fillBlob(b, 0, 0, kLight, extent), -1);
  EXPECT_EQ(extent.size, 77);  // untouched
  EXPECT_EQ(fillBlob(b, 12, 12, kLight, extent), 0);
  EXPECT_EQ(extent.size, 30);
  EXPECT_EQ(extent.minX, 10u);
  EXPECT_EQ(extent.maxY, 14u);
}

TEST(SlapBlobs, WholeImageBlobOfManyRunsWithoutDeepRecursion) {
  // The largest quarter image: dark on every even column and on every fourth row, one blob of
  // about 390,000 runs, the shape that drives a recursive fill deepest.
  constexpr std::uint32_t kSide = 1023;
  TwoLevelImage b = Blobs(kSide, kSide, {});
  std::int64_t pixels = 0, runs = 0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    bool inRun = false;
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const bool dark = x % 2 == 0 || y % 4 == 0;
      b.rows.rows()[y][x] = dark ? kDark : kLight;
      pixels += dark;
      runs += dark && !inRun;
      inRun = dark;
    }
  }
  std::vector<FingerBoxRecord> candidates;
  ASSERT_EQ(labelBlobs(kSlapUnknown, b, candidates), kLabelOk);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].blobSize, pixels + runs);
  EXPECT_EQ(candidates[0].tlx, 0);
  EXPECT_EQ(candidates[0].tly, 0);
  EXPECT_EQ(candidates[0].w, std::int32_t(kSide - 1));
  EXPECT_EQ(candidates[0].h, std::int32_t(kSide - 1));
  EXPECT_TRUE(AllLight(b));
}

TEST(FindFingerBlobs, FromQuarterImages) {
  std::vector<FingerBoxRecord> candidates(3);
  EXPECT_EQ(findFingerBlobs(TFPImage(400, 375, 255), kSlapUnknown, candidates), kLabelOk);
  EXPECT_TRUE(candidates.empty());
  EXPECT_EQ(findFingerBlobs(TFPImage(400, 375, 128), kSlapUnknown, candidates), kLabelOk);
  EXPECT_TRUE(candidates.empty());
  // A black image of the largest quarter size with a white margin: one blob over nearly all of it.
  TFPImage image(1023, 1023, 0);
  for (std::uint32_t y = 0; y < 1023; ++y)
    for (std::uint32_t x = 0; x < 1023; ++x)
      if (x < 40 || y < 40 || x >= 983 || y >= 983) image.getRows()[y][x] = 255;
  ASSERT_EQ(findFingerBlobs(image, kSlapUnknown, candidates), kLabelOk);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_NEAR(candidates[0].tlx, 40, 6);
  EXPECT_NEAR(candidates[0].w, 942, 12);
  EXPECT_GT(candidates[0].blobSize, 870000);
}

}  // namespace
}  // namespace vqt_segment
