#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/GreyImage.h"
#include "imaging/NfiqMaps.h"
#include "imaging/NfiqMinutiae.h"
#include "imaging/NfiqQuality.h"
#include "imaging/tests/NfiqImages.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

using imaging::GreyImage;
using nfiq_test_data::DataFile;

using nfiq_test_data::Reference;

std::vector<Reference> ReadReferences() { return nfiq_test_data::ReadReferences(DataFile("conformance.csv")); }

TEST(Nfiq, TheNetworkGivesTheReferenceClassOfTheReferenceFeatures) {
  const std::vector<Reference> rows = ReadReferences();
  ASSERT_EQ(rows.size(), 163u);
  for (const Reference& r : rows) {
    if (r.features.values[1] <= 5) continue;
    const imaging::NfiqDecision d = imaging::classifyNfiqFeatures(r.features);
    EXPECT_EQ(d.nfiqClass, r.nfiqClass) << r.name;
    EXPECT_NEAR(d.confidence, r.confidence, 0.01) << r.name;
  }
}

// The conformance set: for each image the reference's 11 features and class, against ours.
// Features are compared on average over the set, each as the mean absolute difference relative to
// the reference's value (counts relative to at least 10, so that a count of 2 against 3 does not
// weigh as 50 %; shares as plain differences): the stages that differ from the reference's
// (the order of the map steps, the reaches of the false-minutia tests)
// move single blocks and minutiae, which averages out, while a stage gone wrong moves a whole
// feature. The bounds are what this implementation reaches, with a margin of about a tenth, so
// that a change for the worse in any stage fails here. NFIQ_VERBOSE=1 prints each image's features
// beside the reference's.
TEST(Nfiq, ConformanceSet) {
  const std::vector<Reference> rows = ReadReferences();
  ASSERT_EQ(rows.size(), 163u);
  const bool verbose = std::getenv("NFIQ_VERBOSE") != nullptr;
  int same = 0, near = 0;
  bool seen[6] = {};
  double error[imaging::kNfiqFeatures] = {};
  for (const Reference& r : rows) {
    const GreyImage image = nfiq_test_data::SetImage(r.name);
    ASSERT_FALSE(image.Empty()) << r.name;
    imaging::NfiqResult got;
    ASSERT_EQ(imaging::computeNfiq(image.pixels.data(), image.width, image.height, &got), imaging::kNfiqDone);
    if (got.decision.nfiqClass == r.nfiqClass) {
      ++same;
      seen[r.nfiqClass] = true;
    }
    near += std::abs(got.decision.nfiqClass - r.nfiqClass) <= 1;
    for (int i = 0; i < imaging::kNfiqFeatures; ++i) {
      const double scale = i == 0 ? r.features.values[0] : i < 7 ? std::max(10.0, r.features.values[i]) : 1.0;
      error[i] += std::abs(got.features.values[i] - r.features.values[i]) / scale;
    }
    if (verbose) {
      std::printf("%-22s %d %d |", r.name.c_str(), r.nfiqClass, got.decision.nfiqClass);
      for (int i = 0; i < imaging::kNfiqFeatures; ++i)
        std::printf(i < 7 ? " %5.0f/%-5.0f" : " %.4f/%.4f", r.features.values[i], got.features.values[i]);
      std::printf("\n");
    }
  }
  std::printf("same class %d of %zu, within one class %d\n", same, rows.size(), near);
  EXPECT_GE(same, 129);
  EXPECT_GE(near, 160);
  // Every class, and so every boundary between two, is met on images the reference rates so.
  for (int c = 1; c <= 5; ++c) EXPECT_TRUE(seen[c]) << "class " << c;
  const double bound[imaging::kNfiqFeatures] = {0.028, 0.125, 0.073, 0.068, 0.057, 0.069,
                                                0.086, 0.03,  0.025, 0.007, 0.0155};
  for (int i = 0; i < imaging::kNfiqFeatures; ++i)
    EXPECT_LE(error[i] / static_cast<double>(rows.size()), bound[i]) << "feature " << i;
}

// NFIQ's rule for few minutiae: five or fewer give class 5 with full confidence, without the
// network; from six the network decides. A quality map of good blocks and reliable minutiae, on
// which the network itself would not say class 5.
TEST(Nfiq, FiveMinutiaeOrFewerAreClassFive) {
  imaging::NfiqBlockMaps maps;
  maps.columns = maps.rows = 40;
  maps.quality.assign(40 * 40, 4);
  struct Case {
    int minutiae;
    bool network;
  } cases[] = {{0, false}, {1, false}, {5, false}, {6, true}, {7, true}};
  for (const Case& c : cases) {
    const std::vector<imaging::NfiqMinutia> minutiae(static_cast<std::size_t>(c.minutiae),
                                                     imaging::NfiqMinutia{100, 100, 0, true, 0.95});
    const imaging::NfiqResult got = imaging::nfiqResultOf(maps, minutiae);
    SCOPED_TRACE(::testing::Message() << c.minutiae << " minutiae");
    EXPECT_EQ(got.features.values[1], c.minutiae);
    const imaging::NfiqDecision network = imaging::classifyNfiqFeatures(got.features);
    ASSERT_NE(network.nfiqClass, 5);
    EXPECT_EQ(got.decision.nfiqClass, c.network ? network.nfiqClass : 5);
    EXPECT_EQ(got.decision.confidence, c.network ? network.confidence : 1.0);
  }
}

