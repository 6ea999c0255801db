// The frame filters: flat field, contrast, resampling, crop and brightness, with their numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "scanner_sdk/ContrastCurves.h"
#include "scanner_sdk/FlatField.h"
#include "scanner_sdk/FrameFilters.h"

namespace wx_sdk {
namespace {

using imaging::GreyImage;

GreyImage imageOf(int width, int height, std::vector<uint8_t> pixels) {
  GreyImage image(width, height);
  image.pixels = std::move(pixels);
  return image;
}

TEST(ContrastWindows, LevelsOfTheThreeGenerations) {
  struct {
    int level, generation, mode;
    int low, high;
  } const cases[] = {
      {115, 0, 0, 51, 105},  // 49 + (53 - 49) x 5 / 10
      {300, 0, 0, 93, 290}, {250, 0, 1, 93, 240}, {100, 0, 2, 49, 90},
      {120, 0, 7, 53, 110}, {249, 1, 0, 50, 232},  // 49 + 2 x 9 / 10
      {110, 2, 0, 39, 90},  {255, 2, 0, 58, 235},
  };
  for (const auto& test : cases) {
    auto window = contrastWindowForLevel(test.level, test.generation, test.mode);
    ASSERT_TRUE(window) << test.level;
    EXPECT_EQ(window->low, test.low) << test.level << " " << test.generation;
    EXPECT_EQ(window->high, test.high) << test.level << " " << test.generation;
  }
  EXPECT_FALSE(contrastWindowForLevel(150, 0, 3));
  EXPECT_FALSE(contrastWindowForLevel(150, 3, 0));
  GreyImage image(2, 1, 100);
  EXPECT_FALSE(stretchByLevel(4, 0, 150, image));
  EXPECT_FALSE(contrastCurveByLevel(6, 0, 150, image, 10));
  EXPECT_EQ(image.pixels, std::vector<uint8_t>(2, 100));
}

TEST(ContrastCurves, OffsetAndStretch) {
  struct {
    const char* name;
    int offset;
    bool stretch;
    int low, high;
    std::vector<uint8_t> in, out;
  } const cases[] = {
      {"offset clamps at white", 20, false, 0, 0, {250, 10, 235}, {255, 30, 255}},
      {"negative offset clamps at black", -20, false, 0, 0, {10, 100}, {0, 80}},
      {"window", 0, true, 50, 150, {49, 50, 100, 150, 151}, {0, 0, 128, 255, 255}},  // 50 x 2.55 = 127.5 rounds up
      {"window from the image", 0, true, 256, 0, {60, 80, 160}, {0, 51, 255}},
      {"offset then the image's window", 10, true, 300, 300, {0, 90}, {0, 255}},
      {"one-level window", 0, true, 100, 100, {99, 100, 101}, {0, 0, 255}},
  };
  for (const auto& test : cases) {
    GreyImage image = imageOf(static_cast<int>(test.in.size()), 1, test.in);
    offsetAndStretch(image, test.offset, test.stretch, test.low, test.high);
    EXPECT_EQ(image.pixels, test.out) << test.name;
  }
}

TEST(ContrastCurves, PowerCurve) {
  std::vector<uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  GreyImage image = imageOf(16, 16, all);
  contrastCurve(0, 255, 0, image);
  EXPECT_EQ(image.pixels, all) << "level 0 over the whole range is the identity";
  struct {
    int low, high, level;
    uint8_t in, out;
  } const cases[] = {
      {0, 255, 40, 128, 8},     // 255 x (128 / 255)^5 = 8.1
      {0, 255, 99, 128, 8},     // levels above 40 count as 40
      {0, 255, 25, 64, 16},     // exponent 2: 255 x 0.063 = 16.06
      {0, 255, -5, 77, 77},     // below 0 counts as 0
      {100, 200, 0, 99, 0},     // below the window
      {100, 200, 0, 201, 255},  // above it
      {100, 200, 0, 150, 128},  // 127.5 + 0.5
      {100, 100, 10, 100, 0},   // a one-level window does not divide by zero
  };
  for (const auto& test : cases) {
    GreyImage pixel = imageOf(1, 1, {test.in});
    contrastCurve(test.low, test.high, test.level, pixel);
    EXPECT_EQ(pixel.pixels[0], test.out) << test.low << ".." << test.high << " level " << test.level;
  }
  GreyImage level = imageOf(1, 1, {150});
  ASSERT_TRUE(contrastCurveByLevel(0, 0, 160, level, 0));  // window 65 .. 150
  EXPECT_EQ(level.pixels[0], 255);
  GreyImage stretched = imageOf(2, 1, {65, 150});
  ASSERT_TRUE(stretchByLevel(0, 0, 160, stretched));
  EXPECT_EQ(stretched.pixels, (std::vector<uint8_t>{0, 255}));
}

TEST(ContrastCurves, PreviewWindowFollowsEachDeviceOnItsOwn) {
  PreviewContrast first, second;
  GreyImage frame = imageOf(4, 1, {20, 100, 180, 220});  // target window 70 .. 195
  first.smoothedPreviewContrast(frame, 0);
  EXPECT_EQ(first.window().low, 7);    // 0 + 0.1 x 70
  EXPECT_EQ(first.window().high, 19);  // 0 + 0.1 x 195, truncated
  // The curve ran with the window 7 .. 19, below the darkest pixel: all white.
  EXPECT_EQ(frame.pixels, std::vector<uint8_t>(4, 255));
  for (int i = 0; i < 60; ++i) {
    GreyImage again = imageOf(4, 1, {20, 100, 180, 220});
    first.smoothedPreviewContrast(again, 0);
  }
  EXPECT_NEAR(first.window().low, 70, 1);
  EXPECT_NEAR(first.window().high, 195, 1);
  EXPECT_EQ(second.window().low, 0) << "another device's window stays where it was";
  EXPECT_EQ(second.window().high, 0);
}

TEST(ContrastCurves, HighlightCompression) {
  // Pixels on the sampling grid (every fourth row and column) decide; the others do not.
  auto frame = [](uint8_t onGrid, uint8_t offGrid) {
    GreyImage image(8, 8, offGrid);
    for (int r = 0; r < 8; r += 4) {
      for (int c = 0; c < 8; c += 4) image.At(c, r) = onGrid;
    }
    image.At(1, 1) = 254;
    image.At(2, 1) = 64 + 100;
    image.At(3, 1) = 63;
    return image;
  };
  struct {
    const char* name;
    int mode;
    uint8_t onGrid, offGrid;
    bool applied;
  } const cases[] = {
      {"nothing below 250", 0, 250, 10, true},  {"bright grid", 0, 120, 10, true},
      {"mean exactly 119", 0, 119, 200, false}, {"dark grid", 2, 40, 255, false},
      {"mode 1 never", 1, 255, 255, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    GreyImage image = frame(test.onGrid, test.offGrid);
    GreyImage before = image;
    contrastEnhance(test.mode, image);
    if (!test.applied) {
      EXPECT_EQ(image.pixels, before.pixels);
      continue;
    }
    EXPECT_EQ(image.At(1, 1), 253);
    EXPECT_EQ(image.At(2, 1), 116);  // 64 + 100 x 100 / 191 = 116.4
    EXPECT_EQ(image.At(3, 1), 63);
    EXPECT_EQ(image.At(0, 0), before.At(0, 0) == 250 ? 245 : 80);  // 64 + 186^2 / 191, 64 + 56^2 / 191
  }
}

TEST(FlatField, MeanFilterWindowsAndReference) {
  // 4 x 3 frame; each output checked against its window by hand.
  GreyImage frame = imageOf(4, 3,
                            {10, 20, 30, 40,  //
                             50, 60, 70, 80,  //
                             90, 100, 110, 121});
  IntImage mean = meanFilter3x3ToInt(frame);
  const std::vector<int32_t> expected = {
      35, 40, 50, 55,  // corners (sum >> 2), top edge (sum / 6)
      55, 60, 70, 75,  // left edge 330 / 6, inside 540 / 9, 631 / 9, right edge 451 / 6
      75, 80, 90, 95,  // bottom corners 300 >> 2 and 381 >> 2
  };
  EXPECT_EQ(mean.values, expected);
  GreyImage one = imageOf(1, 2, {8, 3});
  EXPECT_EQ(meanFilter3x3ToInt(one).values, (std::vector<int32_t>{5, 5}));

  GreyImage dark(5, 4, 0);
  dark.At(4, 3) = 200;  // mean 10; the 3 x 3 mean is 0 far from that pixel
  FlatFieldReference reference = buildReference(dark);
  EXPECT_EQ(reference.mean, 10);
  EXPECT_EQ(reference.reference.values[0], 10) << "a zero becomes the frame's mean";
  EXPECT_EQ(reference.reference.values[19], 50);
  EXPECT_EQ(std::count(reference.reference.values.begin(), reference.reference.values.end(), 0), 0);
}

TEST(FlatField, CorrectionKindsCheckTheirReference) {
  IntImage reference{8, 6, std::vector<int32_t>(48, 200)};
  struct {
    const char* name;
    int kind, type, width, height, x0, y0, level;
    bool accepted;
    uint8_t result;  // of a pixel of 128
  } const cases[] = {
      {"same size", 1, 0, 8, 6, 0, 0, 220, true, 140},
      {"same size, larger frame", 1, 0, 9, 6, 0, 0, 220, false, 128},
      {"window", 2, 0, 4, 3, 4, 3, 220, true, 140},
      {"window past the edge", 7, 0, 4, 3, 5, 3, 220, false, 128},
      {"window at a negative origin", 2, 0, 4, 3, -1, 0, 220, false, 128},
      {"binned", 3, 0, 4, 3, 0, 1, 220, true, 140},
      {"binned past the edge", 3, 0, 4, 3, 2, 1, 220, false, 128},
      {"level 0 scales by 255", 7, 0, 2, 2, 0, 0, 0, true, 163},
      {"four-finger half size", 0, 32, 4, 3, 0, 0, 220, true, 140},
      {"half size in pairs", 0, 0, 4, 3, 0, 0, 220, true, 140},
      {"unknown kind", 5, 0, 4, 3, 0, 0, 220, true, 128},
  };
  for (const auto& test : cases) {
    GreyImage frame(test.width, test.height, 128);
    EXPECT_EQ(flatFieldCorrect(test.kind, test.type, frame, reference, test.x0, test.y0, test.level), test.accepted)
        << test.name;
    EXPECT_EQ(frame.pixels[0], test.result) << test.name;
  }
  GreyImage frame(2, 2, 128);
  IntImage broken{8, 6, std::vector<int32_t>(10, 200)};
  EXPECT_FALSE(flatFieldCorrect(1, 0, frame, broken, 0, 0, 220));
}

TEST(FlatField, MeanOfIntRect) {
  IntImage image{4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  struct {
    int x, y, width, height;
    std::optional<int32_t> mean;
  } const cases[] = {
      {0, 0, 4, 3, 6},
      {1, 1, 2, 2, 8},
      {3, 2, 1, 1, 12},
      {0, 0, 0, 1, std::nullopt},
      {3, 0, 2, 1, std::nullopt},
      {-1, 0, 1, 1, std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(meanOfIntRect(image, test.x, test.y, test.width, test.height), test.mean) << test.x << "," << test.y;
  }
}

TEST(FrameFilters, CubicRowResampling) {
  GreyImage flat(50, 3, 100);
  GreyImage wide = resizeImage(flat, 123, 50.0f / 123);
  ASSERT_EQ(wide.width, 123);
  ASSERT_EQ(wide.height, 3);
  EXPECT_EQ(wide.pixels, std::vector<uint8_t>(123 * 3, 100));
  GreyImage ramp = imageOf(5, 2, {0, 50, 100, 150, 200, 9, 8, 7, 6, 5});
  EXPECT_EQ(resizeImage(ramp, 5, 1.0f).pixels, ramp.pixels) << "scale 1 copies";
  EXPECT_EQ(resizeImage(ramp, 3, 2.0f).pixels, (std::vector<uint8_t>{0, 100, 200, 9, 7, 5}));
  EXPECT_EQ(resizeImage(ramp, 4, 100.0f).pixels.size(), 8u) << "positions past the row stay inside it";
  EXPECT_TRUE(resizeImage(GreyImage(), 4, 1.0f).Empty());
  EXPECT_TRUE(resizeImage(ramp, 0, 1.0f).Empty());
}

TEST(FrameFilters, ScaleAndCrop) {
  GreyImage grey(37, 23, 90);
  GreyImage out(15, 11, 0);
  ASSERT_TRUE(scaleImage(grey, out, ScaleInterpolation::linear));
  EXPECT_EQ(out.pixels, std::vector<uint8_t>(15 * 11, 90));
  GreyImage steps = imageOf(4, 2, {0, 0, 200, 200, 0, 0, 200, 200});
  GreyImage half(2, 1, 0);
  ASSERT_TRUE(scaleImage(steps, half, ScaleInterpolation::nearest));
  EXPECT_EQ(half.pixels, (std::vector<uint8_t>{0, 200}));
  GreyImage none(0, 0);
  EXPECT_FALSE(scaleImage(steps, none, ScaleInterpolation::linear));
  // Ridges two pixels apart shrunk by 3.3: sampled they beat into bands of black and white,
  // averaged they give the grey an eye sees from afar.
  GreyImage ridges(300, 40, 0);
  for (int y = 0; y < ridges.height; ++y)
    for (int x = 1; x < ridges.width; x += 2) ridges.At(x, y) = 255;
  GreyImage shown(91, 12, 0);
  ASSERT_TRUE(scaleImage(ridges, shown, ScaleInterpolation::area));
  const auto [darkest, lightest] = std::minmax_element(shown.pixels.begin(), shown.pixels.end());
  EXPECT_GE(*darkest, 100);
  EXPECT_LE(*lightest, 155);
  ASSERT_TRUE(scaleImage(ridges, shown, ScaleInterpolation::linear));
  const auto [sampledDark, sampledLight] = std::minmax_element(shown.pixels.begin(), shown.pixels.end());
  EXPECT_GT(*sampledLight - *sampledDark, 150);

  GreyImage source(6, 4, 0);
  for (std::size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = static_cast<uint8_t>(i);
  struct {
    int x, y, width, height;
    int32_t result;
  } const cases[] = {
      {2, 1, 3, 2, kCropDone},     {0, 0, 6, 4, kCropDone},      {6, 0, 1, 1, kCropRejected},
      {0, 4, 1, 1, kCropRejected}, {0, 0, 0, 1, kCropRejected},  {4, 0, 3, 1, kCropRejected},
      {0, 2, 1, 3, kCropRejected}, {-1, 0, 1, 1, kCropRejected},
  };
  for (const auto& test : cases) {
    GreyImage crop;
    EXPECT_EQ(cropImage(source, test.x, test.y, test.width, test.height, crop), test.result) << test.x << "," << test.y;
  }
  GreyImage crop;
  ASSERT_EQ(cropImage(source, 2, 1, 3, 2, crop), kCropDone);
  EXPECT_EQ(crop.pixels, (std::vector<uint8_t>{8, 9, 10, 14, 15, 16}));
}

TEST(FrameFilters, BrightnessSampling) {
  GreyImage white(1600, 1500, 255), tiny(7, 7, 0);
  GreyImage stripes(16, 16, 0);  // bright only off the even grid
  for (int r = 0; r < 16; ++r) {
    for (int c = 1; c < 16; c += 2) stripes.At(c, r) = 255;
  }
  struct {
    const char* name;
    int stepCode, type;
    const GreyImage& image;
    int mean;
    bool tooBright;
  } const cases[] = {
      {"white frame", 0, 0, white, 255, true},
      {"white frame, step 8", 1, 48, white, 255, true},
      {"type 16 at step 2 sees only even columns", 0, 16, stripes, 0, false},
      {"type 17 at step 4", 3, 17, stripes, 0, false},
      {"image smaller than the step: nothing measured", 1, 0, tiny, 255, true},
  };
  for (const auto& test : cases) {
    BrightnessSample sample = sampleBrightness(test.stepCode, test.type, test.image);
    EXPECT_EQ(sample.mean, test.mean) << test.name;
    EXPECT_EQ(sample.limit, 250) << test.name;
    EXPECT_EQ(sample.tooBright, test.tooBright) << test.name;
  }
  GreyImage grey(40, 40, 249);
  EXPECT_FALSE(sampleBrightness(0, 0, grey).tooBright);
}

}  // namespace
}  // namespace wx_sdk
