#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/QualityClass.h"
#include "imaging/tests/NfiqImages.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/NonFingerImages.h"
#include "testing/QualityDegradations.h"

namespace {

using imaging::GreyImage;

// The clean enrolled impression of the degradation tables' first master.
const GreyImage& CleanFinger() {
  static const GreyImage finger = simulators::SyntheticFinger(testing_support::QualityMaster(0));
  return finger;
}

int ClassOf(const GreyImage& image, imaging::QualityMeasures* measures = nullptr) {
  int quality = 0;
  EXPECT_EQ(imaging::fingerQuality(image.pixels.data(), image.width, image.height, &quality, measures),
            imaging::kQualityDone);
  return quality;
}

TEST(QualityClass, ImagesWithoutAFingerAreClassFive) {
  GreyImage stripes(64, 64, 255);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; x += 9) stripes.At(x, y) = 0;
  const GreyImage cases[] = {GreyImage(500, 500, 255), GreyImage(500, 500, 0), GreyImage(8, 8, 128), GreyImage(1, 1, 0),
                             stripes};
  for (const GreyImage& image : cases) {
    EXPECT_EQ(ClassOf(image), 5) << image.width << " x " << image.height;
    int score = 0;
    EXPECT_EQ(imaging::computeQualityScore(image.pixels.data(), image.width, image.height, &score),
              imaging::kQualityDone);
    EXPECT_EQ(score, 20);
  }
}

TEST(QualityClass, AFailedComputationIsAFailureNotAClass) {
  const GreyImage image(100, 100, 255);
  struct Case {
    const std::uint8_t* pixels;
    int width, height;
  } cases[] = {{nullptr, 100, 100}, {image.pixels.data(), 0, 100}, {image.pixels.data(), 100, -1}};
  for (const Case& c : cases) {
    int quality = 7, score = 7;
    EXPECT_EQ(imaging::fingerQuality(c.pixels, c.width, c.height, &quality), imaging::kQualityNoImage);
    EXPECT_EQ(imaging::computeQualityScore(c.pixels, c.width, c.height, &score), imaging::kQualityNoImage);
    EXPECT_EQ(quality, 7);
    EXPECT_EQ(score, 7);
  }
  EXPECT_EQ(imaging::fingerQuality(image.pixels.data(), 100, 100, nullptr), imaging::kQualityNoImage);
  EXPECT_EQ(imaging::computeQualityScore(image.pixels.data(), 100, 100, nullptr), imaging::kQualityNoImage);
}

TEST(QualityClass, ScoreToClass) {
  const std::pair<int, int> cases[] = {{100, 1}, {80, 2}, {60, 3},  {40, 4},  {20, 5},
                                       {0, 0},   {50, 0}, {120, 0}, {-20, 0}, {81, 0}};
  for (auto [score, quality] : cases) EXPECT_EQ(imaging::scoreToQualityClass(score), quality) << score;
}

// Images without a finger are rated as any image is: class 5 where nothing of them is foreground
// (a blank platen); printed forms, text and a grid show ridge flow and minutiae that the class takes
// as a finger's, and rate what the computation gives them, a printed card with a photo even 1 or 2.
// Telling them from a finger is the extraction's part (TemplateExtraction.RefusesImagesWithoutAFinger).
TEST(QualityClass, NonFingerImagesAreRated) {
  for (const testing_support::NonFinger& n : testing_support::NonFingerImages()) {
    imaging::QualityMeasures m;
    const int quality = ClassOf(n.image, &m);
    EXPECT_GE(quality, m.foregroundBlocks == 0 ? 5 : 1) << n.name;
    EXPECT_LE(quality, 5) << n.name;
  }
}

// Each class, and so each boundary between two, on images of the conformance set that the
// reference rates so: the class and its score as the callers get them.
TEST(QualityClass, EveryClassIsGiven) {
  const std::pair<const char*, int> cases[] = {
      {"G00_base", 1}, {"G02_base", 2}, {"G00_noise1.0", 3}, {"G00_wetnoise", 4}, {"G00_dry0.9", 5}};
  for (auto [name, expected] : cases) {
    const GreyImage image = nfiq_test_data::SetImage(name);
    ASSERT_FALSE(image.Empty()) << name;
    EXPECT_EQ(ClassOf(image), expected) << name;
    int score = 0;
    EXPECT_EQ(imaging::computeQualityScore(image.pixels.data(), image.width, image.height, &score),
              imaging::kQualityDone);
    EXPECT_EQ(score, 20 * (6 - expected)) << name;
  }
}