// Straight ridges with a square of faint noise in them, too weak for a ridge wave: the noise's
// blocks out of the windows' reach of the ridges have low flow, take the ridges' direction from
// around them and are level 2; the blocks of the square's rim that reach the ridges' wave are
// level 3, next to low flow; the ridges' blocks have no low flow and, three blocks out and away from
// the map's edge, are level 4 with their own direction.
TEST(NfiqMaps, LowFlowIsWhereNoRidgeWaveStands) {
  constexpr int kSide = 256, kNoiseFrom = 12, kNoiseTo = 19;  // blocks kNoiseFrom..kNoiseTo
  GreyImage image(kSide, kSide);
  std::uint32_t state = 7;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const bool noise = x / 8 >= kNoiseFrom && x / 8 <= kNoiseTo && y / 8 >= kNoiseFrom && y / 8 <= kNoiseTo;
      state = state * 1664525u + 1013904223u;
      image.At(x, y) = static_cast<std::uint8_t>(noise ? (state >> 24 & 1 ? 100 : 132) : x % 9 < 4 ? 40 : 220);
    }
  const imaging::NfiqBlockMaps maps = imaging::nfiqBlockMaps(image.pixels.data(), kSide, kSide);
  ASSERT_EQ(maps.columns, kSide / 8);
  for (int by = 0; by < maps.rows; ++by)
    for (int bx = 0; bx < maps.columns; ++bx) {
      const std::size_t b = static_cast<std::size_t>(by) * maps.columns + bx;
      const int outside = std::max({kNoiseFrom - bx, bx - kNoiseTo, kNoiseFrom - by, by - kNoiseTo, 0});
      const int inside = std::min({bx - kNoiseFrom, kNoiseTo - bx, by - kNoiseFrom, kNoiseTo - by});
      SCOPED_TRACE(::testing::Message() << "block " << bx << ", " << by);
      if (inside >= 2) {
        EXPECT_TRUE(maps.lowFlow[b]);
        EXPECT_EQ(maps.direction[b], 0);
        EXPECT_EQ(maps.quality[b], 2);
      }
      if (inside >= 0 && inside < 2 && !maps.lowFlow[b]) {
        EXPECT_EQ(maps.quality[b], 3);
      }
      if (outside > 0) {
        EXPECT_FALSE(maps.lowFlow[b]);
      }
      if (outside >= 3 && std::min({bx, by, maps.columns - 1 - bx, maps.rows - 1 - by}) >= 3) {
        EXPECT_EQ(maps.direction[b], 0);
        EXPECT_EQ(maps.quality[b], 4);
      }
    }
}

// High curvature where the ridge flow turns round a point, at every core and delta of loop and
// whorl fingers: once where the flow is seen (a block within one block of the point is marked), and
// once with the point's block under a blot of even grey, where the block has no direction and is
// marked by how its neighbours' directions turn round it (round a core and round a delta they turn
// opposite ways, and round a left loop's core the other way from a right loop's).
TEST(NfiqMaps, HighCurvatureLiesAtEveryCoreAndDelta) {
  const simulators::FingerPattern patterns[] = {simulators::FingerPattern::LeftLoop,
                                                simulators::FingerPattern::RightLoop, simulators::FingerPattern::Whorl};
  constexpr int kB = imaging::kNfiqBlock;
  int points = 0;
  for (int m = 0; m < 6; ++m) {
    simulators::FingerSpec spec;
    spec.seed = 8100 + static_cast<std::uint64_t>(m);
    spec.pattern = patterns[m % 3];
    const simulators::SyntheticPrint print = simulators::SyntheticFingerWithTruth(spec);
    const imaging::NfiqBlockMaps maps =
        imaging::nfiqBlockMaps(print.image.pixels.data(), print.image.width, print.image.height);
    for (const auto* list : {&print.truth.cores, &print.truth.deltas})
      for (const simulators::TruePoint& p : *list) {
        ++points;
        const int bx = static_cast<int>(p.x) / kB, by = static_cast<int>(p.y) / kB;
        SCOPED_TRACE(::testing::Message() << "finger " << m << (list == &print.truth.cores ? ", core" : ", delta")
                                          << " in block " << bx << ", " << by);
        bool marked_near = false;
        for (int y = std::max(0, by - 1); y <= std::min(maps.rows - 1, by + 1); ++y)
          for (int x = std::max(0, bx - 1); x <= std::min(maps.columns - 1, bx + 1); ++x)
            marked_near = marked_near || maps.highCurvature[static_cast<std::size_t>(y) * maps.columns + x];
        EXPECT_TRUE(marked_near);
        // The blot covers the block's whole window, so that the block has low contrast.
        GreyImage blotted = print.image;
        for (int y = std::max(0, by * kB - kB); y < std::min(blotted.height, by * kB + 2 * kB); ++y)
          for (int x = std::max(0, bx * kB - kB); x < std::min(blotted.width, bx * kB + 2 * kB); ++x)
            blotted.At(x, y) = 128;
        const imaging::NfiqBlockMaps under =
            imaging::nfiqBlockMaps(blotted.pixels.data(), blotted.width, blotted.height);
        const std::size_t b = static_cast<std::size_t>(by) * under.columns + bx;
        EXPECT_EQ(under.direction[b], -1);
        EXPECT_TRUE(under.highCurvature[b]);
      }
  }
  EXPECT_GE(points, 10);
}

