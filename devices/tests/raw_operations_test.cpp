// The raw image operations: the small arrays of each operation as one table, turns that must
// give the identity, trimming and the fingerprint cut, refused buffers, and the bitmap forms.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "devices/TImageManipulation.h"

namespace devices {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct RawCase {
  const char* name;
  Bytes input;
  std::size_t bufferSize;  // the caller's buffer: the input, then 0xEE
  std::function<bool(TImageManipulation&, std::uint8_t*, std::size_t)> operation;
  Bytes expected;  // the start of the buffer afterwards
};

TEST(RawOperations, SmallArraysGiveTheirResults) {
  using T = TImageManipulation;
  const RawCase cases[] = {
      {"monochrome 128",
       {127, 128},
       2,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.AdjustGreyscaleImageMonochrome(p, s, 2, 1, 128); },
       {0, 255}},
      {"brightness -30",
       {20, 100},
       2,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.AdjustGreyscaleImageBrightness(p, s, 2, 1, -30); },
       {0, 70}},
      {"brightness +30",
       {240},
       1,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.AdjustGreyscaleImageBrightness(p, s, 1, 1, 30); },
       {255}},
      {"grey flip horizontally",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.FlipGreyscaleImageHorizontally(p, s, 3, 1); },
       {3, 2, 1}},
      {"grey flip vertically",
       {1, 2, 3, 4},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.FlipGreyscaleImageVertically(p, s, 2, 2); },
       {3, 4, 1, 2}},
      {"flip vertically B=1 is a half turn",
       {1, 2, 3, 4},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.FlipImageVertically(p, s, 2, 2, 1); },
       {4, 3, 2, 1}},
      {"flip horizontally B=2 keeps the bytes of a pixel",
       {1, 2, 3, 4, 5, 6},
       6,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.FlipImageHorizontally(p, s, 3, 1, 2); },
       {5, 6, 3, 4, 1, 2}},
      {"rotate 180",
       {1, 2, 3, 4},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImage180(p, s, 2, 2, 1); },
       {4, 3, 2, 1}},
      {"rotate left",
       {1, 2, 3, 4},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImageLeft(p, s, 2, 2, 1); },
       {3, 1, 4, 2}},
      {"rotate 90 right as left",
       {1, 2, 3, 4},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImage90Right(p, s, 2, 2, 1); },
       {3, 1, 4, 2}},
      {"rotate right",
       {1, 2, 3, 4},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImageRight(p, s, 2, 2, 1); },
       {2, 4, 1, 3}},
      {"rotate 90 left as right",
       {1, 2, 3, 4},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImage90Left(p, s, 2, 2, 1); },
       {2, 4, 1, 3}},
      {"rotate 90 CCW as right",
       {1, 2, 3, 4},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImage90CCW(p, s, 2, 2, 1); },
       {2, 4, 1, 3}},
      {"rotate right 3 x 1",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImageRight(p, s, 3, 1, 1); },
       {3, 2, 1}},
      {"grow left",
       {7, 8, 9},
       5,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.GrowGreyscaleLeft(p, s, 3, 1, 2); },
       {255, 255, 7, 8, 9}},
      {"grow right",
       {7, 8, 9},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.GrowGreyscaleRight(p, s, 3, 1, 1); },
       {7, 8, 9, 255}},
      {"grow left and right",
       {7, 8, 1, 2},
       8,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.GrowGreyscaleLeftRight(p, s, 2, 2, 1); },
       {255, 7, 8, 255, 255, 1, 2, 255}},
      {"grow top",
       {1, 2},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.GrowGreyscaleTop(p, s, 2, 1, 1); },
       {255, 255, 1, 2}},
      {"grow bottom",
       {1, 2},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.GrowGreyscaleBottom(p, s, 2, 1, 1); },
       {1, 2, 255, 255}},
      {"grow top and bottom",
       {1, 2},
       6,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.GrowGreyscaleTopBottom(p, s, 2, 1, 1); },
       {255, 255, 1, 2, 255, 255}},
      {"cut right",
       {1, 2, 3, 4, 5, 6},
       6,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.CutGreyscaleRight(p, s, 3, 2, 1); },
       {1, 2, 4, 5}},
      {"cut left",
       {1, 2, 3, 4, 5, 6},
       6,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.CutGreyscaleLeft(p, s, 3, 2, 1); },
       {2, 3, 5, 6}},
      {"cut top",
       {1, 2, 3, 4, 5, 6},
       6,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.CutGreyscaleTop(p, s, 3, 2, 1); },
       {4, 5, 6}},
      {"cut bottom",
       {1, 2, 3, 4, 5, 6},
       6,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.CutGreyscaleBottom(p, s, 3, 2, 1); },
       {1, 2, 3}},
  };
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    TImageManipulation tools;
    Bytes buffer = c.input;
    buffer.resize(c.bufferSize, 0xEE);
    ASSERT_TRUE(c.operation(tools, buffer.data(), buffer.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.expected.size())), c.expected);
  }
}

