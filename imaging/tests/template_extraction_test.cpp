#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/ImageFilters.h"
#include "imaging/RidgeOrientation.h"
#include "imaging/RidgeSkeleton.h"
#include "imaging/TemplateExtraction.h"
#include "imaging/TemplateFormat.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/MinutiaeAccuracy.h"
#include "testing/NonFingerImages.h"

namespace {

using imaging::RowImage;
using simulators::FingerSpec;
using testing_support::MinutiaeAccuracy;

// A binary image from rows of text: '#' ridge (0), anything else background (255).
std::unique_ptr<RowImage> Bitmap(const std::vector<std::string>& rows) {
  auto image = imaging::allocRowImage(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x) (*image)[static_cast<int>(y)][x] = rows[y][x] == '#' ? 0 : 255;
  return image;
}

int RidgePixels(const RowImage& image, int width, int height) {
  int n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) n += image[y][x] == 0;
  return n;
}

// Extracts the generated finger of `spec` with `context`: the extraction's result, and in `found`
// its minutiae against the finger's truth.
int ExtractAndMeasure(const FingerSpec& spec, imaging::TemplateContext& context, MinutiaeAccuracy& found) {
  const simulators::SyntheticPrint print = simulators::SyntheticFingerWithTruth(spec);
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  int size = 0;
  const int result = imaging::extractTemplate(&context, print.image, buffer.data(), buffer.size(), &size);
  found = testing_support::MeasureMinutiae(context, print.truth);
  return result;
}

}  // namespace

TEST(DirectionRule, PointsFromTheRidgeOutThroughTheMinutia) {
  struct Case {
    int qx, qy, degrees;
  };
  // Degrees counter-clockwise on the screen; rows grow downwards.
  for (const Case& c : {Case{10, 0, 180}, Case{-10, 0, 0}, Case{0, 10, 90}, Case{0, -10, 270}, Case{10, 10, 135},
                        Case{-10, -10, 315}, Case{400, 0, 180}, Case{0, 0, 270}}) {
    EXPECT_EQ(imaging::directionRule(0, 0, c.qx, c.qy), c.degrees) << c.qx << "," << c.qy;
  }
}

// Every pixel's code and strength are the choice over the sums of its 25 x 25 window of
// variations, cut at the border, whatever the image: ridges, a flat patch, noise.
TEST(RidgeOrientation, PixelOrientationIsTheChoiceOverEachWindow) {
  constexpr int kWidth = 47, kHeight = 39, kRadius = 12;
  auto image = imaging::allocRowImage(kWidth, kHeight);
  std::uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int ridge = static_cast<int>(120 + 100 * std::sin(0.7 * x + 0.3 * y));
      (*image)[y][x] = static_cast<std::uint8_t>(x > 20 && y < 28 ? 90 : y > 30 ? (noise >> 16) & 255 : ridge);
    }
  imaging::ExtractionSettings settings;
  imaging::setDefaultExtractionSettings(settings);
  auto codes = imaging::allocRowImage(kWidth, kHeight);
  auto strengths = imaging::allocRowImage(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) (*codes)[y][x] = (x + y) % 3 == 0 ? imaging::kBackgroundBit : 0;
  imaging::VariationPlanes planes;
  imaging::pixelOrientation(*image, kWidth, kHeight, settings, *codes, *strengths, planes);

  auto variation = [&](int x, int y, int k) {
    if (x < 1 || y < 1 || x + 1 >= kWidth || y + 1 >= kHeight) return 0;
    static constexpr int kSteps[4][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
    const int p = (*image)[y][x], dx = kSteps[k][0], dy = kSteps[k][1];
    return std::abs(p - (*image)[y - dy][x - dx]) + std::abs(p - (*image)[y + dy][x + dx]);
  };
  const long weak = static_cast<long>(settings.pixelContrastFactor) * (2 * kRadius + 1) * (2 * kRadius + 1) * 2;
  int unmeasurable = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      long sums[4] = {};
      for (int yy = std::max(0, y - kRadius); yy <= std::min(kHeight - 1, y + kRadius); ++yy)
        for (int xx = std::max(0, x - kRadius); xx <= std::min(kWidth - 1, x + kRadius); ++xx)
          for (int k = 0; k < 4; ++k) sums[k] += variation(xx, yy, k);
      const imaging::Orientation o =
          imaging::chooseOrientation(sums[0], sums[1] * 71 / 100, sums[2], sums[3] * 71 / 100, weak);
      const int mark = (x + y) % 3 == 0 ? imaging::kBackgroundBit : 0;
      ASSERT_EQ((*codes)[y][x], mark | o.code) << x << "," << y;
      ASSERT_EQ((*strengths)[y][x], o.strength) << x << "," << y;
      unmeasurable += o.code == imaging::kNotMeasurable;
    }
  EXPECT_GT(unmeasurable, 0);  // the flat patch's own windows

  // The same with the strengths written over the image itself, as the extraction does.
  auto shared_codes = imaging::allocRowImage(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) (*shared_codes)[y][x] = (x + y) % 3 == 0 ? imaging::kBackgroundBit : 0;
  imaging::pixelOrientation(*image, kWidth, kHeight, settings, *shared_codes, *image, planes);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ((*shared_codes)[y][x], (*codes)[y][x]) << x << "," << y;
      ASSERT_EQ((*image)[y][x], (*strengths)[y][x]) << x << "," << y;
    }
}

