#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "segmentation/ImageRotate.h"
#include "segmentation/tests/test_images.h"

namespace vqt_segment {
namespace {

using testing_images::Marked;
using testing_images::Marker;

// Smooth random grey: a few long random waves, so that resampling keeps each pixel within a
// grey level or two and the test sees the geometry, not the interpolation.
TFPImage SmoothRandom(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Wave {
    double kx, ky, phase;
  };
  std::vector<Wave> waves(4);
  for (Wave& w : waves) {
    const double direction = 2 * std::numbers::pi * unit(random), period = 40 + 40 * unit(random);
    w = {std::cos(direction) * 2 * std::numbers::pi / period, std::sin(direction) * 2 * std::numbers::pi / period,
         2 * std::numbers::pi * unit(random)};
  }
  TFPImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      double grey = 127;
      for (const Wave& w : waves) grey += 30 * std::sin(w.kx * x + w.ky * y + w.phase);
      image.getRows()[y][x] = static_cast<std::uint8_t>(std::lround(grey));
    }
  }
  return image;
}

TFPImage WhiteNoise(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> value(0, 255);
  TFPImage image(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) image.getRows()[y][x] = static_cast<std::uint8_t>(value(random));
  return image;
}

TEST(RotateImage, AngleZeroWhitensOnlyTheLastRowAndColumn) {
  TFPImage image = Marked(37, 24);
  rotateImage(image, 0.0);
  for (std::uint32_t y = 0; y < 24; ++y) {
    for (std::uint32_t x = 0; x < 37; ++x) {
      const std::uint8_t expected = (x == 36 || y == 23) ? 255 : Marker(x, y);
      ASSERT_EQ(image.getRows()[y][x], expected) << x << "," << y;
    }
  }
  EXPECT_EQ(image.displayBitmap().scanLines[37 * 24 - 1], 255);
  EXPECT_EQ(image.displayBitmap().scanLines[0], Marker(0, 0));
}

TEST(RotateImage, QuarterTurnMapsPixels) {
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case& c : {Case{40, 40}, Case{41, 30}, Case{30, 45}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const TFPImage source = Marked(c.width, c.height);
    TFPImage image(source);
    rotateImage(image, std::numbers::pi / 2);
    const int cx = int(c.width / 2), cy = int(c.height / 2);
    for (int y = 0; y < int(c.height); ++y) {
      for (int x = 0; x < int(c.width); ++x) {
        const int sx = cx + (y - cy), sy = cy - (x - cx);
        const int got = image.getRows()[y][x];
        // One pixel in from the source's limits the rounding of cos(pi/2) cannot move a sample
        // across them; there the value is the source pixel up to one grey level.
        if (sx >= 1 && sx < int(c.width) - 2 && sy >= 1 && sy < int(c.height) - 2) {
          ASSERT_LE(std::abs(got - source.getRows()[sy][sx]), 1) << x << "," << y;
        } else if (sx < -1 || sx > int(c.width) || sy < -1 || sy > int(c.height)) {
          ASSERT_EQ(got, 255) << x << "," << y;
        }
      }
    }
  }
}

// Pixels whose every turned position stays at least a margin inside the image.
template <typename Check>
void ForInnerDisc(std::uint32_t side, int margin, Check check) {
  const double centre = side / 2.0, radius = side / 2.0 - margin;
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x)
      if (std::hypot(x - centre, y - centre) < radius) check(x, y);
}

TEST(RotateImage, FourQuarterTurnsGiveTheImageBack) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const TFPImage source = WhiteNoise(64, 64, seed);
    TFPImage image(source);
    for (int turn = 0; turn < 4; ++turn) rotateImage(image, std::numbers::pi / 2);
    // Each turn may lose one grey level to the rounding of cos(pi/2).
    ForInnerDisc(64, 3, [&](std::uint32_t x, std::uint32_t y) {
      ASSERT_LE(std::abs(image.getRows()[y][x] - source.getRows()[y][x]), 4) << x << "," << y;
    });
  }
}

TEST(RotateImage, TurnAndInverseGiveTheImageBack) {
  for (unsigned seed : {4u, 5u, 6u}) {
    for (double degrees : {7.0, 30.0, -45.0, 135.0}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << degrees << " degrees");
      const TFPImage source = SmoothRandom(96, 96, seed);
      TFPImage image(source);
      rotateImage(image, degrees * std::numbers::pi / 180);
      rotateImage(image, -degrees * std::numbers::pi / 180);
      ForInnerDisc(96, 4, [&](std::uint32_t x, std::uint32_t y) {
        ASSERT_LE(std::abs(image.getRows()[y][x] - source.getRows()[y][x]), 3) << x << "," << y;
      });
    }
  }
}

