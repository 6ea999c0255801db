#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "imaging/FixedTrig.h"
#include "imaging/MatchRecords.h"
#include "imaging/MatchScore.h"
#include "imaging/TemplateFormat.h"
#include "imaging/TemplateMatching.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/MatchTestSet.h"

namespace {

using imaging::FeatureSet;
using Bytes = std::vector<std::uint8_t>;

constexpr int kMapBlocks = 25;  // a 400 x 400 finger
constexpr int kMapCode = 40;    // 60 degrees, in the map's units of 1.5 degrees

// `count` minutiae at least 12 pixels apart within 150 pixels of the finger's centre (200, 200),
// so that a turned and shifted copy stays on the map; every block holds the same orientation.
FeatureSet RandomSet(std::uint32_t seed, int count) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> coordinate(50, 350), angle(0, 359), quality(0, 20), type(0, 1);
  FeatureSet fs;
  while (fs.count < count) {
    const int x = coordinate(random), y = coordinate(random);
    if (std::hypot(x - 200, y - 200) > 150) continue;
    bool crowded = false;
    for (int i = 0; i < fs.count; ++i) crowded = crowded || std::hypot(fs.x[i] - x, fs.y[i] - y) < 12;
    if (crowded) continue;
    fs.x[fs.count] = static_cast<std::int16_t>(x);
    fs.y[fs.count] = static_cast<std::int16_t>(y);
    fs.angle[fs.count] = static_cast<std::uint16_t>(angle(random));
    fs.quality[fs.count] = static_cast<std::uint8_t>(quality(random));
    fs.type[fs.count] = static_cast<std::uint8_t>(type(random));
    ++fs.count;
  }
  fs.blockColumns = fs.blockRows = kMapBlocks;
  for (int r = 0; r < kMapBlocks; ++r)
    for (int c = 0; c < kMapBlocks; ++c) fs.blockMap[r * imaging::kBlockMapSide + c] = kMapCode;
  return fs;
}

// The finger turned by `degrees` (a multiple of 3, counter-clockwise on the screen) about its
// centre and shifted, with every `dropEvery`-th minutia lost (0 keeps all).
FeatureSet Moved(const FeatureSet& in, int degrees, int dx, int dy, int dropEvery) {
  FeatureSet out = in;
  out.count = 0;
  const double a = degrees * std::numbers::pi / 180;
  for (int i = 0; i < in.count; ++i) {
    if (dropEvery > 0 && i % dropEvery == 0) continue;
    const double u = in.x[i] - 200, v = in.y[i] - 200;
    out.x[out.count] = static_cast<std::int16_t>(std::lround(200 + std::cos(a) * u + std::sin(a) * v + dx));
    out.y[out.count] = static_cast<std::int16_t>(std::lround(200 - std::sin(a) * u + std::cos(a) * v + dy));
    out.angle[out.count] = static_cast<std::uint16_t>(((in.angle[i] + degrees) % 360 + 360) % 360);
    out.quality[out.count] = in.quality[i];
    out.type[out.count] = in.type[i];
    ++out.count;
  }
  // Block orientations turn the other way round: they are measured with y growing downwards.
  const int code = ((kMapCode - degrees * 2 / 3) % 120 + 120) % 120;
  for (int r = 0; r < kMapBlocks; ++r)
    for (int c = 0; c < kMapBlocks; ++c) out.blockMap[r * imaging::kBlockMapSide + c] = static_cast<std::uint8_t>(code);
  return out;
}

Bytes Written(FeatureSet fs) {
  imaging::ExtractionSettings settings;
  Bytes buffer(imaging::kTemplateLimit);
  imaging::writeTemplate(settings, fs, 0, buffer.data(), imaging::kTemplateLimit);
  buffer.resize(static_cast<std::size_t>(imaging::templateSize(buffer.data(), buffer.size())));
  return buffer;
}

struct Outcome {
  int result = 0;
  int matched = -1;
  int score = -1;
};

Outcome Match(const Bytes& first, const Bytes& second, int level = 1, int format = imaging::kTemplateFormat) {
  static auto context = imaging::createTemplateContext();
  Outcome o;
  o.result = imaging::matchTemplates(context.get(), first.data(), first.size(), second.data(), second.size(), format,
                                     level, &o.matched, &o.score);
  return o;
}

}  // namespace