// The minutiae against a synthetic finger's ground truth: on clean captures of several masters
// (each pattern, ridge periods 8 to 10) nearly every true minutia is found where it lies, most of
// them of their kind (where a ridge ends beside a fork the binary image may show the other
// kind), and few are found where none lies away from the background; each one's reliability stays
// within the range of its block's quality level. Minutiae beside a true one near the rim count
// neither way. Within two blocks of the background (levels 1 and 2) the finger's edge cuts
// ridges, and the endings found there, as the reference finds them, carry a low reliability.
TEST(Nfiq, MinutiaeMatchTheGroundTruth) {
  static constexpr double kBase[5] = {0.01, 0.05, 0.10, 0.25, 0.50};
  static constexpr double kTop[5] = {0.01, 0.09, 0.24, 0.49, 0.99};
  int truth = 0, hit = 0, same_kind = 0, counted = 0, stray = 0, stray_inside = 0;
  for (int m = 0; m < 5; ++m) {
    simulators::FingerSpec spec;
    spec.seed = 7300 + static_cast<std::uint64_t>(m);
    spec.pattern = static_cast<simulators::FingerPattern>(m);
    spec.ridge_period = 8 + m % 3;
    const simulators::SyntheticPrint print = simulators::SyntheticFingerWithTruth(spec);
    const imaging::NfiqPadded padded =
        imaging::padNfiqImage(print.image.pixels.data(), print.image.width, print.image.height);
    const imaging::NfiqBlockMaps maps = imaging::nfiqBlockMapsOf(padded);
    const std::vector<imaging::NfiqMinutia> found = imaging::nfiqMinutiae(padded, maps);
    auto near = [](const imaging::NfiqMinutia& f, const simulators::TrueMinutia& t) {
      return std::hypot(f.x - t.x, f.y - t.y) <= 10;
    };
    for (const simulators::TrueMinutia& t : print.truth.minutiae) {
      ++truth;
      bool any = false, kind = false;
      for (const imaging::NfiqMinutia& f : found)
        if (near(f, t)) {
          any = true;
          kind = kind || f.ending == (t.kind == simulators::MinutiaKind::Ending);
        }
      hit += any;
      same_kind += kind;
    }
    for (const imaging::NfiqMinutia& f : found) {
      const int level =
          maps.quality[static_cast<std::size_t>(f.y / imaging::kNfiqBlock) * maps.columns + f.x / imaging::kNfiqBlock];
      EXPECT_GE(f.reliability, kBase[level] - 1e-9) << f.x << "," << f.y;
      EXPECT_LE(f.reliability, kTop[level] + 1e-9) << f.x << "," << f.y;
      bool by_rim = false, by_true = false;
      for (const simulators::TrueMinutia& t : print.truth.near_rim) by_rim = by_rim || near(f, t);
      for (const simulators::TrueMinutia& t : print.truth.minutiae) by_true = by_true || near(f, t);
      if (by_rim && !by_true) continue;
      ++counted;
      stray += !by_true;
      stray_inside += !by_true && level >= 3;
    }
  }
  std::printf(
      "true minutiae %d: found %d, of their kind %d; minutiae %d, beside none %d (%d away from the background)\n",
      truth, hit, same_kind, counted, stray, stray_inside);
  ASSERT_GT(truth, 100);
  EXPECT_GE(hit, truth * 9 / 10);
  EXPECT_GE(same_kind, truth * 8 / 10);
  EXPECT_LE(stray_inside, counted / 40);
  EXPECT_LE(stray, counted / 10);
}

