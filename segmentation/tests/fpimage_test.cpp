#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "segmentation/Fpimage.h"
#include "segmentation/tests/test_images.h"

namespace vqt_segment {
namespace {

using testing_images::Marked;
using testing_images::Marker;

TEST(FpImage, ConstructionSizes) {
  struct Case {
    std::uint32_t width, height;
    bool accepted;
  };
  const Case cases[] = {{4096, 100, false}, {100, 4096, false}, {0, 100, false}, {100, 0, false},
                        {4095, 4095, true}, {1, 1, true},       {300, 400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    TFPImage image(c.width, c.height);
    std::uint32_t w = 99, h = 99;
    image.getSize(w, h);
    if (!c.accepted) {
      EXPECT_EQ(w, 0u);
      EXPECT_EQ(h, 0u);
      EXPECT_EQ(image.getRows(), nullptr);
      continue;
    }
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    ASSERT_NE(image.getRows(), nullptr);
    EXPECT_EQ(image.getRows()[0][0], 0);
    EXPECT_EQ(image.getRows()[c.height - 1][c.width - 1], 0);
    // Rows follow each other without gaps.
    EXPECT_EQ(image.getRows()[c.height - 1], image.getRows()[0] + std::size_t(c.height - 1) * c.width);
    EXPECT_EQ(image.displayBitmap().width, 0u);  // the sized constructor leaves the display empty
  }
}

TEST(FpImage, FillCopyAndDisplay) {
  TFPImage filled(30, 20, 77);
  EXPECT_EQ(filled.getRows()[19][29], 77);
  EXPECT_EQ(filled.displayBitmap().width, 30u);
  EXPECT_EQ(filled.displayBitmap().scanLines, std::vector<std::uint8_t>(600, 77));

  TFPImage marked = Marked(30, 20);
  TFPImage copy(marked);
  marked.getRows()[0][0] = 200;  // deep copy: the copy does not follow
  EXPECT_EQ(copy.getRows()[0][0], Marker(0, 0));
  EXPECT_EQ(copy.getRows()[19][29], Marker(29, 19));
  EXPECT_EQ(copy.displayBitmap().scanLines[20 * 30 - 1], Marker(29, 19));
  // Writes through the rows reach the display only at the next sync.
  copy.getRows()[0][1] = 201;
  EXPECT_EQ(copy.displayBitmap().scanLines[1], Marker(1, 0));
  copy.syncBitmap();
  EXPECT_EQ(copy.displayBitmap().scanLines[1], 201);

  TFPImage empty;
  TFPImage emptyCopy(empty);
  EXPECT_EQ(emptyCopy.getRows(), nullptr);
}

TEST(FpImage, GreyImageAtTheEdge) {
  imaging::GreyImage grey(5, 3, 0, 1000);
  for (std::size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = static_cast<std::uint8_t>(i * 11);
  const TFPImage image(grey);
  ASSERT_EQ(image.width(), 5u);
  ASSERT_EQ(image.height(), 3u);
  EXPECT_EQ(image.getRows()[2][4], 14 * 11);
  const imaging::GreyImage back = image.toGreyImage(1000);
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 3);
  EXPECT_EQ(back.ppi, 1000);
  EXPECT_EQ(back.pixels, grey.pixels);
  // Sizes the class refuses give an empty image, and an empty image converts to an empty one.
  EXPECT_EQ(TFPImage(imaging::GreyImage(4096, 2)).getRows(), nullptr);
  EXPECT_TRUE(TFPImage().toGreyImage().Empty());
}

struct Region {
  std::uint32_t top, left, rows, columns;  // where copied pixels must be
  std::uint32_t srcTop, srcLeft;           // the source pixel that lands at (top, left)
};

void ExpectPlaced(const TFPImage& image, const Region& r) {
  for (std::uint32_t y = 0; y < image.height(); ++y) {
    for (std::uint32_t x = 0; x < image.width(); ++x) {
      const bool inside = y >= r.top && y < r.top + r.rows && x >= r.left && x < r.left + r.columns;
      const std::uint8_t expected = inside ? Marker(x - r.left + r.srcLeft, y - r.top + r.srcTop) : 255;
      ASSERT_EQ(image.getRows()[y][x], expected) << "at " << x << "," << y;
    }
  }
}

TEST(FpImage, ResizeAndPlace) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::uint32_t newWidth, newHeight, srcTop, srcLeft, dstTop, dstLeft;
    Region expected;
  };
  const Case cases[] = {
      {"placed on a larger canvas", 300, 400, 512, 512, 0, 0, 55, 105, {55, 105, 400, 300, 0, 0}},
      {"pulled back to the canvas edge", 300, 400, 512, 512, 0, 0, 200, 300, {112, 212, 400, 300, 0, 0}},
      {"cut out, last columns white", 600, 600, 512, 480, 100, 200, 0, 0, {0, 0, 480, 400, 100, 200}},
      {"cut from the top left", 600, 600, 256, 256, 0, 0, 0, 0, {0, 0, 256, 256, 0, 0}},
      {"narrower and taller", 600, 300, 512, 400, 0, 40, 30, 0, {30, 0, 300, 512, 0, 40}},
      {"same width, taller", 300, 300, 300, 310, 0, 0, 5, 9, {5, 0, 300, 300, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFPImage image = Marked(c.width, c.height);
    ASSERT_EQ(image.resizeAndPlace(c.newWidth, c.newHeight, c.srcTop, c.srcLeft, c.dstTop, c.dstLeft), 0);
    ASSERT_EQ(image.width(), c.newWidth);
    ASSERT_EQ(image.height(), c.newHeight);
    ExpectPlaced(image, c.expected);
    EXPECT_EQ(image.displayBitmap().width, c.newWidth);
    EXPECT_EQ(image.displayBitmap().scanLines.size(), std::size_t(c.newWidth) * c.newHeight);
  }
}

TEST(FpImage, ResizeAndPlaceKeepsOrRefuses) {
  TFPImage image = Marked(40, 30);
  // The current size ignores every offset.
  ASSERT_EQ(image.resizeAndPlace(40, 30, 7, 9, 11, 13), 0);
  ExpectPlaced(image, {0, 0, 30, 40, 0, 0});
  const std::uint32_t refused[][2] = {{0, 30}, {40, 0}, {4096, 30}, {40, 4096}};
  for (const auto& size : refused) {
    EXPECT_EQ(image.resizeAndPlace(size[0], size[1], 0, 0, 0, 0), -1);
    EXPECT_EQ(image.width(), 40u);
    EXPECT_EQ(image.height(), 30u);
  }
  ExpectPlaced(image, {0, 0, 30, 40, 0, 0});
  // Offsets beyond the image copy nothing instead of reading outside it.
  ASSERT_EQ(image.resizeAndPlace(20, 20, 31, 41, 0, 0), 0);
  ExpectPlaced(image, {0, 0, 0, 0, 0, 0});
  // An image without pixels becomes a white canvas.
  TFPImage empty;
  ASSERT_EQ(empty.resizeAndPlace(8, 4, 0, 0, 0, 0), 0);
  ExpectPlaced(empty, {0, 0, 0, 0, 0, 0});
}

TEST(FpImage, ReadPackedAndAssignRowsSizeRule) {
  std::vector<std::uint8_t> packed(500 * 500);
  for (std::uint32_t y = 0; y < 500; ++y)
    for (std::uint32_t x = 0; x < 500; ++x) packed[y * 500 + x] = Marker(x, y);
  std::vector<const std::uint8_t*> rows(500);
  for (std::uint32_t y = 0; y < 500; ++y) rows[y] = packed.data() + y * 500;

  struct Case {
    std::uint32_t width, height;  // the image before the copy
    std::uint32_t keptWidth, keptHeight;
  };
  const Case cases[] = {{512, 512, 512, 512}, {400, 600, 500, 500}, {500, 500, 500, 500}, {0, 0, 500, 500}};
  for (bool packedCopy : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (packedCopy ? "readPacked " : "assignRows ") << c.width << "x" << c.height);
      TFPImage image(c.width, c.height, 255);
      const std::int32_t result =
          packedCopy ? image.readPacked(packed.data(), 500, 500) : image.assignRows(rows.data(), 500, 500);
      ASSERT_EQ(result, 0);
      ASSERT_EQ(image.width(), c.keptWidth);
      ASSERT_EQ(image.height(), c.keptHeight);
      ExpectPlaced(image, {0, 0, 500, 500, 0, 0});  // a larger image keeps 255 beyond the copy
      EXPECT_EQ(image.displayBitmap().scanLines[std::size_t(c.keptWidth) * c.keptHeight - 1],
                c.keptWidth > 500 ? 255 : Marker(499, 499));
    }
  }
  TFPImage image = Marked(10, 10);
  std::vector<std::uint8_t> big(4096 * 2, 1);
  EXPECT_EQ(image.readPacked(big.data(), 4096, 2), -1);
  EXPECT_EQ(image.readPacked(big.data(), 2, 4096), -1);
  const std::uint8_t* bigRows[] = {big.data(), big.data() + 4096};
  EXPECT_EQ(image.assignRows(bigRows, 4096, 2), -1);
  ExpectPlaced(image, {0, 0, 10, 10, 0, 0});  // unchanged
}

TEST(FpImage, PyramidOfASlap) {
  TFPImage slap = Marked(1600, 1500);
  std::uint32_t qw = 0, qh = 0;
  std::uint8_t* const* quarter = slap.reduceToQuarter(qw, qh);
  ASSERT_NE(quarter, nullptr);
  ASSERT_EQ(qw, 400u);
  ASSERT_EQ(qh, 375u);
  for (std::uint32_t y = 0; y < qh; ++y) {
    for (std::uint32_t x = 0; x < qw; ++x) {
      const bool frame = y == 0 || y >= 373 || x == 0 || x >= 398;
      if (frame) {
        ASSERT_EQ(quarter[y][x], 255) << x << "," << y;
      } else {
        ASSERT_GE(quarter[y][x], 5) << x << "," << y;
      }
    }
  }
}

TEST(FpImage, PyramidSizesAndFlatGreys) {
  struct Case {
    std::uint32_t width, height, quarterWidth, quarterHeight;
  };
  const Case sizes[] = {{15, 40, 3, 10}, {40, 15, 10, 3}, {3, 40, 0, 10}, {40, 3, 10, 0}, {1603, 1499, 400, 374}};
  for (const Case& c : sizes) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    TFPImage image(c.width, c.height, 0);
    std::uint32_t qw = 99, qh = 99;
    std::uint8_t* const* quarter = image.reduceToQuarter(qw, qh);
    EXPECT_EQ(qw, c.quarterWidth);
    EXPECT_EQ(qh, c.quarterHeight);
    if (qw == 0 || qh == 0) {
      EXPECT_EQ(quarter, nullptr);
    } else if (c.width < 16 || c.height < 16) {  // too small for the reduction to write anything
      for (std::uint32_t y = 0; y < qh; ++y)
        for (std::uint32_t x = 0; x < qw; ++x) EXPECT_EQ(quarter[y][x], 255);
    }
  }