TEST(FixedTrig, TablesDirectionsAndDistances) {
  EXPECT_EQ(imaging::fixedCos(0), 1024);
  EXPECT_EQ(imaging::fixedCos(60), 512);
  EXPECT_EQ(imaging::fixedCos(90), 0);
  EXPECT_EQ(imaging::fixedCos(180), -1023) << "the conversion rounds toward zero";
  EXPECT_EQ(imaging::fixedSin(90), 1024);
  EXPECT_EQ(imaging::fixedSin(270), -1023);
  EXPECT_EQ(imaging::fixedSin(-90), imaging::fixedSin(270));
  EXPECT_EQ(imaging::unscale(-512), 0);
  EXPECT_EQ(imaging::unscale(-513), -1);

  struct Direction {
    int dx, dy, degrees;
  };
  for (const Direction& c :
       {Direction{0, 0, 0}, Direction{5, 0, 0}, Direction{0, 5, 90}, Direction{-5, 0, 180}, Direction{0, -5, 270},
        Direction{7, 7, 45}, Direction{-7, 7, 135}, Direction{-7, -7, 225}, Direction{7, -7, 315},
        Direction{1000, -1, 0}, Direction{100, 58, 30}, Direction{58, 100, 60}, Direction{-100, -58, 210}}) {
    EXPECT_EQ(imaging::lineDirection(c.dx, c.dy), c.degrees) << c.dx << "," << c.dy;
  }
  EXPECT_EQ(imaging::floorDistance(3, 4), 5);
  EXPECT_EQ(imaging::floorDistance(1, 1), 1);
  EXPECT_EQ(imaging::floorDistance(-1023, 1023), imaging::kMostMinutiaDistance);
  const imaging::FixedPoint p = imaging::rotatePoint(90, 10, 0);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 10);
}

TEST(MatchRecords, QualityWeightsAndDefaults) {
  imaging::MatchSettings settings;
  std::array<std::uint8_t, 256> weight{};
  imaging::fillQualityWeights(settings, weight);
  EXPECT_EQ(weight[0], 100);
  EXPECT_EQ(weight[1], 97);
  EXPECT_EQ(weight[2], 94);
  EXPECT_EQ(weight[3], 90);
  EXPECT_EQ(weight[4], 87);
  EXPECT_EQ(weight[29], 4);
  EXPECT_EQ(weight[30], 0);
  EXPECT_EQ(weight[255], 0);
  auto context = imaging::createTemplateContext();
  ASSERT_TRUE(context->workspace);
  EXPECT_EQ(context->workspace->qualityWeight, weight);
  EXPECT_EQ(context->matchSettings.neighbourRadius, 50);
  EXPECT_EQ(context->workspace->capacity[1], imaging::kMatchMinutiae);
}

TEST(SecurityLevels, ThresholdsAndClamping) {
  const int thresholds[] = {40, 85, 150, 240, 350, 480, 640};
  for (int level = 1; level <= 7; ++level) EXPECT_EQ(imaging::securityThreshold(level), thresholds[level - 1]);
  EXPECT_EQ(imaging::securityThreshold(0), 40);
  EXPECT_EQ(imaging::securityThreshold(-3), 40);
  EXPECT_EQ(imaging::securityThreshold(8), 640);
}

TEST(TemplateMatching, TurnedAndShiftedCopiesScoreHigh) {
  struct Case {
    int degrees, dx, dy, dropEvery;
  };
  const FeatureSet finger = RandomSet(7, 40);
  const Bytes original = Written(finger);
  for (const Case& c : {Case{0, 0, 0, 0}, Case{12, 15, -10, 0}, Case{-30, -20, 25, 0}, Case{90, 5, 5, 0},
                        Case{21, 10, 10, 4}, Case{-45, 0, -30, 3}}) {
    SCOPED_TRACE(testing::Message() << c.degrees << " degrees, shift " << c.dx << "," << c.dy << ", drop every "
                                    << c.dropEvery);
    const Outcome o = Match(original, Written(Moved(finger, c.degrees, c.dx, c.dy, c.dropEvery)), 7);
    EXPECT_EQ(o.result, imaging::kMatchDone);
    EXPECT_GE(o.score, 1000);
    EXPECT_LE(o.score, 9999);
    EXPECT_EQ(o.matched, 1);
  }
  // Minutia directions more than 110 degrees apart are never paired: a finger upside down is not
  // searched for.
  EXPECT_EQ(Match(original, Written(Moved(finger, 180, 0, 0, 0))).score, 0);
}

