#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/RowImage.h"
#include "imaging/TemplateRecords.h"

namespace {

using imaging::RowImage;

std::unique_ptr<RowImage> Filled(int width, int height, const std::vector<int>& pixels) {
  auto image = imaging::allocRowImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) (*image)[y][x] = static_cast<std::uint8_t>(pixels[y * width + x]);
  return image;
}

std::vector<int> Pixels(const RowImage& image, int width, int height) {
  std::vector<int> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out.push_back(image[y][x]);
  return out;
}

// The mean by its definition: the window cut at the border, the sum over the pixels inside
// divided by their number.
std::vector<int> BruteMean(const std::vector<int>& in, int width, int height, int r) {
  std::vector<int> out(in.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      long sum = 0, n = 0;
      for (int yy = std::max(0, y - r); yy <= std::min(height - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(width - 1, x + r); ++xx, ++n) sum += in[yy * width + xx];
      out[y * width + x] = static_cast<int>(sum / n);
    }
  return out;
}

std::vector<int> Texture(int width, int height) {
  std::vector<int> pixels;
  std::uint32_t state = 12345;
  for (int i = 0; i < width * height; ++i) {
    state = state * 1664525u + 1013904223u;
    pixels.push_back(static_cast<int>(state >> 24));
  }
  return pixels;
}

}  // namespace

TEST(RowImage, ZeroFilledRowsInOneBlockAndRelease) {
  auto image = imaging::allocRowImage(7, 3);
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)[0], image->block.get());
  EXPECT_EQ((*image)[2], image->block.get() + 14);
  for (int v : Pixels(*image, 7, 3)) EXPECT_EQ(v, 0);
  EXPECT_FALSE(imaging::allocRowImage(0, 3));
  EXPECT_FALSE(imaging::allocRowImage(3, 0));
  imaging::releaseRowImage(image);
  EXPECT_FALSE(image);
  imaging::releaseRowImage(image);  // already null: nothing happens
  EXPECT_FALSE(image);
  imaging::freeRowImage(nullptr, 3);

  imaging::GreyImage grey(3, 2, 9);
  grey.At(2, 1) = 200;
  auto rows = imaging::rowImageFromGrey(grey);
  EXPECT_EQ((*rows)[1][2], 200);
  EXPECT_EQ(imaging::greyFromRowImage(*rows, 3, 2).pixels, grey.pixels);
}

TEST(MeanFilters, StatedCases) {
  // A 1 x 1 image is unchanged by every filter.
  for (int radius : {1, 2, 40}) {
    auto one = Filled(1, 1, {77});
    imaging::boxMeanFilter(1, 1, *one, radius);
    EXPECT_EQ((*one)[0][0], 77);
    std::uint8_t flat = 77;
    imaging::boxMeanFilterFlat(1, 1, &flat, radius);
    EXPECT_EQ(flat, 77);
  }
  // Radius 1 on 2 x 2: every pixel the mean of all four.
  auto square = Filled(2, 2, {10, 20, 30, 41});
  imaging::meanFilter3x3(2, 2, *square);
  EXPECT_EQ(Pixels(*square, 2, 2), (std::vector<int>{25, 25, 25, 25}));
  // A constant image stays as it is.
  auto constant = Filled(5, 4, std::vector<int>(20, 133));
  imaging::meanFilter3x3(5, 4, *constant);
  EXPECT_EQ(Pixels(*constant, 5, 4), std::vector<int>(20, 133));
  // One white pixel in a black 3 x 3.
  auto dot = Filled(3, 3, {0, 0, 0, 0, 255, 0, 0, 0, 0});
  imaging::meanFilter3x3(3, 3, *dot);
  EXPECT_EQ(Pixels(*dot, 3, 3), (std::vector<int>{63, 42, 63, 42, 28, 42, 63, 42, 63}));
}

// All three filters give the definition's result for any radius, image sizes below and above
// the ring's height included; a radius beyond the image gives the whole image's mean.
TEST(MeanFilters, MatchTheDefinitionForEveryRadius) {
  for (auto [width, height] : {std::pair{1, 9}, std::pair{9, 1}, std::pair{5, 3}, std::pair{17, 12}}) {
    const std::vector<int> input = Texture(width, height);
    for (int radius : {0, 1, 2, 3, 7, 16, 100}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height << " radius " << radius);
      const std::vector<int> expected = BruteMean(input, width, height, radius);
      auto rows = Filled(width, height, input);
      imaging::boxMeanFilter(width, height, *rows, radius);
      EXPECT_EQ(Pixels(*rows, width, height), expected);
      std::vector<std::uint8_t> flat(input.begin(), input.end());
      imaging::boxMeanFilterFlat(width, height, flat.data(), radius);
      EXPECT_EQ(std::vector<int>(flat.begin(), flat.end()), expected);
      if (radius == 1) {
        auto three = Filled(width, height, input);
        imaging::meanFilter3x3(width, height, *three);
        EXPECT_EQ(Pixels(*three, width, height), expected);
      }
    }
  }
}