struct RefusedCase {
  const char* name;
  Bytes input;
  std::size_t bufferSize;
  std::function<bool(TImageManipulation&, std::uint8_t*, std::size_t)> operation;
};

TEST(RawOperations, BuffersTooSmallOrArgumentsOutOfRangeAreRefusedUntouched) {
  using T = TImageManipulation;
  const RefusedCase cases[] = {
      {"monochrome",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.AdjustGreyscaleImageMonochrome(p, s, 2, 2, 1); }},
      {"brightness",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.AdjustGreyscaleImageBrightness(p, s, 2, 2, 1); }},
      {"grow left needs the grown size",
       {7, 8, 9},
       4,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.GrowGreyscaleLeft(p, s, 3, 1, 2); }},
      {"grow top and bottom",
       {1, 2},
       5,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.GrowGreyscaleTopBottom(p, s, 2, 1, 1); }},
      {"cut more columns than there are",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.CutGreyscaleLeft(p, s, 3, 1, 4); }},
      {"cut more rows than there are",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.CutGreyscaleTop(p, s, 3, 1, 2); }},
      {"cut from a short buffer",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.CutGreyscaleBottom(p, s, 2, 2, 1); }},
      {"flip",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.FlipImageHorizontally(p, s, 2, 1, 2); }},
      {"flip vertically",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.FlipGreyscaleImageVertically(p, s, 2, 2); }},
      {"rotate", {1, 2, 3}, 3, [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImageLeft(p, s, 2, 2, 1); }},
      {"rotate 90 with 5 bytes a pixel",
       {1, 2, 3, 4, 5},
       5,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImage90Left(p, s, 1, 1, 5); }},
      {"rotate 180 with 0 bytes a pixel",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImage180(p, s, 1, 1, 0); }},
      {"rotate 90 with a negative width",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) { return t.RotateImage90Right(p, s, -1, 1, 1); }},
      {"fingerprint cut",
       {1, 2, 3},
       3,
       [](T& t, std::uint8_t* p, std::size_t s) {
         int w = 0;
         int h = 0;
         return t.GetGreyscaleImage(p, s, 2, 2, 10, &w, &h);
       }},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TImageManipulation tools;
    Bytes buffer = c.input;
    buffer.resize(c.bufferSize, 0xEE);
    const Bytes before = buffer;
    EXPECT_FALSE(c.operation(tools, buffer.data(), buffer.size()));
    EXPECT_EQ(buffer, before);
  }
  TImageManipulation tools;
  EXPECT_FALSE(tools.AdjustGreyscaleImageMonochrome(nullptr, 10, 1, 1, 1));
}

TEST(RawOperations, MeansAndTheirCornerCases) {
  TImageManipulation tools;
  Bytes image = {127, 128};
  int mean = -1;
  ASSERT_TRUE(tools.AdjustGreyscaleImageMonochrome(image.data(), image.size(), 2, 1, 128, &mean));
  EXPECT_EQ(mean, 127);
  image = {20, 100, 100};
  ASSERT_TRUE(tools.AdjustGreyscaleImageBrightness(image.data(), image.size(), 3, 1, -30, &mean));
  EXPECT_EQ(mean, 46);
  // An image of no pixels has mean 0 instead of a division by zero.
  ASSERT_TRUE(tools.AdjustGreyscaleImageBrightness(image.data(), image.size(), 0, 1, 5, &mean));
  EXPECT_EQ(mean, 0);

  const std::uint8_t bytes[] = {1, 2, 4};
  EXPECT_EQ(tools.CalculateGreyscale(bytes, 3), 2);
  EXPECT_EQ(tools.CalculateGreyscale(bytes, 0), 0);
}