// The votes, whichever way the pairs are grouped for the search, are those of the rule counted
// pair by pair: at the matcher's angle tolerance of 20 degrees (each pair reads one group of
// turns) and at a wider one (each reads every group). Sets of 30 minutiae: their pair lists are
// not shortened.
TEST(TemplateMatching, VotesAreThoseOfTheRuleAtEveryAngleTolerance) {
  const FeatureSet finger = RandomSet(11, 30), copy = Moved(finger, 15, 10, -5, 5), other = RandomSet(12, 30);
  auto workspace = std::unique_ptr<imaging::MatchWorkspace>();
  imaging::MatchSettings settings;
  imaging::createMatchWorkspace(imaging::kMatchMinutiae, imaging::kMatchMinutiae, settings, workspace);
  const auto related = [&settings](const FeatureSet& fs) {
    imaging::MatchRelations r;
    imaging::sizeMatchRelations(r, fs.count, fs.blockColumns, fs.blockRows);
    imaging::relateFeatureSet(fs, settings, r);
    return r;
  };
  const auto near = [](int difference, int tolerance) {
    return std::abs(difference) <= tolerance || std::abs(difference) >= 360 - tolerance;
  };
  const imaging::MatchRelations a = related(finger);
  for (const FeatureSet* second : {&copy, &other})
    for (const int tolerance : {20, 30}) {
      SCOPED_TRACE(testing::Message() << (second == &copy ? "copy" : "other set") << ", tolerance " << tolerance);
      const imaging::MatchRelations b = related(*second);
      settings.angleTolerance = tolerance;
      imaging::scoreRelatedSets(a, b, settings, *workspace);
      const imaging::MatchWorkspace& w = *workspace;
      const auto at = [&b](int i, int j) { return static_cast<std::size_t>(i * b.count + j); };
      std::vector<int> expected(static_cast<std::size_t>(a.count * b.count), 0);
      int cast = 0;
      for (int p = 0; p < a.pairCount; ++p)
        for (int q = 0; q < b.pairCount; ++q) {
          const imaging::MinutiaPair &ab = a.pairs[p], &cd = b.pairs[q];
          const std::size_t ac = at(ab.first, cd.first), bd = at(ab.second, cd.second);
          const int r = (cd.direction - ab.direction + 360) % 360;
          if (std::abs(cd.distance - ab.distance) <= settings.distanceTolerance && w.compatibility[ac] > 0 &&
              w.compatibility[bd] > 0 && near(cd.relative - ab.relative, tolerance) && (r <= 90 || r >= 270) &&
              near(w.rotation[ac] - r, tolerance) && near(w.rotation[bd] - r, tolerance)) {
            ++expected[ac];
            ++expected[bd];
            ++cast;
          }
        }
      EXPECT_GT(cast, 0);
      EXPECT_EQ(std::vector<int>(w.votes.begin(), w.votes.begin() + a.count * b.count), expected);
    }
}

TEST(TemplateMatching, UnrelatedSetsScoreLow) {
  for (std::uint32_t seed = 100; seed < 110; ++seed) {
    const Outcome o = Match(Written(RandomSet(seed, 40)), Written(RandomSet(seed + 1000, 35)));
    EXPECT_EQ(o.result, imaging::kMatchDone);
    EXPECT_LT(o.score, imaging::securityThreshold(1)) << "seed " << seed;
    EXPECT_EQ(o.matched, 0);
  }
}

TEST(TemplateMatching, ThreeMinutiaeScoreZero) {
  const Bytes three = Written(RandomSet(3, 3));
  const Outcome o = Match(three, three);
  EXPECT_EQ(o.result, imaging::kMatchDone);
  EXPECT_EQ(o.score, 0);
  EXPECT_EQ(o.matched, 0);
  EXPECT_EQ(Match(three, Written(RandomSet(4, 30))).score, 0);
}

// A score equal to a level's threshold matches at that level, one below does not; matchTemplates
// decides by the same rule at every level.
TEST(TemplateMatching, MatchedAtTheLevelsTheScoreReaches) {
  for (int level = 1; level <= 7; ++level) {
    EXPECT_TRUE(imaging::reachesLevel(imaging::securityThreshold(level), level)) << level;
    EXPECT_FALSE(imaging::reachesLevel(imaging::securityThreshold(level) - 1, level)) << level;
  }
  EXPECT_TRUE(imaging::reachesLevel(40, -1));
  EXPECT_FALSE(imaging::reachesLevel(639, 12));

  const FeatureSet finger = RandomSet(11, 40);
  const Bytes original = Written(finger);
  for (int dropEvery : {2, 3, 5}) {
    const Bytes partial = Written(Moved(finger, 9, 4, -6, dropEvery));
    const int score = Match(original, partial).score;
    EXPECT_GT(score, 0);
    for (int level = 0; level <= 8; ++level) {
      const Outcome o = Match(original, partial, level);
      EXPECT_EQ(o.score, score);
      EXPECT_EQ(o.matched, imaging::reachesLevel(score, level) ? 1 : 0) << score << " at " << level;
    }
  }
}