  // The kernel sums to 1: a flat grey stays, black is raised to 5. Only the first level holds
  // the flat value everywhere it writes; the second reads the first level's white frame.
  for (std::uint8_t grey : {std::uint8_t{0}, std::uint8_t{5}, std::uint8_t{128}, std::uint8_t{255}}) {
    SCOPED_TRACE(int(grey));
    TFPImage image(64, 48, grey);
    std::uint32_t qw = 0, qh = 0;
    std::uint8_t* const* quarter = image.reduceToQuarter(qw, qh);
    ASSERT_EQ(qw, 16u);
    const std::uint8_t expected = grey < 5 ? 5 : grey;
    // Quarter (y, x) from half rows 2y - 3 .. 2y + 3: away from the half level's frame it only
    // sees written half pixels.
    for (std::uint32_t y = 3; y + 3 < qh; ++y)
      for (std::uint32_t x = 3; x + 3 < qw; ++x) EXPECT_EQ(quarter[y][x], expected) << x << "," << y;
  }
}

// One level written out from its definition: the single-precision sum of the 7 x 7 kernel, i
// the outer loop, clamped to 255 and then to 5, truncated.
std::vector<std::uint8_t> ReducedByHand(const std::vector<std::uint8_t>& source, std::uint32_t rows,
                                        std::uint32_t columns) {
  const float taps[7] = {-0.125f, 0.0f, 0.375f, 0.5f, 0.375f, 0.0f, -0.125f};
  std::vector<std::uint8_t> out(std::size_t(rows / 2) * (columns / 2), 255);
  for (std::uint32_t r = 3; r + 3 < rows; r += 2) {
    for (std::uint32_t c = 3; c + 3 < columns; c += 2) {
      float sum = 0.0f;
      for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) sum += taps[i] * taps[j] * source[std::size_t(r + i - 3) * columns + c + j - 3];
      if (sum > 255.0f) sum = 255.0f;
      if (sum < 5.0f) sum = 5.0f;
      out[std::size_t(r / 2) * (columns / 2) + c / 2] = static_cast<std::uint8_t>(sum);
    }
  }
  return out;
}