TEST(RawOperations, QuarterTurnsAndLeftThenRightGiveTheIdentity) {
  std::mt19937 random(43);
  TImageManipulation tools;
  for (int round = 0; round < 40; ++round) {
    const unsigned width = 1 + random() % 23;
    const unsigned height = 1 + random() % 17;
    const unsigned pixel = 1 + random() % 4;
    SCOPED_TRACE(testing::Message() << width << " x " << height << " x " << pixel);
    Bytes original(std::size_t{width} * height * pixel);
    for (auto& byte : original) byte = static_cast<std::uint8_t>(random());

    Bytes image = original;
    for (int turn = 0; turn < 4; ++turn) {
      const bool even = turn % 2 == 0;
      ASSERT_TRUE(
          tools.RotateImage90Left(image.data(), image.size(), even ? width : height, even ? height : width, pixel));
      if (turn == 0 && width > 1 && height > 1) {
        EXPECT_NE(image, original);
      }
    }
    EXPECT_EQ(image, original);

    ASSERT_TRUE(tools.RotateImageLeft(image.data(), image.size(), width, height, pixel));
    Bytes left = image;
    ASSERT_TRUE(tools.RotateImageRight(image.data(), image.size(), height, width, pixel));
    EXPECT_EQ(image, original);

    // The other names of the two turns.
    ASSERT_TRUE(tools.RotateImage90Right(image.data(), image.size(), width, height, pixel));
    EXPECT_EQ(image, left);
    image = original;
    ASSERT_TRUE(tools.RotateImage180(image.data(), image.size(), width, height, pixel));
    Bytes half = original;
    ASSERT_TRUE(tools.FlipImageVertically(half.data(), half.size(), width, height, static_cast<unsigned char>(pixel)));
    EXPECT_EQ(image, half);
  }
}

TEST(RawOperations, TrimmingRemovesWhiteBordersAndKeepsOrientation) {
  TImageManipulation tools;
  Bytes image(100, 255);
  for (int y = 2; y <= 5; ++y) {
    for (int x = 3; x <= 6; ++x) image[y * 10 + x] = static_cast<std::uint8_t>(10 * y + x);
  }
  unsigned width = 10;
  unsigned height = 10;
  ASSERT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleRAW(image.data(), image.size(), &width, &height, 128),
            kImageOk);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 4u);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 16),
            (Bytes{23, 24, 25, 26, 33, 34, 35, 36, 43, 44, 45, 46, 53, 54, 55, 56}));

  Bytes white(12, 255);
  width = 4;
  height = 3;
  ASSERT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleRAW(white.data(), white.size(), &width, &height, 128),
            kImageOk);
  EXPECT_EQ(height, 0u);

  width = 4;
  height = 3;
  EXPECT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleRAW(white.data(), white.size(), &width, &height, -1),
            kTrimInvalid);
  EXPECT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleRAW(white.data(), white.size(), &width, &height, 256),
            kTrimInvalid);
  EXPECT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleRAW(white.data(), white.size(), nullptr, &height, 1),
            kTrimInvalid);
  EXPECT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleRAW(white.data(), 11, &width, &height, 1), kTrimInvalid);
}

