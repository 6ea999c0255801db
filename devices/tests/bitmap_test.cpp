// The bitmap and its files: golden bytes, every pixel size with padded rows, files that must be
// refused, and the switch to 24 bits.
#include "devices/Bitmap.h"

#include "devices/tests/GoldenBitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace devices {
namespace {

using golden::GoldenTwoByTwo;

Bitmap TwoByTwo() {
  Bitmap bitmap;
  EXPECT_TRUE(bitmap.Create(2, 2, 8));
  bitmap.ScanLine(0)[0] = 0;
  bitmap.ScanLine(0)[1] = 64;
  bitmap.ScanLine(1)[0] = 128;
  bitmap.ScanLine(1)[1] = 255;
  return bitmap;
}

TEST(BitmapFile, TwoByTwoGreyWritesTheGoldenBytes) {
  const std::vector<std::uint8_t> golden = GoldenTwoByTwo();
  ASSERT_EQ(golden.size(), 1086u);
  EXPECT_EQ(golden[54 + 4 * 128], 128);  // palette entry 128 is grey 128
  const Bitmap bitmap = TwoByTwo();
  EXPECT_EQ(bitmap.FileSize(), golden.size());
  EXPECT_EQ(bitmap.SaveToBytes(), golden);

  Bitmap read;
  ASSERT_TRUE(read.LoadFromBytes(golden));
  EXPECT_EQ(read.Width(), 2);
  EXPECT_EQ(read.Height(), 2);
  EXPECT_EQ(read.BitsPerPixel(), 8);
  EXPECT_EQ(read.Pixels(), (std::vector<std::uint8_t>{0, 64, 128, 255}));
  EXPECT_EQ(read.Colours()[128], (PaletteEntry{128, 128, 128, 0}));
  EXPECT_EQ(read.XPelsPerMeter(), kPixelsPerMetre500Ppi);
}

TEST(BitmapFile, EveryPixelSizeAndPaddingReadsBackUnchanged) {
  std::mt19937 random(7);
  for (int bits : {8, 16, 24, 32}) {
    for (int width : {1, 2, 3, 5, 7, 416}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, width " << width);
      Bitmap bitmap;
      ASSERT_TRUE(bitmap.Create(width, 3, bits));
      for (int y = 0; y < 3; ++y) {
        for (std::size_t i = 0; i < bitmap.RowBytes(); ++i) bitmap.ScanLine(y)[i] = static_cast<std::uint8_t>(random());
      }
      const std::vector<std::uint8_t> file = bitmap.SaveToBytes();
      EXPECT_EQ(file.size(), bitmap.FileSize());
      EXPECT_EQ((file.size() - (bits == 8 ? 1078 : 54)) % 4, 0u);
      Bitmap read;
      ASSERT_TRUE(read.LoadFromBytes(file));
      EXPECT_EQ(read.BitsPerPixel(), bits);
      EXPECT_EQ(read.Width(), width);
      EXPECT_EQ(read.Pixels(), bitmap.Pixels());
    }
  }
}

TEST(BitmapFile, TopDownFilesAndShortPalettesAreRead) {
  std::vector<std::uint8_t> file = GoldenTwoByTwo();
  const std::int32_t topDown = -2;
  std::memcpy(&file[22], &topDown, 4);
  Bitmap read;
  ASSERT_TRUE(read.LoadFromBytes(file));
  EXPECT_EQ(read.Pixels(), (std::vector<std::uint8_t>{128, 255, 0, 64}));

  // Two colours only, the pixels right behind them.
  std::vector<std::uint8_t> small(file.begin(), file.begin() + 54);
  small.insert(small.end(), {0, 0, 0, 0, 0, 0, 255, 0, 1, 0, 0, 0, 0, 1, 0, 0});
  const std::uint32_t two = 2;
  const std::uint32_t offset = 62;
  std::memcpy(&small[46], &two, 4);
  std::memcpy(&small[10], &offset, 4);
  ASSERT_TRUE(read.LoadFromBytes(small));
  EXPECT_EQ(read.Colours()[1], (PaletteEntry{0, 0, 255, 0}));
  EXPECT_EQ(read.Pixels(), (std::vector<std::uint8_t>{1, 0, 0, 1}));
}

TEST(BitmapFile, MalformedFilesAreRefusedAndLeaveTheBitmapAsItWas) {
  struct Case {
    const char* name;
    std::size_t offset;  // where the field is patched; SIZE_MAX: cut the file to `value` bytes
    std::uint32_t value;
  };
  const Case cases[] = {
      {"not BM", 0, 'X'},
      {"truncated header", SIZE_MAX, 40},
      {"truncated pixels", SIZE_MAX, 1085},
      {"header size beyond the file", 14, 5000},
      {"two planes", 26, 0x00080002},
      {"4 bits", 28, 4},
      {"run-length compression", 30, 1},
      {"width too large", 18, 1u << 20},
      {"negative width", 18, 0xFFFFFFFF},
      {"smallest height", 22, 0x80000000},
      {"pixels inside the headers", 10, 20},
      {"pixels beyond the end", 10, 0x7FFFFFFF},
      {"palette of 257 colours", 46, 257},
      {"huge height", 22, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = GoldenTwoByTwo();
    if (c.offset == SIZE_MAX) {
      file.resize(c.value);
    } else if (c.offset == 0) {
      file[0] = static_cast<std::uint8_t>(c.value);
    } else if (c.offset == 28) {
      const auto bits = static_cast<std::uint16_t>(c.value);
      std::memcpy(&file[28], &bits, 2);
    } else {
      std::memcpy(&file[c.offset], &c.value, 4);
    }
    Bitmap bitmap = TwoByTwo();
    bitmap.ScanLine(0)[0] = 9;
    EXPECT_FALSE(bitmap.LoadFromBytes(file));
    EXPECT_EQ(bitmap.Pixels(), (std::vector<std::uint8_t>{9, 64, 128, 255}));
  }
}

TEST(BitmapFile, CreateRefusesOtherPixelSizesAndHugeSides) {
  Bitmap bitmap;
  EXPECT_FALSE(bitmap.Create(2, 2, 12));
  EXPECT_FALSE(bitmap.Create(-1, 2, 8));
  EXPECT_FALSE(bitmap.Create(kMaxBitmapSide + 1, 1, 8));
  EXPECT_FALSE(bitmap.Create(kMaxBitmapSide, kMaxBitmapSide, 32));
  EXPECT_TRUE(bitmap.Create(0, 0, 8));
  EXPECT_TRUE(bitmap.Empty());
}

// A side of 0 leaves no pixels at all: the rows are neither written nor read from a null block.
TEST(BitmapFile, BitmapsWithoutPixelsWriteAndReadBack) {
  for (const auto& [width, height] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{0, 0}}) {
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    Bitmap bitmap;
    ASSERT_TRUE(bitmap.Create(width, height, 8));
    const std::vector<std::uint8_t> file = bitmap.SaveToBytes();
    EXPECT_EQ(file.size(), bitmap.FileSize());
    Bitmap read;
    ASSERT_TRUE(read.LoadFromBytes(file));
    EXPECT_EQ(read.Width(), width);
    EXPECT_EQ(read.Height(), height);
    EXPECT_TRUE(read.Pixels().empty());
  }
}

TEST(BitmapFile, ConvertTo24BitGoesThroughPaletteAndChannels) {
  Bitmap grey = TwoByTwo();
  grey.Colours()[64] = PaletteEntry{1, 2, 3, 0};
  grey.ConvertTo24Bit();
  EXPECT_EQ(grey.BitsPerPixel(), 24);
  EXPECT_EQ(grey.Pixels(), (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 3, 128, 128, 128, 255, 255, 255}));

  Bitmap high;
  ASSERT_TRUE(high.Create(1, 1, 16));
  high.ScanLine(0)[0] = 0x1F;  // blue full, red and green none
  high.ScanLine(0)[1] = 0x7C;  // red full
  high.ConvertTo24Bit();
  EXPECT_EQ(high.Pixels(), (std::vector<std::uint8_t>{255, 0, 255}));

  Bitmap colour;
  ASSERT_TRUE(colour.Create(1, 1, 32));
  std::memcpy(colour.ScanLine(0), "\x01\x02\x03\x04", 4);
  colour.ConvertTo24Bit();
  EXPECT_EQ(colour.Pixels(), (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace devices