// Windows whose sums pass 2^31: a radius beyond a white 2904 x 2904 image with a black first
// column gives every pixel the whole image's mean, 254.9 rounded down.
TEST(MeanFilters, WindowsBeyondThirtyTwoBitSums) {
  constexpr int kSide = 2904;
  std::vector<std::uint8_t> flat(static_cast<std::size_t>(kSide) * kSide, 255);
  for (int y = 0; y < kSide; ++y) flat[static_cast<std::size_t>(y) * kSide] = 0;
  imaging::boxMeanFilterFlat(kSide, kSide, flat.data(), kSide);
  EXPECT_EQ(std::count(flat.begin(), flat.end(), 254), static_cast<std::ptrdiff_t>(flat.size()));
}

TEST(LocalContrastStretch, FlatImageUnchangedAndTheMeanMapsToMidGrey) {
  auto flat = Filled(6, 6, std::vector<int>(36, 90));
  auto mean = Filled(6, 6, std::vector<int>(36, 90));
  imaging::boxMeanFilter(6, 6, *mean, 2);
  imaging::localContrastStretch(6, 6, *flat, *mean, 2);
  EXPECT_EQ(Pixels(*mean, 6, 6), std::vector<int>(36, 90));

  // A stripe pattern: a pixel equal to its local mean lands in the middle of the stretch.
  std::vector<int> stripes;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) stripes.push_back(x % 3 == 0 ? 60 : x % 3 == 1 ? 100 : 140);
  auto image = Filled(9, 9, stripes);
  auto stretched = Filled(9, 9, stripes);
  imaging::boxMeanFilter(9, 9, *stretched, 1);
  imaging::localContrastStretch(9, 9, *image, *stretched, 1);
  const int middle = (*stretched)[4][4];  // the 100 between 60 and 140, mean 100
  EXPECT_TRUE(middle == 127 || middle == 128) << middle;
  EXPECT_EQ((*stretched)[4][3], 0);
  EXPECT_EQ((*stretched)[4][5], 255);
}

TEST(CopyRowImage, CopiesTheRowsAskedFor) {
  auto source = Filled(3, 2, {1, 2, 3, 4, 5, 6});
  auto target = imaging::allocRowImage(3, 2);
  imaging::copyRowImage(3, 0, *source, *target);
  EXPECT_EQ(Pixels(*target, 3, 2), std::vector<int>(6, 0));
  imaging::copyRowImage(2, 1, *source, *target);
  EXPECT_EQ(Pixels(*target, 3, 2), (std::vector<int>{1, 2, 0, 0, 0, 0}));
}

TEST(ExtractionSettings, DefaultsAndNormalisation) {
  imaging::ExtractionSettings s;
  s.templateLimit = 1234;
  s.repairLevel = 0;
  s.clearPixelLimit = 1;
  imaging::setDefaultExtractionSettings(s);
  EXPECT_EQ(s.templateLimit, 1234) << "left to the context";
  EXPECT_EQ(s.clearPixelLimit, 196);
  EXPECT_EQ(s.blockStrengthLimit, 207);
  EXPECT_EQ(s.headerTag[0], 'Q');
  EXPECT_EQ(s.acceptanceLevel, 1u);

  struct Case {
    int level, start, span;
    std::uint32_t mode;
    int want_level, want_start, want_span;
    std::uint32_t want_mode;
  };
  for (const Case& c : {Case{0, 3, 3, 2, 0, 0, 0, 0}, Case{1, 3, 3, 0, 1, 0, 0, 1}, Case{2, 3, 3, 0, 2, 0, 0, 2},
                        Case{3, 3, 3, 0, 3, 0, 4, 2}, Case{7, 3, 3, 0, 3, 0, 4, 2}, Case{-5, 9, 6, 1, -1, 7, 0, 1},
                        Case{-1, 2, 9, 2, -1, 2, 5, 2}}) {
    SCOPED_TRACE(c.level);
    imaging::ExtractionSettings n;
    n.repairLevel = c.level;
    n.repairStart = c.start;
    n.repairSpan = c.span;
    n.smoothingMode = c.mode;
    imaging::normalizeExtractionSettings(n);
    EXPECT_EQ(n.repairLevel, c.want_level);
    EXPECT_EQ(n.repairStart, c.want_start);
    EXPECT_EQ(n.repairSpan, c.want_span);
    EXPECT_EQ(n.smoothingMode, c.want_mode);
  }

  std::unique_ptr<imaging::FeatureSet> features;
  std::unique_ptr<imaging::SingularPointList> points;
  imaging::createFeatureSet(features, points);
  ASSERT_TRUE(features && points);
  EXPECT_EQ(features->count, 0);
  EXPECT_EQ(features->x.size(), 1000u);
  EXPECT_EQ(points->count, 0);
  imaging::freeFeatureSet(features, points);
  EXPECT_FALSE(features);
  EXPECT_FALSE(points);
}
