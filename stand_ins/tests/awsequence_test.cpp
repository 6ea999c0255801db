#include "stand_ins/AwSequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "simulators/SyntheticFingerprint.h"
#include "testing/SyntheticHands.h"
#include "testing/TempFolder.h"

namespace {

using imaging::GreyImage;
using simulators::FingerPattern;
using simulators::FingerSpec;
using simulators::SlapKind;
using simulators::SlapSpec;
using simulators::SyntheticSlapPrint;

using Encoding = std::array<unsigned char, AWSEQ_ENCODING_SIZE>;

// Generated images are reused across tests; the generator is the slow part of a fixture.
const GreyImage& Finger(const FingerSpec& spec) {
  static std::map<std::string, GreyImage> made;
  const std::string key = std::to_string(spec.width) + "/" + std::to_string(spec.seed) + "/" +
                          std::to_string(static_cast<int>(spec.pattern)) + "/" + std::to_string(spec.impression) + "/" +
                          std::to_string(spec.noise) + "/" + std::to_string(spec.rotation) + "/" +
                          std::to_string(spec.low_contrast) + "/" + std::to_string(spec.dryness) + "/" +
                          std::to_string(spec.partial);
  auto found = made.find(key);
  if (found == made.end()) found = made.emplace(key, simulators::SyntheticFinger(spec)).first;
  return found->second;
}

FingerSpec Master(std::uint64_t seed, int side = 500, FingerPattern pattern = FingerPattern::LeftLoop) {
  FingerSpec spec;
  spec.width = spec.height = side;
  spec.seed = seed;
  spec.pattern = pattern;
  return spec;
}

// Another capture of the same master: placed, turned and noisier.
FingerSpec Recaptured(FingerSpec spec) {
  spec.impression = 5;
  spec.rotation = 12;
  spec.shift_x = 20;
  spec.noise = 0.3;
  return spec;
}

// Half the scanner's size keeps the generator quick; the fingers stay as wide as ten ridges.
const SyntheticSlapPrint& Slap(SlapKind kind, int missing = -1) {
  static std::map<std::pair<int, int>, SyntheticSlapPrint> made;
  const auto key = std::make_pair(static_cast<int>(kind), missing);
  auto found = made.find(key);
  if (found != made.end()) return found->second;
  SlapSpec spec;
  spec.kind = kind;
  spec.width = 800;
  spec.height = 500;
  spec.missing_finger = missing;
  return made.emplace(key, simulators::SyntheticSlapWithTruth(spec)).first->second;
}

class Sequence : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AwSeqCreate(&h_), AWSEQ_OK); }
  void TearDown() override {
    if (h_ != 0) {
      EXPECT_EQ(AwSeqClose(&h_), AWSEQ_OK);
    }
  }
  int Load(int number, const GreyImage& image) {
    return AwSeqSetFingerRaw(h_, number, image.pixels.data(), image.height, image.width);
  }
  bool Present(int number) {
    int size = 0;
    return AwSeqGetQualityDataSize(h_, number, &size) == AWSEQ_OK;
  }
  AwSeqHandle h_ = 0;
};