TEST(TemplateMatching, RefusedArgumentsAndTemplates) {
  const Bytes good = Written(RandomSet(5, 20));
  auto context = imaging::createTemplateContext();
  int matched = 7, score = 7;
  EXPECT_EQ(
      imaging::matchTemplates(nullptr, good.data(), good.size(), good.data(), good.size(), 0, 1, &matched, &score),
      imaging::kMatchNullArgument);
  EXPECT_EQ(matched, 0);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(imaging::matchTemplates(context.get(), nullptr, 0, good.data(), good.size(), 0, 1, &matched, &score),
            imaging::kMatchNullArgument);
  EXPECT_EQ(
      imaging::matchTemplates(context.get(), good.data(), good.size(), good.data(), good.size(), 0, 1, nullptr, &score),
      imaging::kMatchNullArgument);
  // No score wanted.
  EXPECT_EQ(imaging::matchTemplates(context.get(), good.data(), good.size(), good.data(), good.size(), 0, 1, &matched,
                                    nullptr),
            imaging::kMatchDone);
  EXPECT_EQ(matched, 1);

  Bytes noMinutiae = good, noColumns = good, cut = good, tooMany = good;
  noMinutiae[1] = 0;
  noColumns[2] &= 0xC0;
  cut.pop_back();
  tooMany[1] = 201;
  for (const Bytes* bad : {&noMinutiae, &noColumns, &cut, &tooMany}) {
    score = 7;
    EXPECT_EQ(Match(good, *bad).result, imaging::kMatchBadTemplate);
    EXPECT_EQ(Match(*bad, good).result, imaging::kMatchBadTemplate);
  }
  EXPECT_EQ(Match(good, good, 1, 1).result, imaging::kMatchBadTemplate) << "only format 0";
  const Outcome refused = Match(good, cut);
  EXPECT_EQ(refused.matched, 0);
  EXPECT_EQ(refused.score, 0);
}

// Minutiae in opposite corners of the largest map lie further apart than 1,023 pixels.
TEST(TemplateMatching, FarApartMinutiaeOnTheLargestMap) {
  FeatureSet fs;
  const int side = 16 * 63 - 1;
  const int points[][2] = {{0, 0}, {side, side}, {side, 0}, {0, side}, {500, 500}, {30, 900}, {900, 40}, {700, 300}};
  for (const auto& p : points) {
    fs.x[fs.count] = static_cast<std::int16_t>(p[0]);
    fs.y[fs.count] = static_cast<std::int16_t>(p[1]);
    fs.angle[fs.count] = static_cast<std::uint16_t>(37 * fs.count);
    ++fs.count;
  }
  fs.blockColumns = fs.blockRows = 63;
  for (int r = 0; r < 63; ++r)
    for (int c = 0; c < 63; ++c) fs.blockMap[r * imaging::kBlockMapSide + c] = 10;
  const Bytes t = Written(fs);
  const Outcome o = Match(t, t);
  EXPECT_EQ(o.result, imaging::kMatchDone);
  EXPECT_GT(o.score, 0);
}