TEST(RawOperations, FingerprintCutNeedsADarkRunOfAHundredRows) {
  constexpr unsigned kWidth = 32;
  constexpr unsigned kHeight = 300;
  for (unsigned band : {99u, 100u}) {
    SCOPED_TRACE(band);
    TImageManipulation tools;
    Bytes image((kWidth + 15) * (kHeight + 15), 255);
    for (unsigned y = 50; y < 50 + band; ++y) std::fill_n(image.begin() + y * kWidth, kWidth, 0);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(tools.GetGreyscaleImage(image.data(), image.size(), kWidth, kHeight, 1000, &width, &height));
    EXPECT_EQ(width, 32);
    if (band == 100) {
      // Rows 50 to 150, rounded down to 96 rows from row 55.
      EXPECT_EQ(height, 96);
      EXPECT_EQ(Bytes(image.begin(), image.begin() + 95 * kWidth), Bytes(95 * kWidth, 0));
      EXPECT_EQ(Bytes(image.begin() + 95 * kWidth, image.begin() + 96 * kWidth), Bytes(kWidth, 255));
    } else {
      // No fingerprint area: the whole image, grown to 304 rows and centred.
      EXPECT_EQ(height, 304);
      EXPECT_EQ(image[(2 + 50) * kWidth], 0);
      EXPECT_EQ(image[(2 + 49) * kWidth], 255);
      EXPECT_EQ(image[(2 + 148) * kWidth], 0);
      EXPECT_EQ(image[(2 + 149) * kWidth], 255);
    }
  }
}

TEST(RawOperations, DynamicGrowthReplacesTheBuffer) {
  TImageManipulation tools;
  std::uint8_t* image = TImageManipulation::NewArray(2);
  image[0] = 1;
  image[1] = 2;
  ASSERT_TRUE(tools.GrowGreyscaleLeftRightDynamic(&image, 2, 2, 1, 1, 0x1AB));
  EXPECT_EQ(Bytes(image, image + 4), (Bytes{0xAB, 1, 2, 0xAB}));
  ASSERT_TRUE(tools.GrowGreyscaleTopBottomDynamic(&image, 4, 2, 1, 1, 2));
  EXPECT_EQ(Bytes(image, image + 12), (Bytes{255, 255, 255, 255, 0xAB, 1, 2, 0xAB, 255, 255, 255, 255}));
  EXPECT_FALSE(tools.GrowGreyscaleTopBottomDynamic(&image, 11, 3, 2, 1, 2));
  EXPECT_FALSE(tools.GrowGreyscaleTopBottomDynamic(&image, 12, 2, 1, 1, 0));
  TImageManipulation::DeleteArray(image);
  std::uint8_t* none = nullptr;
  EXPECT_FALSE(tools.GrowGreyscaleLeftRightDynamic(&none, 0, 1, 1, 1, 0));
}

TEST(RawOperations, SubImagesAndAngleChecks) {
  TImageManipulation tools;
  Bytes source(8 * 3);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i);
  Bytes destination(8, 0xEE);
  EXPECT_EQ(tools.GetSubImage(source.data(), 8, 3, 1, 5, 0, 4, 1, destination.data(), 8), kSubImageTooWide);
  EXPECT_EQ(tools.GetSubImage(source.data(), 8, 3, 1, 0, 2, 4, 2, destination.data(), 8), kSubImageTooHigh);
  EXPECT_EQ(tools.GetSubImage(source.data(), 8, 3, 1, 0, 0, 6, 1, destination.data(), 8), kSubImageWidthNotMultipleOf4);
  EXPECT_EQ(tools.GetSubImage(source.data(), 8, 3, 1, 0, 0, 4, 3, destination.data(), 8), kSubImageDestinationTooSmall);
  EXPECT_EQ(destination, Bytes(8, 0xEE));
  ASSERT_EQ(tools.GetSubImage(source.data(), 8, 3, 1, 2, 1, 4, 2, destination.data(), 8), kImageOk);
  EXPECT_EQ(destination, (Bytes{10, 11, 12, 13, 18, 19, 20, 21}));
  ASSERT_EQ(tools.GetSubImage(source.data(), 4, 3, 2, 0, 2, 4, 1, destination.data(), 8), kImageOk);
  EXPECT_EQ(destination, (Bytes{16, 17, 18, 19, 20, 21, 22, 23}));

  for (unsigned short angle : {0, 360}) EXPECT_EQ(tools.RotateGrayscaleImage(source.data(), 8, 3, angle), -1);
  EXPECT_EQ(tools.RotateGrayscaleImage(source.data(), 0, 3, 90), -1);
  EXPECT_EQ(tools.RotateGrayscaleImage(source.data(), 8, 3, 90), kImageOk);
}