TEST(FpImage, PyramidMatchesTheKernelTapByTap) {
  // Noise, and hard black and white edges that drive the sums past both clamps; sizes that are
  // and are not multiples of 4.
  struct Case {
    std::uint32_t width, height;
    bool edges;
  };
  for (const Case& c : {Case{64, 52, false}, Case{71, 45, true}, Case{30, 29, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    std::mt19937 random(c.width);
    TFPImage image(c.width, c.height);
    const std::uint32_t w = c.width / 4 * 4, h = c.height / 4 * 4;
    std::vector<std::uint8_t> work(std::size_t(w) * h);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const std::uint8_t v = c.edges ? ((x / 3 + y / 4) % 2) * 255 : static_cast<std::uint8_t>(random() % 256);
        image.getRows()[y][x] = v;
        if (x < w && y < h) work[std::size_t(y) * w + x] = v;
      }
    }
    std::uint32_t qw = 0, qh = 0;
    std::uint8_t* const* quarter = image.reduceToQuarter(qw, qh);
    ASSERT_NE(quarter, nullptr);
    const std::vector<std::uint8_t> expected = ReducedByHand(ReducedByHand(work, h, w), h / 2, w / 2);
    for (std::uint32_t y = 0; y < qh; ++y)
      for (std::uint32_t x = 0; x < qw; ++x)
        ASSERT_EQ(quarter[y][x], expected[std::size_t(y) * qw + x]) << x << "," << y;
  }
}

}  // namespace
}  // namespace vqt_segment