// Every degradation of the generator from none to its most: the class never improves; ridges too
// dry to show are 4 or 5, and with most of the contact lost it is 2 or worse: the reference rates
// every finger of the conformance set with half its contact lost 2, and the few minutiae left of
// a smaller part lie in blocks as good as a whole finger's.
TEST(QualityClass, DegradedCapturesRateNoBetter) {
  const simulators::FingerSpec enrolled = testing_support::QualityMaster(0);
  for (const testing_support::Degradation& d : testing_support::Degradations()) {
    std::vector<int> classes;
    std::vector<int> values;
    for (std::size_t step = 0; step < d.amounts.size(); step += 2) {
      imaging::QualityMeasures m;
      classes.push_back(ClassOf(simulators::SyntheticFinger(testing_support::Degraded(enrolled, d, step)), &m));
      values.push_back(m.minutiae);
    }
    SCOPED_TRACE(::testing::Message() << d.name << ": " << ::testing::PrintToString(classes) << " "
                                      << ::testing::PrintToString(values));
    EXPECT_LE(classes.front(), 2);
    for (std::size_t i = 1; i < classes.size(); ++i) EXPECT_GE(classes[i], classes[i - 1]);
    const std::string name = d.name;
    if (name == "dryness") {
      EXPECT_GE(classes.back(), 4);
    }
    if (name == "partial") {
      EXPECT_GE(classes.back(), 2);
    }
  }
}

// The class reads the ridges, not the grey range they span nor how soft their edges are; pushed to
// black and white it stays within one class (a minutia's reliability reads the grey statistics
// around it).
TEST(QualityClass, IndependentOfContrastAndEdgeSharpness) {
  const GreyImage& clean = CleanFinger();
  simulators::FingerSpec faint = testing_support::QualityMaster(0);
  faint.low_contrast = 1;
  GreyImage sharp = clean, soft = clean;
  // Sharp: every pixel pushed to black or white about its 9 x 9 mean, as a scanner's contrast
  // curve leaves the ridges; soft: a 3 x 3 mean.
  for (int y = 0; y < clean.height; ++y)
    for (int x = 0; x < clean.width; ++x) {
      int sum = 0, n = 0, sum3 = 0, n3 = 0;
      for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= clean.width || yy >= clean.height) continue;
          sum += clean.At(xx, yy);
          ++n;
          if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
            sum3 += clean.At(xx, yy);
            ++n3;
          }
        }
      const int mean = sum / n;
      sharp.At(x, y) = mean > 235 ? 255 : clean.At(x, y) < mean ? 0 : 255;
      soft.At(x, y) = static_cast<std::uint8_t>(sum3 / n3);
    }
  const int cleanClass = ClassOf(clean);
  EXPECT_LE(cleanClass, 2);
  EXPECT_EQ(ClassOf(simulators::SyntheticFinger(faint)), cleanClass) << "low contrast";
  EXPECT_LE(std::abs(ClassOf(sharp) - cleanClass), 1) << "sharp edges";
  EXPECT_EQ(ClassOf(soft), cleanClass) << "soft edges";
}

// The single-finger sensor shows 416 x 416 fingers; the Identix stand-in cuts nothing, its
// slaps' fingers are rated as the segmentation cuts them (their true boxes here).
TEST(QualityClass, CleanFingersOfTheSensorAndTheIdentixSlapsAreClassOneOrTwo) {
  simulators::FingerSpec sensor;
  sensor.width = sensor.height = 416;
  EXPECT_LE(ClassOf(simulators::SyntheticFinger(sensor)), 2) << "sensor";
  simulators::SlapSpec spec;
  spec.width = 1600;
  spec.height = 1500;
  spec.seed = 777;
  const simulators::SyntheticSlapPrint slap = simulators::KeptSyntheticSlap(spec);
  for (const simulators::SlapFingerTruth& f : slap.fingers) {
    GreyImage cut(f.box_width, f.box_height);
    for (int y = 0; y < f.box_height; ++y)
      for (int x = 0; x < f.box_width; ++x) cut.At(x, y) = slap.image.At(f.box_x + x, f.box_y + y);
    imaging::QualityMeasures m;
    EXPECT_LE(ClassOf(cut, &m), 2) << "slap finger " << f.position << ": " << m.minutiae << " minutiae";
  }
}

TEST(QualityClass, TheSameImageAlwaysGetsTheSameClass) {
  imaging::QualityMeasures first, second;
  const GreyImage& finger = CleanFinger();
  const int quality = ClassOf(finger, &first);
  int score = 0;
  EXPECT_EQ(imaging::computeQualityScore(finger.pixels.data(), 500, 500, &score), imaging::kQualityDone);
  EXPECT_EQ(imaging::scoreToQualityClass(score), quality);
  EXPECT_EQ(ClassOf(finger, &second), quality);
  EXPECT_EQ(first.minutiae, second.minutiae);
  EXPECT_EQ(first.confidence, second.confidence);
}

TEST(QualityClass, ALargeImageIsRatedOnItsCentre) {
  // The finger in the middle of a wide white frame.
  const GreyImage& finger = CleanFinger();
  GreyImage wide(1300, 500, 255);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 500; ++x) wide.At(400 + x, y) = finger.At(x, y);
  imaging::QualityMeasures m;
  EXPECT_LE(ClassOf(wide, &m), 2);
  EXPECT_GT(m.foregroundBlocks, 300);
}

}  // namespace