TEST(RotateImage, EmptyImageStaysEmpty) {
  TFPImage empty;
  rotateImage(empty, 1.0);
  EXPECT_EQ(empty.getRows(), nullptr);
}

struct RegionCase {
  const char* name;
  double angle;
  std::uint32_t w, h, cx, cy, x0, y0;
};

std::vector<std::uint8_t> CopyRegion(const TFPImage& source, const RegionCase& c) {
  std::vector<std::uint8_t> out(std::size_t(c.w) * c.h, 0);
  std::vector<std::uint8_t*> rows(c.h);
  for (std::uint32_t r = 0; r < c.h; ++r) rows[r] = out.data() + std::size_t(r) * c.w;
  copyRotatedRegion(source, rows.data(), c.angle, c.w, c.h, c.cx, c.cy, c.x0, c.y0);
  return out;
}

TEST(CopyRotatedRegion, AngleZeroCopiesTheRectangle) {
  const TFPImage source = Marked(50, 40);
  const RegionCase cases[] = {
      {"inside", 0.0, 20, 10, 25, 20, 5, 7},
      {"reaching the last row and column", 0.0, 20, 15, 25, 20, 35, 30},
      {"beyond the source", 0.0, 30, 30, 0, 0, 40, 30},
      {"another centre", 0.0, 8, 8, 3, 31, 10, 10},
  };
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> out = CopyRegion(source, c);
    for (std::uint32_t r = 0; r < c.h; ++r) {
      for (std::uint32_t col = 0; col < c.w; ++col) {
        const std::uint32_t x = c.x0 + col, y = c.y0 + r;
        const std::uint8_t expected = (x < 49 && y < 39) ? Marker(x, y) : 255;
        ASSERT_EQ(out[r * c.w + col], expected) << col << "," << r;
      }
    }
  }
}

TEST(CopyRotatedRegion, TurnedSidesAndOutsideRegions) {
  const TFPImage source = Marked(60, 60);
  // A quarter turn: destination (r, c) shows source (x0 + r, y0 - c).
  const RegionCase turned{"quarter turn", std::numbers::pi / 2, 10, 12, 30, 30, 20, 40};
  const std::vector<std::uint8_t> out = CopyRegion(source, turned);
  for (std::uint32_t r = 0; r < turned.h; ++r) {
    for (std::uint32_t c = 0; c < turned.w; ++c) {
      const int expected = Marker(turned.x0 + r, turned.y0 - c);
      ASSERT_LE(std::abs(out[r * turned.w + c] - expected), 1) << c << "," << r;
    }
  }
  // Wholly outside: all white.
  const std::vector<std::uint8_t> white = CopyRegion(source, {"outside", 0.3, 16, 16, 30, 30, 200, 200});
  EXPECT_EQ(white, std::vector<std::uint8_t>(256, 255));
  // Partly outside at angle 0: the inside samples stay.
  const std::vector<std::uint8_t> part = CopyRegion(source, {"partly", 0.0, 20, 4, 30, 30, 50, 2});
  EXPECT_EQ(part[0], Marker(50, 2));
  EXPECT_EQ(part[8], Marker(58, 2));
  EXPECT_EQ(part[9], 255);  // column 59 is the source's last
  EXPECT_EQ(part[19], 255);
}

// Four pixels at a time against one at a time, byte for byte: noise, widths with and without a
// tail of fewer than four, turns that reach past every edge, regions partly off the image, and
// images too small to have an inside point.
TEST(RotateImage, WideAndPlainLoopsGiveTheSameBytes) {
  struct Case {
    std::uint32_t width, height;
    double angle;
  };
  const Case cases[] = {{64, 48, 0.0}, {67, 41, std::numbers::pi / 2}, {53, 77, 0.3}, {40, 40, -2.5}, {1, 9, 0.2},
                        {9, 1, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.angle);
    const TFPImage source = WhiteNoise(c.width, c.height, c.width);
    TFPImage plain(source), wide(source);
    useWideRotation(false);
    rotateImage(plain, c.angle);
    const RegionCase region{"", c.angle, 23, 17, c.width / 2, c.height / 2, c.width / 3, c.height / 4};
    const std::vector<std::uint8_t> plainRegion = CopyRegion(source, region);
    useWideRotation(true);
    rotateImage(wide, c.angle);
    EXPECT_EQ(plain.displayBitmap().scanLines, wide.displayBitmap().scanLines);
    EXPECT_EQ(plainRegion, CopyRegion(source, region));
  }
}

}  // namespace
}  // namespace vqt_segment