TEST_F(Sequence, ObjectHandlesAndSettings) {
  AwSeqHandle other = 0;
  ASSERT_EQ(AwSeqCreate(&other), AWSEQ_OK);
  EXPECT_NE(other, h_);
  EXPECT_EQ(AwSeqClose(&other), AWSEQ_OK);
  EXPECT_EQ(other, 0);
  // A closed or never issued handle reaches no object.
  AwSeqHandle stale = h_ + 1;
  int value = 0;
  EXPECT_EQ(AwSeqClose(&stale), AWSEQ_ERR_NULL_POINTER_ADDRESS);
  EXPECT_EQ(AwSeqMatchCutoff(stale, &value), AWSEQ_ERR_NULL_POINTER_ADDRESS);
  EXPECT_EQ(AwSeqGetWarningCount(stale), -1);
  EXPECT_EQ(AwSeqGetVersion(stale), nullptr);
  EXPECT_EQ(AwSeqCreate(nullptr), AWSEQ_ERR_NULL_POINTER_ADDRESS);

  EXPECT_EQ(std::string(AwSeqGetVersion(h_)).rfind("Sequence check library, version ", 0), 0u);
  EXPECT_EQ(AwSeqGetWarningCount(h_), 0);
  EXPECT_EQ(AwSeqGetWarningCode(h_, 0), 0);

  EXPECT_EQ(AwSeqMatchCutoff(h_, &value), AWSEQ_OK);
  EXPECT_EQ(value, AWSEQ_MATCH_THRESHOLD);
  EXPECT_EQ(AwSeqMatchCutoff(h_, nullptr), AWSEQ_ERR_NULL_MATCH_CUTOFF);

  struct Case {
    const char* name;
    int code;
    int expected;
  } cases[] = {
      {"cut-off 0", AwSeqSetMatchCutoff(h_, 0), AWSEQ_OK},
      {"cut-off 200000", AwSeqSetMatchCutoff(h_, 200000), AWSEQ_OK},
      {"cut-off 200001", AwSeqSetMatchCutoff(h_, 200001), AWSEQ_ERR_MATCH_CUTOFF},
      {"cut-off -1", AwSeqSetMatchCutoff(h_, -1), AWSEQ_ERR_MATCH_CUTOFF},
      {"source 2", AwSeqSetImageSource(h_, 2), AWSEQ_OK},
      {"source 3", AwSeqSetImageSource(h_, 3), AWSEQ_ERR_INVALID_IMAGE_SOURCE},
      {"status 2 of finger 10", AwSeqSetFingerMissing(h_, 10, 2), AWSEQ_OK},
      {"status of finger 11", AwSeqSetFingerMissing(h_, 11, 0), AWSEQ_ERR_INVALID_FINGER},
      {"status 3", AwSeqSetFingerMissing(h_, 1, 3), AWSEQ_ERR_MISSING_VALUE},
      {"status to null", AwSeqFingerMissing(h_, 1, nullptr), AWSEQ_ERR_NULL_MISSING},
      {"centring method 2", AwSeqSetCentering(h_, 1, 2, 0, 0, 9, 9), AWSEQ_ERR_CENTRE_METHOD},
      {"centring in an inverted box", AwSeqSetCentering(h_, 1, 1, 10, 0, 9, 9), AWSEQ_ERR_CENTRE_METHOD},
      {"centring middle ignores the box", AwSeqSetCentering(h_, 1, 0, 10, 10, 0, 0), AWSEQ_OK},
      {"centring of 36", AwSeqSetCentering(h_, 36, 0, 0, 0, 0, 0), AWSEQ_ERR_INVALID_FINGER},
      {"centring to null method", AwSeqCentering(h_, 1, nullptr, &value, &value, &value, &value),
       AWSEQ_ERR_NULL_CENTRE_METHOD},
      {"centring to null box", AwSeqCentering(h_, 1, &value, &value, nullptr, &value, &value),
       AWSEQ_ERR_NULL_CENTRE_BOX},
      {"least size 1024 of 22", AwSeqSetMinImageSize(h_, 22, 1024), AWSEQ_OK},
      {"least size of 23", AwSeqSetMinImageSize(h_, 23, 10), AWSEQ_ERR_INVALID_FINGER},
      {"least size -1", AwSeqSetMinImageSize(h_, 15, -1), AWSEQ_ERR_MIN_PIXEL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.name;

  EXPECT_EQ(AwSeqMatchCutoff(h_, &value), AWSEQ_OK);
  EXPECT_EQ(value, 200000);
  EXPECT_EQ(AwSeqFingerMissing(h_, 10, &value), AWSEQ_OK);
  EXPECT_EQ(value, AWSEQ_FINGER_UNCHECKED);
  ASSERT_EQ(AwSeqSetCentering(h_, 17, 1, 1, 2, 30, 40), AWSEQ_OK);
  int method = 0, rowMin = 0, columnMin = 0, rowMax = 0, columnMax = 0;
  ASSERT_EQ(AwSeqCentering(h_, 17, &method, &rowMin, &columnMin, &rowMax, &columnMax), AWSEQ_OK);
  EXPECT_EQ(std::make_tuple(method, rowMin, columnMin, rowMax, columnMax), std::make_tuple(1, 1, 2, 30, 40));
}

TEST_F(Sequence, LoadingChecksNumbersSizesAndContent) {
  const GreyImage& finger = Finger(Master(1));
  const GreyImage flat(64, 64, 200);
  struct Case {
    const char* name;
    int number;
    const unsigned char* pixels;
    int rows, columns;
    int code;
  } cases[] = {
      {"number 0", 0, finger.pixels.data(), 500, 500, AWSEQ_ERR_INVALID_FINGER},
      {"number 39", 39, finger.pixels.data(), 500, 500, AWSEQ_ERR_INVALID_FINGER},
      {"number 42", 42, finger.pixels.data(), 500, 500, AWSEQ_ERR_INVALID_FINGER},
      {"a slap's cut 23", 23, finger.pixels.data(), 500, 500, AWSEQ_ERR_INVALID_FINGER},
      {"a slap's cut 32", 32, finger.pixels.data(), 500, 500, AWSEQ_ERR_INVALID_FINGER},
      {"number 46", 46, finger.pixels.data(), 500, 500, AWSEQ_ERR_INVALID_FINGER},
      {"alias 88", 88, finger.pixels.data(), 500, 500, AWSEQ_ERR_INVALID_FINGER},
      {"no pixels", 1, nullptr, 500, 500, AWSEQ_ERR_NULL_IMAGE_BUFFER},
      {"no rows", 1, finger.pixels.data(), 0, 500, AWSEQ_ERR_ROWS},
      {"too many columns", 1, finger.pixels.data(), 1, AWSEQ_LARGEST_SIDE + 1, AWSEQ_ERR_COLUMNS},
      {"one grey level", 2, flat.pixels.data(), 64, 64, AWSEQ_ERR_EMPTY_IMAGE},
      {"alias 80", 80, finger.pixels.data(), 500, 500, AWSEQ_OK},
      {"further image 45", 45, finger.pixels.data(), 500, 500, AWSEQ_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(AwSeqSetFingerRaw(h_, c.number, c.pixels, c.rows, c.columns), c.code) << c.name;
  // The alias loaded 15; a refused image leaves its number empty.
  int angle = -1;
  EXPECT_EQ(AwSeqGetOrientation(h_, 15, &angle), AWSEQ_OK);
  EXPECT_EQ(angle, 0);
  EXPECT_EQ(AwSeqGetOrientation(h_, 80, &angle), AWSEQ_ERR_INVALID_FINGER);
  EXPECT_EQ(AwSeqGetOrientation(h_, 16, &angle), AWSEQ_ERR_NO_IMAGE);
  EXPECT_FALSE(Present(2));
  EXPECT_EQ(AwSeqClearFinger(h_, 46), AWSEQ_ERR_INVALID_FINGER);
  EXPECT_EQ(AwSeqClearFinger(h_, 0), AWSEQ_OK);
  EXPECT_EQ(AwSeqGetOrientation(h_, 15, &angle), AWSEQ_ERR_NO_IMAGE);
}

TEST_F(Sequence, QualityOfCleanAndDegradedFingers) {
  // Noise and faint ridges leave a finger that still matches well; most of the contact lost
  // leaves too little to match.
  FingerSpec noisy = Master(3, 416);
  noisy.noise = 1.0;
  noisy.low_contrast = 0.8;
  FingerSpec partial = Master(3, 416);
  partial.partial = 0.8;
  FingerSpec dry = Master(4, 512);
  dry.dryness = 1.0;
  struct Case {
    const char* name;
    FingerSpec spec;
    int bestNfiq, worstNfiq;
    int leastScore, mostScore;
  } cases[] = {
      {"clean 416", Master(3, 416), 1, 2, 80, 100},
      {"clean 512", Master(4, 512), 1, 2, 80, 100},
      {"noisy and faint 416", noisy, 1, 2, 60, 100},
      {"mostly lifted 416", partial, 4, 5, 0, 40},
      {"too dry 512", dry, 5, 5, 0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Load(1, Finger(c.spec)), AWSEQ_OK);
    int nfiq = 0, score = 0;
    ASSERT_EQ(AwSeqNFIQFingerScore(h_, 1, &nfiq), AWSEQ_OK);
    EXPECT_GE(nfiq, c.bestNfiq);
    EXPECT_LE(nfiq, c.worstNfiq);
    ASSERT_EQ(AwSeqQualityFingerScore(h_, 1, &score), AWSEQ_OK);
    EXPECT_GE(score, c.leastScore);
    EXPECT_LE(score, c.mostScore);
  }
  // A clean finger's minutiae, cores and deltas are about what it really has.
  const simulators::SyntheticPrint truth = simulators::SyntheticFingerWithTruth(Master(3, 416));
  ASSERT_EQ(Load(2, truth.image), AWSEQ_OK);
  int minutiae = 0, singular = 0;
  ASSERT_EQ(AwSeqNumberMinutia(h_, 2, &minutiae), AWSEQ_OK);
  EXPECT_NEAR(minutiae, static_cast<int>(truth.truth.minutiae.size()), truth.truth.minutiae.size() / 4 + 1);
  ASSERT_EQ(AwSeqNumberCoreDelta(h_, 2, &singular), AWSEQ_OK);
  EXPECT_EQ(singular, static_cast<int>(truth.truth.cores.size() + truth.truth.deltas.size()));

  struct Refusal {
    const char* name;
    int code, expected;
  } refusals[] = {
      {"nothing under 3", AwSeqNFIQFingerScore(h_, 3, &minutiae), AWSEQ_ERR_NO_IMAGE},
      {"number 46", AwSeqQualityFingerScore(h_, 46, &minutiae), AWSEQ_ERR_INVALID_FINGER},
      {"null score", AwSeqQualityFingerScore(h_, 1, nullptr), AWSEQ_ERR_NULL_QUALITY_SCORE},
      {"null minutiae", AwSeqNumberMinutia(h_, 1, nullptr), AWSEQ_ERR_NULL_MINUTIA_COUNT},
      {"null cores", AwSeqNumberCoreDelta(h_, 1, nullptr), AWSEQ_ERR_NULL_CORE_DELTA_COUNT},
      {"null analysis", AwSeqGetQualityAnalysis(h_, 1, nullptr), AWSEQ_ERR_NULL_QUALITY_DATA},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(r.code, r.expected) << r.name;
}

TEST_F(Sequence, QualityMapAnalysisAndKey) {
  FingerSpec noisy = Master(3, 416);
  noisy.noise = 1.0;
  noisy.low_contrast = 0.8;
  ASSERT_EQ(Load(1, Finger(Master(3, 416))), AWSEQ_OK);
  ASSERT_EQ(Load(2, Finger(noisy)), AWSEQ_OK);
  int clean = 0, poor = 0, blocks = 0;
  ASSERT_EQ(AwSeqGetQualityAnalysis(h_, 1, &clean), AWSEQ_OK);
  ASSERT_EQ(AwSeqGetQualityAnalysis(h_, 2, &poor), AWSEQ_OK);
  EXPECT_GT(clean, 80);
  EXPECT_LE(poor, clean);
  ASSERT_EQ(AwSeqGetQualityDataSize(h_, 1, &blocks), AWSEQ_OK);
  EXPECT_GT(blocks, 100);
  EXPECT_LE(blocks, 26 * 26);

  // The map of a centred print: good in the middle, white in the corners, 255 first, and no
  // colour that its key does not show.
  const int side = 100;
  std::vector<unsigned char> map(side * side * 4, 7);
  ASSERT_EQ(AwSeqQualityFingerRaw(h_, 1, side, side, map.data()), AWSEQ_OK);
  auto rgb = [](const unsigned char* pixel) { return pixel[1] << 16 | pixel[2] << 8 | pixel[3]; };
  auto pixel = [&](int x, int y) { return rgb(&map[(static_cast<std::size_t>(y) * side + x) * 4]); };
  EXPECT_EQ(pixel(0, 0), AWSEQ_MAP_BACKGROUND);
  EXPECT_EQ(pixel(side - 1, side - 1), AWSEQ_MAP_BACKGROUND);
  EXPECT_EQ(pixel(side / 2, side / 2), AWSEQ_MAP_GOOD);
  std::vector<unsigned char> key(8 * 5 * 4);
  ASSERT_EQ(AwSeqQualityKeyRaw(h_, 8, 5, key.data()), AWSEQ_OK);
  std::set<int> keyed = {AWSEQ_MAP_BACKGROUND};
  for (std::size_t i = 0; i < key.size(); i += 4) keyed.insert(rgb(&key[i]));
  EXPECT_EQ(keyed, (std::set<int>{AWSEQ_MAP_BACKGROUND, AWSEQ_MAP_TOO_LIGHT, AWSEQ_MAP_TOO_DARK, AWSEQ_MAP_POOR_RIDGES,
                                  AWSEQ_MAP_GOOD}));
  EXPECT_EQ(rgb(&key[0]), AWSEQ_MAP_TOO_LIGHT);
  EXPECT_EQ(rgb(&key[key.size() - 4]), AWSEQ_MAP_GOOD);
  for (std::size_t i = 0; i < map.size(); i += 4) {
    EXPECT_EQ(map[i], 255);
    EXPECT_EQ(keyed.count(rgb(&map[i])), 1u);
  }
  // A faint print's unclear blocks are too light; where ink drowned the ridges, too dark.
  simulators::FingerSpec faint = Master(3, 416);
  faint.low_contrast = 0.9;
  GreyImage inked = Finger(Master(3, 416));
  for (int y = 150; y < 270; ++y)
    for (int x = 150; x < 270; ++x) inked.At(x, y) = static_cast<std::uint8_t>(inked.At(x, y) / 8);
  for (const auto& [image, colour] :
       {std::pair{Finger(faint), AWSEQ_MAP_TOO_LIGHT}, std::pair{inked, AWSEQ_MAP_TOO_DARK}}) {
    ASSERT_EQ(Load(2, image), AWSEQ_OK);
    ASSERT_EQ(AwSeqQualityFingerRaw(h_, 2, side, side, map.data()), AWSEQ_OK);
    int shown = 0;
    for (std::size_t i = 0; i < map.size(); i += 4) shown += rgb(&map[i]) == colour;
    EXPECT_GT(shown, 0) << std::hex << colour;
  }

  EXPECT_EQ(AwSeqQualityFingerRaw(h_, 3, side, side, map.data()), AWSEQ_ERR_NO_IMAGE);
  EXPECT_EQ(AwSeqQualityFingerRaw(h_, 36, side, side, map.data()), AWSEQ_ERR_INVALID_FINGER);
  EXPECT_EQ(AwSeqQualityFingerRaw(h_, 1, 0, side, map.data()), AWSEQ_ERR_ROWS);
  EXPECT_EQ(AwSeqQualityKeyRaw(h_, 4, 4, nullptr), AWSEQ_ERR_NULL_IMAGE_BUFFER);
}

TEST_F(Sequence, EncodingsOfOneMasterMatchAndOfAnotherDoNot) {
  const FingerSpec master = Master(11);
  ASSERT_EQ(Load(1, Finger(master)), AWSEQ_OK);
  ASSERT_EQ(Load(2, Finger(Recaptured(master))), AWSEQ_OK);
  ASSERT_EQ(Load(3, Finger(Master(12))), AWSEQ_OK);
  Encoding first{}, again{}, other{};
  ASSERT_EQ(AwSeqGetEncoding(h_, 1, first.data()), AWSEQ_OK);
  ASSERT_EQ(AwSeqGetEncoding(h_, 2, again.data()), AWSEQ_OK);
  ASSERT_EQ(AwSeqGetEncoding(h_, 3, other.data()), AWSEQ_OK);

  // The stored layout: magic, version, class, size, template length and a zero tail.
  int nfiq = 0;
  ASSERT_EQ(AwSeqNFIQFingerScore(h_, 1, &nfiq), AWSEQ_OK);
  EXPECT_EQ(first[0], 'S');
  EXPECT_EQ(first[1], 'Q');
  EXPECT_EQ(first[2], AWSEQ_ENCODING_VERSION);
  EXPECT_EQ(first[3], nfiq);
  EXPECT_EQ(first[4] << 8 | first[5], 500);
  EXPECT_EQ(first[6] << 8 | first[7], 500);
  EXPECT_EQ(first[11], AWSEQ_PATTERN_LEFT_LOOP);
  const int length = first[12] << 8 | first[13];
  EXPECT_GE(length, 8 + 4 * 20);
  EXPECT_LE(length, AWSEQ_ENCODING_SIZE - AWSEQ_ENCODING_HEADER_SIZE);
  EXPECT_TRUE(std::all_of(first.begin() + AWSEQ_ENCODING_HEADER_SIZE + length, first.end(),
                          [](unsigned char v) { return v == 0; }));

  int genuine = 0, impostor = 0, turn = 0, direct = 0;
  ASSERT_EQ(AwSeqMatchEncodingsWithOrientation(h_, first.data(), again.data(), &genuine, &turn), AWSEQ_OK);
  ASSERT_EQ(AwSeqMatchEncodings(h_, first.data(), other.data(), &impostor), AWSEQ_OK);
  EXPECT_GT(genuine, AWSEQ_MATCH_THRESHOLD);
  EXPECT_LE(genuine, AWSEQ_HIGHEST_SCORE);
  EXPECT_LT(impostor, AWSEQ_MATCH_THRESHOLD);
  EXPECT_NEAR(turn, 12, 4);  // the re-capture lies turned by 12 degrees
  // Images held by the object score as their encodings do.
  ASSERT_EQ(AwSeqMatchFingers(h_, 1, 2, &direct), AWSEQ_OK);
  EXPECT_EQ(direct, genuine);
  ASSERT_EQ(AwSeqMatchFingers(h_, 1, 3, &direct), AWSEQ_OK);
  EXPECT_EQ(direct, impostor);

  // A later capture, a later object: the stored encoding still matches.
  AwSeqHandle later = 0;
  ASSERT_EQ(AwSeqCreate(&later), AWSEQ_OK);
  Encoding live{};
  ASSERT_EQ(AwSeqSetFingerRaw(later, 1, Finger(Recaptured(master)).pixels.data(), 500, 500), AWSEQ_OK);
  ASSERT_EQ(AwSeqGetEncoding(later, 1, live.data()), AWSEQ_OK);
  EXPECT_EQ(live, again);
  EXPECT_EQ(AwSeqClose(&later), AWSEQ_OK);
}

// Hands whose fingers the matcher's chance alignments once took for one another: all tented
// arches, all right loops, all whorls. No two different fingers, of one hand or of two of these
// people, may score above the match line; each finger captured again still does.
TEST_F(Sequence, MatchLineKeepsFingersOfOneHandAndOfTwoPeopleApart) {
  constexpr std::array<int, 3> kHands = {22, 16, 88};
  struct Encoded {
    int hand, finger;
    Encoding enrolled;
  };
  std::vector<Encoded> fingers;
  for (int hand : kHands)
    for (int finger = 0; finger < testing_support::kHandFingers; ++finger) {
      Encoded e{hand, finger, {}};
      ASSERT_EQ(Load(1, Finger(testing_support::HandFinger(hand, finger, 0))), AWSEQ_OK);
      ASSERT_EQ(AwSeqGetEncoding(h_, 1, e.enrolled.data()), AWSEQ_OK);
      fingers.push_back(e);
    }
  for (std::size_t i = 0; i < fingers.size(); ++i)
    for (std::size_t j = i + 1; j < fingers.size(); ++j) {
      int score = 0;
      ASSERT_EQ(AwSeqMatchEncodings(h_, fingers[i].enrolled.data(), fingers[j].enrolled.data(), &score), AWSEQ_OK);
      EXPECT_LE(score, AWSEQ_MATCH_THRESHOLD) << "hand " << fingers[i].hand << " finger " << fingers[i].finger
                                              << " against hand " << fingers[j].hand << " finger " << fingers[j].finger;
    }
  for (const Encoded& e : fingers) {
    if (e.finger != 2) continue;
    Encoding later{};
    int score = 0;
    ASSERT_EQ(Load(1, Finger(testing_support::HandFinger(e.hand, e.finger, 1))), AWSEQ_OK);
    ASSERT_EQ(AwSeqGetEncoding(h_, 1, later.data()), AWSEQ_OK);
    ASSERT_EQ(AwSeqMatchEncodings(h_, e.enrolled.data(), later.data(), &score), AWSEQ_OK);
    EXPECT_GT(score, AWSEQ_MATCH_THRESHOLD) << "hand " << e.hand;
  }
}

TEST_F(Sequence, DamagedEncodingsAreRefused) {
  ASSERT_EQ(Load(1, Finger(Master(11))), AWSEQ_OK);
  Encoding good{};
  ASSERT_EQ(AwSeqGetEncoding(h_, 1, good.data()), AWSEQ_OK);
  const int length = good[12] << 8 | good[13];
  auto changed = [&](int offset, unsigned char value) {
    Encoding e = good;
    e[static_cast<std::size_t>(offset)] = value;
    return e;
  };
  struct Case {
    const char* name;
    Encoding encoding;
    int code;
  } cases[] = {
      {"all zero", Encoding{}, AWSEQ_ERR_NO_ENCODING},
      {"magic", changed(0, 'X'), AWSEQ_ERR_NO_ENCODING},
      {"version", changed(2, 2), AWSEQ_ERR_NO_ENCODING},
      {"template length short of a header", changed(13, 7), AWSEQ_ERR_NO_ENCODING},
      {"template length beyond the room", changed(12, 0x05), AWSEQ_ERR_NO_ENCODING},
      {"template length not the template's", changed(13, static_cast<unsigned char>(good[13] - 1)),
       AWSEQ_ERR_NO_ENCODING},
      {"bytes after the template", changed(AWSEQ_ENCODING_HEADER_SIZE + length, 1), AWSEQ_ERR_NO_ENCODING},
      {"template announcing no minutiae", changed(AWSEQ_ENCODING_HEADER_SIZE + 1, 0), AWSEQ_ERR_NO_ENCODING},
  };
  for (const Case& c : cases) {
    int score = -5;
    EXPECT_EQ(AwSeqMatchEncodings(h_, good.data(), c.encoding.data(), &score), c.code) << c.name;
    EXPECT_EQ(score, -5) << c.name;
  }
  int score = 0;
  EXPECT_EQ(AwSeqMatchEncodings(h_, nullptr, good.data(), &score), AWSEQ_ERR_NULL_ENCODING);
  EXPECT_EQ(AwSeqMatchEncodings(h_, good.data(), good.data(), nullptr), AWSEQ_ERR_NULL_MATCH_SCORE);
  EXPECT_EQ(AwSeqGetEncoding(h_, 1, nullptr), AWSEQ_ERR_NULL_ENCODING);
  EXPECT_EQ(AwSeqGetEncoding(h_, 13, good.data()), AWSEQ_ERR_INVALID_FINGER);
  EXPECT_EQ(AwSeqGetEncoding(h_, 2, good.data()), AWSEQ_ERR_NO_IMAGE);
  FingerSpec dry = Master(4, 512);
  dry.dryness = 1.0;
  ASSERT_EQ(Load(2, Finger(dry)), AWSEQ_OK);
  EXPECT_EQ(AwSeqGetEncoding(h_, 2, good.data()), AWSEQ_ERR_NO_MINUTIA);
}

// An encoding whose length field and template header agree on a template longer than the room
// after the encoding's header: nothing past the 1,200 bytes may be read, and the encoding is
// refused. Only the room check stands between these and a read past the end.
TEST_F(Sequence, EncodingsAnnouncingATemplateBeyondTheirRoomAreRefused) {
  ASSERT_EQ(Load(1, Finger(Master(11))), AWSEQ_OK);
  Encoding good{};
  ASSERT_EQ(AwSeqGetEncoding(h_, 1, good.data()), AWSEQ_OK);
  constexpr int kRoom = AWSEQ_ENCODING_SIZE - AWSEQ_ENCODING_HEADER_SIZE;
  // 200 five-byte minutiae and a full map of columns x rows: 8 + 1000 + columns x rows bytes.
  const auto lying = [&](int columns, int rows) {
    Encoding e = good;
    const int length = 8 + 200 * 5 + columns * rows;
    e[12] = static_cast<unsigned char>(length >> 8);
    e[13] = static_cast<unsigned char>(length);
    unsigned char* t = e.data() + AWSEQ_ENCODING_HEADER_SIZE;
    t[0] = 0x45;
    t[1] = 200;
    t[2] = static_cast<unsigned char>(0x80 | columns);
    t[3] = static_cast<unsigned char>(rows);
    return std::make_pair(length, e);
  };
  const std::pair<int, Encoding> cases[] = {lying(59, 3), lying(16, 17), lying(63, 255)};
  for (const auto& [length, encoding] : cases) {
    ASSERT_GT(length, kRoom);
    // A heap copy of exactly the encoding's size, so that a read past it is caught.
    const std::unique_ptr<unsigned char[]> exact(new unsigned char[AWSEQ_ENCODING_SIZE]);
    std::copy(encoding.begin(), encoding.end(), exact.get());
    int score = -5;
    EXPECT_EQ(AwSeqMatchEncodings(h_, good.data(), exact.get(), &score), AWSEQ_ERR_NO_ENCODING) << length;
    EXPECT_EQ(AwSeqMatchEncodings(h_, exact.get(), good.data(), &score), AWSEQ_ERR_NO_ENCODING) << length;
    EXPECT_EQ(score, -5) << length;
  }
}

TEST_F(Sequence, SingleImageAgainstItsFlatCounterpart) {
  const FingerSpec thumb = Master(21);
  int score = 0, status = -1;
  ASSERT_EQ(Load(1, Finger(thumb)), AWSEQ_OK);
  EXPECT_EQ(AwSeqMatchScore(h_, 1, &score), AWSEQ_ERR_NO_IMAGE);  // no flat right thumb yet
  ASSERT_EQ(Load(11, Finger(Recaptured(thumb))), AWSEQ_OK);
  ASSERT_EQ(AwSeqMatchScore(h_, 1, &score), AWSEQ_OK);
  EXPECT_GT(score, AWSEQ_MATCH_THRESHOLD);
  ASSERT_EQ(AwSeqMatchStatus(h_, 1, &status), AWSEQ_OK);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(AwSeqSetMatchCutoff(h_, score + 1), AWSEQ_OK);
  ASSERT_EQ(AwSeqMatchStatus(h_, 1, &status), AWSEQ_OK);
  EXPECT_EQ(status, 0);
  // The left thumb's flat image is 12: a right thumb there is another finger.
  ASSERT_EQ(Load(6, Finger(Master(22))), AWSEQ_OK);
  ASSERT_EQ(Load(12, Finger(Recaptured(thumb))), AWSEQ_OK);
  ASSERT_EQ(AwSeqMatchScore(h_, 6, &score), AWSEQ_OK);
  EXPECT_LT(score, AWSEQ_MATCH_THRESHOLD);

  ASSERT_EQ(AwSeqSetFingerMissing(h_, 1, AWSEQ_FINGER_MISSING), AWSEQ_OK);
  struct Case {
    const char* name;
    int code, expected;
  } cases[] = {
      {"missing finger", AwSeqMatchScore(h_, 1, &score), AWSEQ_ERR_FINGER_NOT_USED},
      {"finger 0", AwSeqMatchScore(h_, 0, &score), AWSEQ_ERR_INVALID_FINGER},
      {"finger 11", AwSeqMatchStatus(h_, 11, &status), AWSEQ_ERR_INVALID_FINGER},
      {"index finger without its slap", AwSeqMatchScore(h_, 2, &score), AWSEQ_ERR_NO_IMAGE},
      {"null status", AwSeqMatchStatus(h_, 6, nullptr), AWSEQ_ERR_NULL_MATCH_FLAG},
      {"null score", AwSeqMatchScore(h_, 6, nullptr), AWSEQ_ERR_NULL_MATCH_SCORE},
      {"a slap is no finger", AwSeqMatchFingers(h_, 13, 1, &score), AWSEQ_ERR_INVALID_FINGER},
      {"nothing under 7", AwSeqMatchFingers(h_, 1, 7, &score), AWSEQ_ERR_NO_IMAGE},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.name;
}

TEST_F(Sequence, PatternClasses) {
  ASSERT_EQ(Load(1, Finger(Master(31, 500, FingerPattern::Arch))), AWSEQ_OK);
  int pattern = 0;
  float value = 0;
  EXPECT_EQ(AwSeqGetFingerPattern(h_, 1, &pattern, &value), AWSEQ_ERR_PATTERN_BAD_USAGE);  // not loaded yet
  const qvtesting::TempFolder folder;
  EXPECT_EQ(AwSeqInitFingerPattern(h_, 2, folder.Path().c_str()), AWSEQ_ERR_PATTERN_BAD_USAGE);
  EXPECT_EQ(AwSeqInitFingerPattern(h_, 0, folder.File("absent").c_str()), AWSEQ_ERR_PATTERN_OPEN);
  EXPECT_EQ(AwSeqInitFingerPattern(h_, 0, nullptr), AWSEQ_ERR_NULL_FILE_PATH);
  ASSERT_EQ(AwSeqInitFingerPattern(h_, 0, folder.Path().c_str()), AWSEQ_OK);
  struct Case {
    FingerPattern generated;
    int expected;
  } cases[] = {
      {FingerPattern::Arch, AWSEQ_PATTERN_ARCH},
      {FingerPattern::LeftLoop, AWSEQ_PATTERN_LEFT_LOOP},
      {FingerPattern::RightLoop, AWSEQ_PATTERN_RIGHT_LOOP},
      {FingerPattern::Whorl, AWSEQ_PATTERN_WHORL},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Load(1, Finger(Master(31, 500, c.generated))), AWSEQ_OK);
    ASSERT_EQ(AwSeqGetFingerPattern(h_, 1, &pattern, &value), AWSEQ_OK);
    EXPECT_EQ(pattern, c.expected) << static_cast<int>(c.generated);
    EXPECT_GT(value, 0.5f);
  }
  EXPECT_EQ(AwSeqGetFingerPattern(h_, 1, nullptr, &value), AWSEQ_ERR_NULL_POINTER);
  EXPECT_EQ(AwSeqGetFingerPattern(h_, 2, &pattern, &value), AWSEQ_ERR_NO_IMAGE);
}

// Pixel rectangles of a synthetic slap's true finger boxes.
struct Box {
  int x0, y0, x1, y1;
};
double DarkShare(const std::vector<unsigned char>& image, int width, const Box& b) {
  long dark = 0, all = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x, ++all) dark += image[static_cast<std::size_t>(y) * width + x] < 128;
  return all ? static_cast<double>(dark) / all : 0;
}

TEST_F(Sequence, SlapsSegmentIntoTheirFingers) {
  struct Case {
    const char* name;
    SlapKind kind;
    int missing;
    int number;
    int hand;
  } cases[] = {
      {"right slap", SlapKind::RightFour, -1, 13, AWSEQ_HAND_RIGHT},
      {"left slap", SlapKind::LeftFour, -1, 14, AWSEQ_HAND_LEFT},
      {"two thumbs", SlapKind::TwoThumbs, -1, 31, AWSEQ_HAND_UNKNOWN},
      {"right ring finger off", SlapKind::RightFour, 2, 13, AWSEQ_HAND_UNKNOWN},
      {"a left finger off", SlapKind::LeftFour, 0, 14, AWSEQ_HAND_UNKNOWN},
      {"a thumb off", SlapKind::TwoThumbs, 0, 31, AWSEQ_HAND_UNKNOWN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(AwSeqClearFinger(h_, 0), AWSEQ_OK);
    const SyntheticSlapPrint& slap = Slap(c.kind, c.missing);
    ASSERT_EQ(Load(c.number, slap.image), AWSEQ_OK);
    int digits = 0, angle = 99;
    ASSERT_EQ(AwSeqNumberSlapDigits(h_, c.number, &digits), AWSEQ_OK);
    EXPECT_EQ(digits, static_cast<int>(slap.fingers.size()));
    // Finger positions 2-5 become 15-18 (and 23-26), 7-10 become 19-22 (and 27-30), thumbs 32 and 33.
    std::vector<int> expected(46, 0);
    for (const auto& f : slap.fingers) {
      if (f.position == 1 || f.position == 6) {
        expected[f.position == 1 ? 32 : 33] = 1;
        continue;
      }
      const int tip = f.position <= 5 ? 13 + f.position : 12 + f.position;
      expected[static_cast<std::size_t>(tip)] = expected[static_cast<std::size_t>(tip + 8)] = 1;
    }
    for (int n = 15; n <= 33; ++n) {
      if (n == 31) continue;
      const int want = expected[static_cast<std::size_t>(n)] ? AWSEQ_OK : AWSEQ_ERR_NO_IMAGE;
      EXPECT_EQ(AwSeqGetOrientation(h_, n, &angle), want) << n;
    }
    ASSERT_EQ(AwSeqGetOrientation(h_, c.number, &angle), AWSEQ_OK);
    EXPECT_LE(std::abs(angle), 8);
    int hand = 5;
    double clarity = -1;
    if (c.number != 31) {
      ASSERT_EQ(AwSeqGetHandedness(h_, c.number, &hand, &clarity), AWSEQ_OK);
      if (c.missing < 0) {
        EXPECT_EQ(hand, c.hand);
      }
    }
    EXPECT_EQ(AwSeqGetWarningCount(h_), 0);
  }
  EXPECT_EQ(AwSeqGetHandedness(h_, 31, nullptr, nullptr), AWSEQ_ERR_NULL_POINTER);
  int count = 0;
  EXPECT_EQ(AwSeqNumberSlapDigits(h_, 1, &count), AWSEQ_ERR_INVALID_FINGER);
  EXPECT_EQ(AwSeqNumberSlapDigits(h_, 14, &count), AWSEQ_ERR_NO_IMAGE);
  EXPECT_EQ(AwSeqNumberSlapDigits(h_, 31, nullptr), AWSEQ_ERR_NULL_DIGITS);
}

TEST_F(Sequence, ConstructedSlapKeepsTheTrueFingerBoxes) {
  const SyntheticSlapPrint& slap = Slap(SlapKind::RightFour);
  ASSERT_EQ(Load(13, slap.image), AWSEQ_OK);
  const int w = slap.image.width, h = slap.image.height;
  std::vector<unsigned char> built(static_cast<std::size_t>(w) * h);
  ASSERT_EQ(AwSeqConstructedImageRaw(h_, 13, h, w, built.data()), AWSEQ_OK);
  int highest = h;
  for (const auto& f : slap.fingers) {
    const Box truth{f.box_x, f.box_y, f.box_x + f.box_width, f.box_y + f.box_height};
    const double kept = DarkShare(built, w, truth), original = DarkShare(slap.image.pixels, w, truth);
    EXPECT_GT(kept, 0.4 * original) << f.position;
    highest = std::min(highest, f.box_y);
  }
  // Nothing is kept between the fingers' true boxes or above them.
  EXPECT_EQ(DarkShare(built, w, {0, 0, w, highest}), 0);
  for (std::size_t i = 1; i < slap.fingers.size(); ++i) {
    const auto& left = slap.fingers[i - 1];
    const auto& right = slap.fingers[i];
    if (left.box_x + left.box_width < right.box_x) {
      EXPECT_LT(DarkShare(built, w, {left.box_x + left.box_width, 0, right.box_x, h}), 0.02);
    }
  }

  // Clearing the slap removes its fingers.
  ASSERT_EQ(AwSeqClearFinger(h_, 13), AWSEQ_OK);
  int angle = 0;
  EXPECT_EQ(AwSeqGetOrientation(h_, 15, &angle), AWSEQ_ERR_NO_IMAGE);
  EXPECT_EQ(AwSeqConstructedImageRaw(h_, 13, h, w, built.data()), AWSEQ_ERR_NO_IMAGE);
  EXPECT_EQ(AwSeqConstructedImageRaw(h_, 15, h, w, built.data()), AWSEQ_ERR_INVALID_FINGER);
}

TEST_F(Sequence, SlapWarnings) {
  // Dark dirt on the platen above the fingertips.
  GreyImage dirty = Slap(SlapKind::RightFour).image;
  for (int y = 4; y < 30; ++y)
    for (int x = 100; x < 300; ++x) dirty.At(x, y) = 20;
  ASSERT_EQ(Load(13, dirty), AWSEQ_OK);
  ASSERT_EQ(AwSeqGetWarningCount(h_), 1);
  EXPECT_EQ(AwSeqGetWarningCode(h_, 0), AWSEQ_WARN_DIRTY_SCANNER);
  EXPECT_EQ(AwSeqGetWarningCode(h_, 1), 0);
  // The warnings are the last image's.
  ASSERT_EQ(Load(1, Finger(Master(1))), AWSEQ_OK);
  EXPECT_EQ(AwSeqGetWarningCount(h_), 0);
  // A platen with no finger is no slap.
  GreyImage empty(800, 500, 255);
  empty.At(5, 5) = 0;
  EXPECT_EQ(Load(14, empty), AWSEQ_ERR_INVALID_IMAGE);
  int count = 0;
  EXPECT_EQ(AwSeqNumberSlapDigits(h_, 14, &count), AWSEQ_ERR_NO_IMAGE);
}

// The bounding box and mean position of the dark pixels of an output image.
struct Ink {
  int x0, y0, x1, y1;
  double cx, cy;
};
Ink InkOf(const std::vector<unsigned char>& image, int width, int height) {
  Ink ink{width, height, -1, -1, 0, 0};
  long n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (image[static_cast<std::size_t>(y) * width + x] < 128) {
        ink.x0 = std::min(ink.x0, x);
        ink.x1 = std::max(ink.x1, x);
        ink.y0 = std::min(ink.y0, y);
        ink.y1 = std::max(ink.y1, y);
        ink.cx += x;
        ink.cy += y;
        ++n;
      }
  if (n) {
    ink.cx /= n;
    ink.cy /= n;
  }
  return ink;
}

TEST_F(Sequence, SegmentedAndCroppedImagesFollowTheCentring) {
  FingerSpec offCentre = Master(41);
  offCentre.shift_x = 60;
  offCentre.shift_y = -40;
  ASSERT_EQ(Load(1, Finger(offCentre)), AWSEQ_OK);
  const int side = 640;
  std::vector<unsigned char> out(side * side);
  ASSERT_EQ(AwSeqSegmentedFingerRaw(h_, 1, side, side, out.data()), AWSEQ_OK);
  Ink ink = InkOf(out, side, side);
  EXPECT_NEAR(ink.cx, side / 2, 24);
  EXPECT_NEAR(ink.cy, side / 2, 24);
  // In a box, the print's centre moves only as far as the box's nearest edge.
  ASSERT_EQ(AwSeqSetCentering(h_, 1, AWSEQ_CENTRE_IN_BOX, 300, 400, 400, 500), AWSEQ_OK);
  ASSERT_EQ(AwSeqSegmentedFingerRaw(h_, 1, side, side, out.data()), AWSEQ_OK);
  ink = InkOf(out, side, side);
  EXPECT_NEAR(ink.cx, 400, 24);
  EXPECT_NEAR(ink.cy, 300, 24);
  // Cropping centres the print's extent, whatever the centring.
  ASSERT_EQ(AwSeqCroppedFingerRaw(h_, 1, side, side, out.data()), AWSEQ_OK);
  ink = InkOf(out, side, side);
  EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, side / 2, 24);  // the extent is whole 16-pixel blocks
  EXPECT_NEAR((ink.y0 + ink.y1) / 2.0, side / 2, 24);
  // A small output holds the middle of the print.
  std::vector<unsigned char> small(8 * 6, 0);
  ASSERT_EQ(AwSeqCroppedFingerRaw(h_, 1, 8, 6, small.data()), AWSEQ_OK);

  struct Case {
    const char* name;
    int code, expected;
  } cases[] = {
      {"segmented 36", AwSeqSegmentedFingerRaw(h_, 36, 8, 8, out.data()), AWSEQ_ERR_INVALID_FINGER},
      {"cropped 46", AwSeqCroppedFingerRaw(h_, 46, 8, 8, out.data()), AWSEQ_ERR_INVALID_FINGER},
      {"nothing under 2", AwSeqSegmentedFingerRaw(h_, 2, 8, 8, out.data()), AWSEQ_ERR_NO_IMAGE},
      {"no columns", AwSeqCroppedFingerRaw(h_, 1, 8, 0, out.data()), AWSEQ_ERR_COLUMNS},
      {"no buffer", AwSeqSegmentedFingerRaw(h_, 1, 8, 8, nullptr), AWSEQ_ERR_NULL_IMAGE_BUFFER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.name;
}

}  // namespace
