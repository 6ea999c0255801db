#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "imaging/QualityClass.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

using imaging::GreyImage;

const GreyImage& Finger(double pressure, double noise, double partial = 0) {
  static std::map<std::tuple<double, double, double>, GreyImage> made;
  const auto key = std::make_tuple(pressure, noise, partial);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  simulators::FingerSpec spec;
  spec.seed = 2;
  spec.pattern = simulators::FingerPattern::Whorl;
  spec.pressure = pressure;
  spec.noise = noise;
  spec.partial = partial;
  return made.emplace(key, simulators::SyntheticFinger(spec)).first->second;
}

int ClassOf(const GreyImage& image, imaging::QualityMeasures* measures = nullptr) {
  int quality = 0;
  EXPECT_EQ(imaging::fingerQuality(image.pixels.data(), image.width, image.height, &quality, measures),
            imaging::kQualityDone);
  return quality;
}

// The class of a generated finger, rated once.
int RatedClass(double pressure, double noise, double partial = 0) {
  static std::map<std::tuple<double, double, double>, int> rated;
  const auto key = std::make_tuple(pressure, noise, partial);
  auto found = rated.find(key);
  if (found == rated.end()) found = rated.emplace(key, ClassOf(Finger(pressure, noise, partial))).first;
  return found->second;
}

TEST(QualityClass, ImagesWithoutAFingerAreClassFive) {
  GreyImage stripes(64, 64, 255);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; x += 9) stripes.At(x, y) = 0;
  const GreyImage cases[] = {GreyImage(500, 500, 255), GreyImage(500, 500, 0), GreyImage(8, 8, 128), GreyImage(1, 1, 0),
                             stripes};
  for (const GreyImage& image : cases) {
    imaging::QualityMeasures m;
    EXPECT_EQ(ClassOf(image, &m), 5) << image.width << " x " << image.height;
    EXPECT_LE(m.minutiae, 5);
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

// Each table runs from the best capture to the most degraded one.
TEST(QualityClass, DegradedCapturesRateNoBetter) {
  struct Step {
    double pressure, noise, partial;
  };
  const std::vector<std::vector<Step>> tables = {
      {{0.5, 0.0, 0}, {0.5, 0.2, 0}, {0.5, 0.6, 0}, {0.5, 1.0, 0}},  // sensor noise
      {{0.5, 0.2, 0}, {0.25, 0.2, 0}, {0.0, 0.2, 0}},                // lighter touch
      {{0.5, 0.2, 0}, {0.5, 0.2, 0.6}},                              // contact lost on one side
  };
  for (const auto& table : tables) {
    std::vector<int> classes;
    for (const Step& s : table) classes.push_back(RatedClass(s.pressure, s.noise, s.partial));
    SCOPED_TRACE(::testing::PrintToString(classes));
    for (std::size_t i = 1; i < classes.size(); ++i) EXPECT_GE(classes[i], classes[i - 1]);
    EXPECT_LE(classes.front(), 2);
    EXPECT_GT(classes.back(), classes.front());
  }
}

TEST(QualityClass, TheSameImageAlwaysGetsTheSameClass) {
  imaging::QualityMeasures first, second;
  const GreyImage& finger = Finger(0.5, 0.2);
  const int quality = ClassOf(finger, &first);
  int score = 0;
  EXPECT_EQ(imaging::computeQualityScore(finger.pixels.data(), 500, 500, &score), imaging::kQualityDone);
  EXPECT_EQ(imaging::scoreToQualityClass(score), quality);
  EXPECT_EQ(ClassOf(finger, &second), quality);
  EXPECT_EQ(first.minutiae, second.minutiae);
  EXPECT_EQ(first.value, second.value);
}

TEST(QualityClass, ALargeImageIsRatedOnItsCentre) {
  // The finger in the middle of a wide white frame.
  const GreyImage& finger = Finger(0.5, 0.2);
  GreyImage wide(1300, 500, 255);
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 500; ++x) wide.At(400 + x, y) = finger.At(x, y);
  imaging::QualityMeasures m;
  EXPECT_LE(ClassOf(wide, &m), 2);
  EXPECT_GT(m.foregroundBlocks, 300);
}

}  // namespace