// A ridge four pixels wide and 80 long, drawn upright and lying, on a binary image of even flow:
// its two ends are the only minutiae kept, each at the middle of the tip the scan crosses (of an
// even tip's two middle pixels the one the scan's direction picks) and pointing into the ridge;
// the sides, where the scan across the ridge also sees a run, hold none.
TEST(Nfiq, ARidgeEndsInAMinutiaAtEachTip) {
  constexpr int kSide = 200, kFrom = 60, kTo = 139, kLeft = 96, kWidth = 4;
  struct Case {
    bool upright;
    int direction;  // of the maps' blocks
    imaging::NfiqMinutia ends[2];
  } cases[] = {
      {true, 0, {{98, kFrom, 16, true, 0}, {97, kTo, 0, true, 0}}},
      {false, 8, {{kFrom, 97, 8, true, 0}, {kTo, 98, 24, true, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.upright ? "upright" : "lying");
    imaging::NfiqBinary binary{kSide, kSide, std::vector<std::uint8_t>(kSide * kSide, 0)};
    for (int along = kFrom; along <= kTo; ++along)
      for (int across = kLeft; across < kLeft + kWidth; ++across)
        (c.upright ? binary.at(across, along) : binary.at(along, across)) = 1;
    std::vector<std::uint8_t> grey(binary.pixels.size());
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = binary.pixels[i] ? 0 : 255;
    const imaging::NfiqPadded padded = imaging::padNfiqImage(grey.data(), kSide, kSide);
    imaging::NfiqBlockMaps maps;
    maps.columns = maps.rows = kSide / imaging::kNfiqBlock;
    const std::size_t blocks = static_cast<std::size_t>(maps.columns) * maps.rows;
    maps.direction.assign(blocks, static_cast<std::int8_t>(c.direction));
    maps.lowContrast.assign(blocks, 0);
    maps.lowFlow.assign(blocks, 0);
    maps.highCurvature.assign(blocks, 0);
    maps.quality.assign(blocks, 4);
    const imaging::NfiqDetectionSteps steps = imaging::nfiqDetectionSteps(padded, maps, &binary);
    ASSERT_EQ(steps.kept.size(), 2u);
    for (const imaging::NfiqMinutia& want : c.ends) {
      const bool kept = std::any_of(steps.kept.begin(), steps.kept.end(), [&](const imaging::NfiqMinutia& m) {
        return m.x == want.x && m.y == want.y && m.direction == want.direction && m.ending;
      });
      EXPECT_TRUE(kept) << want.x << "," << want.y << " direction " << want.direction;
    }
  }
}

// Images without a finger: class 5 with full confidence, without the network; a missing image
// is a failure and gives no class.
TEST(Nfiq, ImagesWithoutEnoughFingerAreClassFive) {
  GreyImage stripes(200, 200, 255);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) stripes.At(x, y) = static_cast<std::uint8_t>(x % 9 < 4 ? 40 : 220);
  // The same ridges of ink with pores: light specks inside them, which are no minutiae.
  GreyImage pores = stripes;
  for (int y = 3; y + 12 < 200; y += 19)
    for (int x = 0; x + 3 < 200; x += 9)
      for (int dy = 0; dy < 6; ++dy)
        for (int dx = 1; dx < 3; ++dx) pores.At(x + dx, y + dy + (x / 9) % 5) = 220;
  struct Case {
    const char* what;
    GreyImage image;
    bool emptyMap;
  } cases[] = {
      {"white", GreyImage(500, 500, 255), true},          {"black", GreyImage(500, 500, 0), true},
      {"smaller than a block", GreyImage(4, 4, 0), true}, {"straight ridges without minutiae", stripes, false},
      {"straight ridges with pores", pores, false},
  };
  for (const Case& c : cases) {
    imaging::NfiqResult got;
    ASSERT_EQ(imaging::computeNfiq(c.image.pixels.data(), c.image.width, c.image.height, &got), imaging::kNfiqDone)
        << c.what;
    EXPECT_EQ(got.decision.nfiqClass, 5) << c.what;
    EXPECT_EQ(got.decision.confidence, 1.0) << c.what;
    EXPECT_EQ(got.features.values[0] == 0, c.emptyMap) << c.what;
    EXPECT_LE(got.features.values[1], 5) << c.what;
  }
  imaging::NfiqResult untouched;
  untouched.decision.nfiqClass = 0;
  const std::uint8_t pixel = 0;
  EXPECT_EQ(imaging::computeNfiq(nullptr, 10, 10, &untouched), imaging::kNfiqNoImage);
  EXPECT_EQ(imaging::computeNfiq(&pixel, 0, 1, &untouched), imaging::kNfiqNoImage);
  EXPECT_EQ(untouched.decision.nfiqClass, 0);
}

}  // namespace