// The smoothing's AVX2 form and its plain one give the same pixels, with every orientation code,
// pixels of none, the border and a mask of the pixels to smooth.
TEST(RidgeOrientation, WideAndPlainSmoothingAgree) {
  constexpr int kWidth = 61, kHeight = 43;
  auto image = imaging::allocRowImage(kWidth, kHeight);
  auto codes = imaging::allocRowImage(kWidth, kHeight);
  std::vector<std::uint8_t> only(static_cast<std::size_t>(kWidth) * kHeight);
  std::uint32_t noise = 777;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      (*image)[y][x] = static_cast<std::uint8_t>(128 + 90 * std::sin(0.8 * x - 0.5 * y) + ((noise >> 16) & 31));
      const int code = (x * 7 + y * 3) % 122;
      (*codes)[y][x] = static_cast<std::uint8_t>((code >= 120 ? imaging::kNotMeasurable : code) |
                                                 ((x + y) % 5 == 0 ? imaging::kBackgroundBit : 0));
      only[static_cast<std::size_t>(y) * kWidth + x] = (noise >> 8) % 3 != 0;
    }
  const std::vector<std::uint8_t>* masked = &only;
  for (const std::vector<std::uint8_t>* mask : {static_cast<const std::vector<std::uint8_t>*>(nullptr), masked}) {
    SCOPED_TRACE(mask ? "masked" : "every pixel");
    std::vector<std::vector<std::uint8_t>> results;
    for (bool wide : {true, false}) {
      auto smoothed = imaging::allocRowImage(kWidth, kHeight);
      imaging::copyRowImage(kWidth, kHeight, *image, *smoothed);
      imaging::useWideSmoothing(wide);
      imaging::orientedSmoothing(*smoothed, kWidth, kHeight, *codes, mask);
      results.emplace_back(smoothed->block.get(), smoothed->block.get() + kWidth * kHeight);
    }
    imaging::useWideSmoothing(true);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[0], std::vector<std::uint8_t>(image->block.get(), image->block.get() + kWidth * kHeight));
  }
}