Bitmap GreyBitmap(int width, int height) {
  Bitmap bitmap;
  EXPECT_TRUE(bitmap.Create(width, height, 8));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>((x + 3 * y) % 200);
  }
  return bitmap;
}

TEST(BitmapForms, RotateBmpTurnsAColourCopy) {
  TImageManipulation tools;
  Bitmap source = GreyBitmap(300, 200);
  Bitmap destination = GreyBitmap(2, 2);
  EXPECT_EQ(tools.RotateBMP(&source, &destination, 45), kRotateBmpBadAngle);
  EXPECT_EQ(source.BitsPerPixel(), 8);
  EXPECT_EQ(destination.Width(), 2);
  EXPECT_EQ(tools.RotateBMP(nullptr, &destination, 90), kRotateBmpMissing);

  struct Turn {
    short angle;
    int width;
    int height;
    int x, y;  // where the source pixel (7, 5) lands
  };
  for (const Turn& turn : {Turn{90, 200, 300, 5, 300 - 1 - 7}, Turn{180, 300, 200, 300 - 1 - 7, 200 - 1 - 5},
                           Turn{270, 200, 300, 200 - 1 - 5, 7}}) {
    SCOPED_TRACE(turn.angle);
    source = GreyBitmap(300, 200);
    const std::uint8_t marked = source.ScanLine(5)[7];
    ASSERT_EQ(tools.RotateBMP(&source, &destination, turn.angle), kImageOk);
    EXPECT_EQ(source.BitsPerPixel(), 24);
    EXPECT_EQ(destination.BitsPerPixel(), 24);
    EXPECT_EQ(destination.Width(), turn.width);
    EXPECT_EQ(destination.Height(), turn.height);
    const std::uint8_t* pixel = destination.ScanLine(turn.y) + 3 * turn.x;
    EXPECT_EQ(Bytes(pixel, pixel + 3), Bytes(3, marked));
  }
}

TEST(BitmapForms, BrightnessAndTrimmingWriteTheBitmapBack) {
  TImageManipulation tools;
  Bitmap colour = GreyBitmap(4, 4);
  colour.ConvertTo24Bit();
  EXPECT_EQ(tools.AdjustGreyscaleBitmapBrightness(&colour, 10), kBitmapNot8Bit);
  EXPECT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleBitmap(&colour, 10), kBitmapNot8Bit);
  Bitmap empty;
  EXPECT_EQ(tools.AdjustGreyscaleBitmapBrightness(&empty, 10), kBrightnessBitmapMissing);
  EXPECT_EQ(tools.AdjustGreyscaleBitmapBrightness(nullptr, 10), kBrightnessBitmapMissing);
  EXPECT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleBitmap(&empty, 10), kTrimBitmapMissing);

  Bitmap grey = GreyBitmap(4, 2);  // rows (0 1 2 3) and (3 4 5 6)
  int mean = -1;
  ASSERT_EQ(tools.AdjustGreyscaleBitmapBrightness(&grey, 100, &mean), kImageOk);
  EXPECT_EQ(grey.Pixels(), (Bytes{100, 101, 102, 103, 103, 104, 105, 106}));
  EXPECT_EQ(mean, 103);

  Bitmap square;
  ASSERT_TRUE(square.Create(10, 10, 8));
  std::fill_n(square.ScanLine(0), 100, 255);
  for (int y = 2; y <= 5; ++y) std::fill_n(square.ScanLine(y) + 3, 4, 0);
  EXPECT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleBitmap(&square, 300), kTrimInvalid);
  ASSERT_EQ(tools.RemoveNonQualifyingImageDataFromGreyscaleBitmap(&square, 128), kImageOk);
  EXPECT_EQ(square.Width(), 4);
  EXPECT_EQ(square.Height(), 4);
  EXPECT_EQ(square.Pixels(), Bytes(16, 0));
}

}  // namespace
}  // namespace devices