// Two real images of one finger match, two fingers do not, an image without a finger cannot be
// extracted; the images handed in stay as they were.
TEST(FingerPair, ImpressionsOfOneMasterAndOfTwo) {
  simulators::FingerSpec spec;
  spec.width = spec.height = 320;
  spec.seed = 41;
  const imaging::GreyImage first = simulators::SyntheticFinger(spec);
  spec.impression = 1;
  spec.rotation = 8;
  spec.shift_x = 6;
  spec.shift_y = -5;
  spec.noise = 0.3;
  const imaging::GreyImage again = simulators::SyntheticFinger(spec);
  spec.seed = 42;
  spec.pattern = simulators::FingerPattern::Whorl;
  const imaging::GreyImage other = simulators::SyntheticFinger(spec);
  const imaging::GreyImage blank = [&] {
    imaging::GreyImage g = first;
    std::fill(g.pixels.begin(), g.pixels.end(), std::uint8_t{200});
    return g;
  }();
  const std::vector<std::uint8_t> before = first.pixels;

  auto pair = [](const imaging::GreyImage& a, const imaging::GreyImage& b, int level) {
    return imaging::verifyFingerPair(a.pixels.data(), a.width, a.height, b.pixels.data(), b.width, b.height, level);
  };
  EXPECT_EQ(pair(first, again, 3), imaging::kPairMatched);
  EXPECT_EQ(pair(first, other, 0), imaging::kPairNoMatch) << "a level outside 1..7 is level 2";
  EXPECT_EQ(pair(blank, first, 2), imaging::kPairNotExtracted);
  EXPECT_EQ(pair(first, blank, 2), imaging::kPairNotExtracted);
  EXPECT_EQ(first.pixels, before);
}

// Templates read once and matched many times, in an order that changes both counts from one
// match to the next, score as their bytes do, up to sets of the 200 minutiae a template may hold.
TEST(TemplateMatching, PreparedTemplatesScoreAsTheirBytes) {
  const testing_support::MatchTestSet set = testing_support::ReadMatchTestSet(QV_MATCH_TEST_SET);
  std::vector<Bytes> templates(set.templates.begin(),
                               set.templates.begin() + std::min<std::size_t>(18, set.templates.size()));
  const FeatureSet dense = RandomSet(11, 200);
  templates.push_back(Written(dense));
  templates.push_back(Written(Moved(dense, 15, 10, -5, 7)));
  templates.push_back(Written(RandomSet(12, 60)));
  auto context = imaging::createTemplateContext();
  std::vector<imaging::PreparedTemplate> prepared(templates.size());
  for (std::size_t i = 0; i < templates.size(); ++i)
    ASSERT_EQ(imaging::prepareTemplate(context.get(), templates[i].data(), templates[i].size(),
                                       imaging::kTemplateFormat, prepared[i]),
              imaging::kMatchDone);
  for (std::size_t i = 0; i < templates.size(); ++i)
    for (std::size_t j = 0; j < templates.size(); ++j) {
      const Outcome bytes = Match(templates[i], templates[j], 3);
      Outcome read;
      read.result =
          imaging::matchPreparedTemplates(context.get(), prepared[i], prepared[j], 3, &read.matched, &read.score);
      ASSERT_EQ(read.result, bytes.result);
      EXPECT_EQ(read.score, bytes.score) << i << " against " << j;
      EXPECT_EQ(read.matched, bytes.matched);
    }
  EXPECT_GE(Match(templates[18], templates[19]).score, 1000) << "the dense set's copy is found";

  imaging::PreparedTemplate unused;
  Bytes cut = templates[0];
  cut.resize(cut.size() - 1);
  EXPECT_EQ(imaging::prepareTemplate(context.get(), cut.data(), cut.size(), imaging::kTemplateFormat, unused),
            imaging::kMatchBadTemplate);
  EXPECT_EQ(imaging::prepareTemplate(context.get(), templates[0].data(), templates[0].size(), 1, unused),
            imaging::kMatchBadTemplate);
  EXPECT_EQ(
      imaging::prepareTemplate(nullptr, templates[0].data(), templates[0].size(), imaging::kTemplateFormat, unused),
      imaging::kMatchNullArgument);
  int matched = -1;
  EXPECT_EQ(imaging::matchPreparedTemplates(context.get(), prepared[0], prepared[1], 3, nullptr, nullptr),
            imaging::kMatchNullArgument);
  EXPECT_EQ(imaging::matchPreparedTemplates(nullptr, prepared[0], prepared[1], 3, &matched, nullptr),
            imaging::kMatchNullArgument);
  EXPECT_EQ(matched, 0);
}