TEST(RidgeSkeleton, CrossingNumbersAndThinning) {
  // An ending, a line pixel and a fork.
  auto ending = Bitmap({"...", ".##", "..."});
  EXPECT_EQ(imaging::crossingNumber(*ending, 1, 1), 1);
  auto line = Bitmap({"...", "###", "..."});
  EXPECT_EQ(imaging::crossingNumber(*line, 1, 1), 2);
  auto fork = Bitmap({"#.#", ".#.", ".#."});
  EXPECT_EQ(imaging::crossingNumber(*fork, 1, 1), 3);

  // A bar four pixels thick thins to a line one pixel thick, along most of the bar, with an
  // ending at each end (the table takes more off one end than the other).
  auto bar = Bitmap(
      {"..............", ".############.", ".############.", ".############.", ".############.", ".............."});
  imaging::thinRidges(*bar, 14, 6, 12);
  int ends = 0, columns = 0;
  for (int x = 0; x < 14; ++x) {
    int in_column = 0;
    for (int y = 0; y < 6; ++y) in_column += (*bar)[y][x] == 0;
    EXPECT_LE(in_column, 1) << "column " << x;
    columns += in_column;
  }
  EXPECT_GE(columns, 7);
  for (int y = 1; y < 5; ++y)
    for (int x = 1; x < 13; ++x) ends += (*bar)[y][x] == 0 && imaging::crossingNumber(*bar, x, y) == 1;
  EXPECT_EQ(ends, 2);

  // A thick Y keeps its fork: three branches meeting.
  auto y_shape = Bitmap({"...............", ".##.........##.", "..##.......##..", "...##.....##...", "....##...##....",
                         ".....##.##.....", "......###......", "......###......", "......###......", "......###......",
                         "......###......", "..............."});
  const int before = RidgePixels(*y_shape, 15, 12);
  imaging::thinRidges(*y_shape, 15, 12, 12);
  EXPECT_LT(RidgePixels(*y_shape, 15, 12), before);
  int forks = 0, tips = 0;
  for (int y = 1; y < 11; ++y)
    for (int x = 1; x < 14; ++x) {
      if ((*y_shape)[y][x] != 0) continue;
      const int c = imaging::crossingNumber(*y_shape, x, y);
      forks += c == 3;
      tips += c == 1;
    }
  EXPECT_GE(forks, 1);
  EXPECT_EQ(tips, 3);

  // A single pixel and an already thin line stay as they are.
  auto thin = Bitmap({".....", ".###.", ".....", "..#..", "....."});
  imaging::thinRidges(*thin, 5, 5, 12);
  EXPECT_EQ(RidgePixels(*thin, 5, 5), 4);
}

TEST(RidgeSkeleton, TracingStopsAtForksAndRestores) {
  auto image = Bitmap({"............", ".#######....", "........#...", ".........###", "............"});
  std::vector<std::pair<int, int>> erased;
  const imaging::RidgeTrace t = imaging::traceRidge(*image, 12, 5, 1, 1, 20, erased);
  EXPECT_EQ(t.steps, 10);
  EXPECT_EQ(t.lastX, 11);
  EXPECT_EQ(t.lastY, 3) << "stops at the image border";
  EXPECT_EQ((*image)[1][3], 255) << "walked pixels are erased";
  imaging::restorePixels(*image, erased);
  EXPECT_EQ((*image)[1][3], 0);
  const imaging::RidgeTrace short_trace = imaging::traceRidge(*image, 12, 5, 1, 1, 4, erased);
  EXPECT_EQ(short_trace.steps, 4);
  EXPECT_EQ(short_trace.lastX, 5);
}

TEST(TemplateExtraction, RefusedInputs) {
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  int size = -1;
  const std::vector<std::uint8_t> white(10 * 10, 255);
  EXPECT_EQ(imaging::extractTemplate(nullptr, white.data(), 10, 10, buffer.data(), buffer.size(), &size),
            imaging::kExtractionNoContext);
  EXPECT_EQ(imaging::extractTemplate(context.get(), nullptr, 10, 10, buffer.data(), buffer.size(), &size),
            imaging::kExtractionRefused);
  // A blank image has no minutiae.
  const imaging::GreyImage blank(500, 500, 255);
  EXPECT_EQ(imaging::extractTemplate(context.get(), blank, buffer.data(), buffer.size(), &size),
            imaging::kExtractionRefused);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(context->features[0]->count, 0);
}

// Images without a finger are refused, also where they show minutiae and a clear flow (the
// printed card's glyphs and lines).
TEST(TemplateExtraction, RefusesImagesWithoutAFinger) {
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  for (const testing_support::NonFinger& n : testing_support::NonFingerImages()) {
    int size = -1;
    EXPECT_EQ(imaging::extractTemplate(context.get(), n.image, buffer.data(), buffer.size(), &size),
              imaging::kExtractionRefused)
        << n.name << ": " << context->features[0]->count << " minutiae";
    EXPECT_EQ(size, 0) << n.name;
  }
}

// An image wider or taller than the largest side is refused, even with a whole finger in it, and
// leaves none of the features extracted before it in the context.
TEST(TemplateExtraction, RefusesImagesLargerThanTheLargestSide) {
  const imaging::GreyImage finger = simulators::SyntheticFinger(FingerSpec{});
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  const int side = imaging::kLargestExtractedSide;
  for (const auto& [width, height] : {std::pair{side + 1, finger.height}, {finger.width, side + 1}, {784, 1133}}) {
    imaging::GreyImage large(width, height);
    for (int y = 0; y < finger.height; ++y)
      std::copy_n(finger.Row(y), finger.width,
                  large.Row(y + (height - finger.height) / 2) + (width - finger.width) / 2);
    int size = -1;
    ASSERT_EQ(imaging::extractTemplate(context.get(), finger, buffer.data(), buffer.size(), &size),
              imaging::kExtractionDone);
    ASSERT_GT(context->features[0]->count, 0);
    EXPECT_EQ(imaging::extractTemplate(context.get(), large, buffer.data(), buffer.size(), &size),
              imaging::kExtractionRefused)
        << width << " x " << height;
    EXPECT_EQ(size, 0);
    EXPECT_EQ(context->features[0]->count, 0);
    EXPECT_EQ(context->singularPoints[0]->count, 0);
    EXPECT_EQ(context->settings.originX, 0);
    EXPECT_EQ(context->settings.originY, 0);
  }
}

// Smudges of a wet print are part of the finger, not holes in it: the minutiae beside them stay.
TEST(TemplateExtraction, WetPrintsKeepTheMinutiaeBesideTheirSmudges) {
  MinutiaeAccuracy clean, wet;
  for (std::uint64_t seed : {41, 42, 43}) {
    for (double wetness : {0.0, 0.6}) {
      FingerSpec spec;
      spec.seed = seed;
      spec.pattern = static_cast<simulators::FingerPattern>(seed % 5);
      spec.wetness = wetness;
      auto context = imaging::createTemplateContext();
      MinutiaeAccuracy a;
      ExtractAndMeasure(spec, *context, a);
      (wetness > 0 ? wet : clean) += a;
    }
  }
  EXPECT_GE(wet.Recall(), clean.Recall() - 0.1) << "clean " << clean.Recall();
  EXPECT_GE(wet.Precision(), 0.7);
}

TEST(TemplateExtraction, AcceptanceLevels) {
  struct Case {
    std::uint32_t level;
    int unclarity, minutiae;
    bool accepted;
  };
  for (const Case& c :
       {Case{0, 179, 10, true}, Case{0, 180, 50, false}, Case{0, 100, 9, false}, Case{1, 100, 11, false},
        Case{0, 100, 11, true}, Case{1, 159, 12, true}, Case{1, 160, 40, false}, Case{2, 139, 15, true},
        Case{2, 139, 14, false}, Case{3, 119, 15, true}, Case{7, 120, 40, false}}) {
    EXPECT_EQ(imaging::fingerAccepted(c.level, c.unclarity, c.minutiae), c.accepted)
        << c.level << " " << c.unclarity << " " << c.minutiae;
  }
}