// A context keeps the templates it matched, related once: a template met again after others
// pushed it out, or under other relation settings, scores as it does prepared afresh, and the
// context keeps no more than its bound.
TEST(TemplateMatching, KeptTemplatesScoreAsPreparedOnes) {
  const testing_support::MatchTestSet set = testing_support::ReadMatchTestSet(QV_MATCH_TEST_SET);
  ASSERT_GE(set.templates.size(), 100u);
  auto context = imaging::createTemplateContext();
  const auto prepared = [](const imaging::TemplateContext& settings, const Bytes& t) {
    imaging::PreparedTemplate p;
    EXPECT_EQ(imaging::prepareTemplate(&settings, t.data(), t.size(), imaging::kTemplateFormat, p),
              imaging::kMatchDone);
    return p;
  };
  const auto expectSame = [&](const Bytes& a, const Bytes& b, const char* when) {
    Outcome bytes, read;
    bytes.result = imaging::matchTemplates(context.get(), a.data(), a.size(), b.data(), b.size(),
                                           imaging::kTemplateFormat, 3, &bytes.matched, &bytes.score);
    auto fresh = imaging::createTemplateContext();
    fresh->matchSettings = context->matchSettings;
    read.result = imaging::matchPreparedTemplates(fresh.get(), prepared(*fresh, a), prepared(*fresh, b), 3,
                                                  &read.matched, &read.score);
    ASSERT_EQ(bytes.result, imaging::kMatchDone) << when;
    EXPECT_EQ(bytes.score, read.score) << when;
    EXPECT_EQ(bytes.matched, read.matched) << when;
  };
  // The genuine pair of master 0, then one probe against the impressions of 99 others, then
  // the pair again: its templates were pushed out meanwhile.
  expectSame(set.templates[0], set.templates[1], "first meeting");
  for (std::size_t i = 3; i < 300 && i < set.templates.size(); i += 3) {
    int matched = 0;
    ASSERT_EQ(imaging::matchTemplates(context.get(), set.templates[0].data(), set.templates[0].size(),
                                      set.templates[i].data(), set.templates[i].size(), imaging::kTemplateFormat, 3,
                                      &matched, nullptr),
              imaging::kMatchDone);
  }
  EXPECT_LE(context->workspace->related.size(), 64u);
  expectSame(set.templates[0], set.templates[1], "met again");
  expectSame(set.templates[0], set.templates[297], "the last one met");
  // Pairs and neighbours of other lengths: the same bytes are related again.
  context->matchSettings.minPairDistance = 30;
  context->matchSettings.neighbourRadius = 80;
  expectSame(set.templates[0], set.templates[1], "other settings");
  expectSame(set.templates[0], set.templates[2], "other settings, another impression");
}

// Three impressions of each of 100 synthetic masters, 320 x 320, kept as templates in a set file
// (written by `imaging_match_bench --write_set=<file> --side=320`): genuine pairs score well
// above impostors, and every pair scores as stored beside the set (`imaging_match_bench
// --write_scores=<file> --set=<set file>`). The set is checked against a fresh extraction first, so a changed extractor
// asks for the file to be written again instead of testing stale templates.
TEST(TemplateMatching, GenuineAndImpostorScoresOfSyntheticMasters) {
  const testing_support::MatchTestSet set = testing_support::ReadMatchTestSet(QV_MATCH_TEST_SET);
  ASSERT_EQ(set.masters, 100);
  ASSERT_EQ(set.impressions, 3);
  {
    auto context = imaging::createTemplateContext();
    Bytes fresh(imaging::kTemplateLimit);
    int size = 0;
    ASSERT_EQ(imaging::extractTemplate(context.get(),
                                       simulators::SyntheticFinger(testing_support::MatchImpression(7, 2, set.side)),
                                       fresh.data(), fresh.size(), &size),
              imaging::kExtractionDone);
    fresh.resize(static_cast<std::size_t>(size));
    ASSERT_EQ(fresh, set.templates[7 * 3 + 2]) << "the set file is older than the extractor";
  }
  const testing_support::SetScores scores = testing_support::ScoreMatchTestSet(set);
  // Every score as the matcher gave it when the scores file was written: a change of speed
  // must not change a score.
  const testing_support::StoredScores stored = testing_support::ReadStoredScores(QV_MATCH_TEST_SCORES);
  ASSERT_EQ(stored.set_hash, testing_support::HashOfBytes(testing_support::ReadWholeFile(QV_MATCH_TEST_SET)))
      << "the scores file was written for another set file";
  EXPECT_EQ(scores.genuine, stored.scores.genuine);
  EXPECT_EQ(scores.impostor, stored.scores.impostor);
  EXPECT_LE(scores.refused, 5);
  EXPECT_GE(scores.genuine.size(), 190u);
  EXPECT_GE(scores.impostor.size(), 4500u);
  const testing_support::ErrorRates rates = testing_support::MeasureErrorRates(scores.genuine, scores.impostor, 0.001);
  EXPECT_LE(rates.equal_error, 0.05);
  EXPECT_LE(rates.non_match_at_fmr, 0.15);
}