// A real finger: a template that reads back into what was extracted; the caller's image stays
// as it was; the largest image is processed.
TEST(TemplateExtraction, WritesAReadableTemplateAndLeavesTheImage) {
  FingerSpec spec;
  spec.seed = 21;
  const imaging::GreyImage image = simulators::SyntheticFinger(spec);
  const imaging::GreyImage copy = image;
  auto context = imaging::createTemplateContext();
  std::vector<std::uint8_t> buffer(imaging::kTemplateLimit);
  int size = 0;
  ASSERT_EQ(imaging::extractTemplate(context.get(), image, buffer.data(), buffer.size(), &size),
            imaging::kExtractionDone);
  EXPECT_EQ(image.pixels, copy.pixels);
  EXPECT_EQ(size, imaging::templateSize(buffer.data(), buffer.size()));
  EXPECT_TRUE(imaging::checkTemplateHeader(buffer.data(), buffer.size()));
  imaging::FeatureSet back;
  ASSERT_TRUE(imaging::readTemplate(back, nullptr, buffer.data(), static_cast<std::size_t>(size)));
  const imaging::FeatureSet& fs = *context->features[0];
  ASSERT_EQ(back.count, fs.count);
  for (int i = 0; i < fs.count; ++i) {
    EXPECT_EQ(back.x[i], fs.x[i]);
    EXPECT_EQ(back.angle[i], fs.angle[i]);
  }
  EXPECT_GE(context->singularPoints[0]->count, 1) << "the loop's core";
  // A smaller buffer than the template: refused rather than cut.
  EXPECT_EQ(imaging::extractTemplate(context.get(), image, buffer.data(), 4, &size), imaging::kExtractionRefused);

  FingerSpec large;
  large.width = large.height = 1024;
  const imaging::GreyImage big = simulators::SyntheticFinger(large);
  EXPECT_EQ(imaging::extractTemplate(context.get(), big, buffer.data(), buffer.size(), &size),
            imaging::kExtractionDone);
}

// Extraction on synthetic masters against their true minutiae, over patterns, pressures and
// noise levels: most true minutiae found, few false ones.
TEST(TemplateExtraction, FindsTheTrueMinutiae) {
  struct Case {
    simulators::FingerPattern pattern;
    double pressure, noise, dryness;
    double recall_floor, false_ceiling;
  };
  using P = simulators::FingerPattern;
  MinutiaeAccuracy total;
  for (const Case& c : {Case{P::LeftLoop, 0.5, 0.1, 0, 0.55, 0.3}, Case{P::RightLoop, 0.3, 0.4, 0, 0.55, 0.3},
                        Case{P::Whorl, 0.7, 0.2, 0, 0.55, 0.3}, Case{P::Arch, 0.5, 0.6, 0, 0.5, 0.35},
                        Case{P::LeftLoop, 0.5, 0.9, 0, 0.45, 0.4}, Case{P::Whorl, 0.5, 0.2, 0.5, 0.45, 0.4}}) {
    SCOPED_TRACE(testing::Message() << "pattern " << static_cast<int>(c.pattern) << " pressure " << c.pressure
                                    << " noise " << c.noise << " dryness " << c.dryness);
    FingerSpec spec;
    spec.seed = 31;
    spec.pattern = c.pattern;
    spec.pressure = c.pressure;
    spec.noise = c.noise;
    spec.dryness = c.dryness;
    auto context = imaging::createTemplateContext();
    MinutiaeAccuracy a;
    ASSERT_EQ(ExtractAndMeasure(spec, *context, a), imaging::kExtractionDone);
    EXPECT_GE(a.found, c.recall_floor * a.truth) << a.found << " of " << a.truth;
    EXPECT_LE(a.false_ones, c.false_ceiling * a.extracted) << a.false_ones << " of " << a.extracted;
    total += a;
  }
  EXPECT_GE(total.Recall(), 0.6);
  EXPECT_GE(total.Precision(), 0.7);
}
