// The host-side matcher: the template checks and the prepared record, the FAR thresholds and the
// list-size correction, the pair score's refusals and symmetry, the list search, and
// identification among synthetic impressions of 60 masters (templates kept in a set file).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"
#include "sensor_kit/sdk/HostMatcher.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/tests/IdentifyTestSupport.h"
#include "simulators/SensorTemplates.h"

namespace {

using identify_test::Bytes;
using identify_test::PairScore;
using identify_test::Prepared;
using identify_test::Put;
using identify_test::SetTemplate;
using lumeri_sdk::C_LUMERI_TemplateList;
using simulators::SensorMinutia;
using simulators::SensorTemplateFormat;

const std::vector<SensorMinutia> kFive = {
    {40, 50, 10, 3}, {30, 60, 10, 5}, {90, 20, 2, 7}, {120, 200, 63, 1}, {30, 60, 40, 9}};

struct Kind {
  int kind;
  SensorTemplateFormat format;
  uint8_t compact, markerDiffers;
};
const Kind kKinds[] = {{0, SensorTemplateFormat::Compact, 1, 0},
                       {1, SensorTemplateFormat::Fixed, 0, 1},
                       {2, SensorTemplateFormat::CompactPlain, 1, 1},
                       {3, SensorTemplateFormat::FixedMarked, 0, 0}};

int Prepare(const Kind& k, Bytes& source, Bytes& target) {
  return lumeri_sdk::CheckAndPrepareTemplates(k.compact, k.markerDiffers,
                                              {static_cast<uint32_t>(source.size()), source.data()},
                                              {static_cast<uint32_t>(target.size()), target.data()});
}

// (x, y, direction) of a record's minutiae in record order, from its histogram.
std::vector<std::array<int, 3>> RecordMinutiae(const uint8_t* record) {
  const int n = record[4];
  std::vector<std::array<int, 3>> out;
  int bit = 0;
  const uint8_t* histogram = record + 7 + 2 * n;
  for (int direction = 0; direction < 64; ++direction) {
    while (((histogram[bit / 8] >> (bit % 8)) & 1) == 0) {
      const size_t i = out.size();
      out.push_back({record[7 + 2 * i], record[8 + 2 * i], direction});
      ++bit;
    }
    ++bit;
  }
  return out;
}

TEST(TemplatePreparation, EveryKindGivesTheSameRecordSortedByDirectionThenPlace) {
  const std::vector<std::array<int, 3>> sorted = {
      {90, 20, 2}, {30, 60, 10}, {40, 50, 10}, {30, 60, 40}, {120, 200, 63}};
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.kind);
    Bytes source = simulators::WriteSensorTemplate(k.format, kFive);
    if (k.compact == 0) {
      source[18] = 0x31, source[19] = 0x32, source[20] = 0x33, source[24] = 0x44;
    } else {
      source[0] = 0x72, source[4] = 0x11, source[6] = 0x99, source[7] = 0x22;
    }
    Bytes target(lumeri_sdk::kPreparedTemplateSize, 0xEE);
    ASSERT_EQ(Prepare(k, source, target), 0);
    const uint8_t* record = target.data() + 1;
    EXPECT_EQ(record[0], 3);
    EXPECT_EQ(record[1], 4);
    EXPECT_EQ(record[4], 5);
    EXPECT_EQ(RecordMinutiae(record), sorted);
    const uint8_t* block = record + 7 + 2 * 5 + (5 + 71) / 8;
    if (k.compact == 0) {
      EXPECT_EQ(target[0], 0x44);
      EXPECT_EQ(record[2], 0x31);
      EXPECT_EQ(record[6], 3 + 5 + 7 + 1 + 9);  // the qualities' sum
      EXPECT_EQ(Bytes(block, block + 4), (Bytes{0x33, source[21], 0x31, 0x32}));
    } else {
      EXPECT_EQ(target[0], 0x70);
      EXPECT_EQ(record[2], 76);  // 0x99 cut
      EXPECT_EQ(record[3], 0x22);
      EXPECT_EQ(Bytes(block, block + 4), (Bytes{0x11, source[5], 0x99, 0x22}));
    }
    // Nothing past the record is left from before.
    EXPECT_TRUE(std::all_of(block + 4, static_cast<const uint8_t*>(target.data() + target.size()),
                            [](uint8_t b) { return b == 0; }));
  }
}

TEST(TemplatePreparation, RefusedByRule) {
  struct Case {
    std::string what;
    int kind;
    std::function<void(Bytes&)> change;
    int result;
    uint32_t capacity = lumeri_sdk::kPreparedTemplateSize;
  } const cases[] = {
      {"compact of the other marker", 0, [](Bytes& b) { b[5] = 0x00; }, -480},
      {"plain compact with the marker", 2, [](Bytes& b) { b[5] = 0xFF; }, -480},
      {"compact of 257 bytes", 0, [](Bytes& b) { b.resize(257, 0xFF); }, -480},
      {"compact version 3", 0, [](Bytes& b) { b[0] = 0x03; }, -480},
      {"compact cut short", 0, [](Bytes& b) { b.pop_back(); }, -480},
      {"compact of 7 bytes", 0, [](Bytes& b) { b.resize(7); }, -480},
      {"compact counting 113", 0, [](Bytes& b) { b[1] = 113, b.resize(256, 0); }, -480},
      {"histogram one value short", 0, [](Bytes& b) { b[8 + 10] |= 0x04; }, -487},
      {"histogram one value over", 0, [](Bytes& b) { b[8 + 10] &= 0xFE; }, -487},
      {"fixed of 511 bytes", 1, [](Bytes& b) { b.pop_back(); }, -480},
      {"fixed of the other marker", 1, [](Bytes& b) { b[21] = 0xFF; }, -480},
      {"marked fixed without it", 3, [](Bytes& b) { b[21] = 0x00; }, -480},
      {"fixed counting 113", 1, [](Bytes& b) { b[16] = 113; }, -480},
      {"empty", 0, [](Bytes& b) { b.clear(); }, -500},
      {"target of 257 bytes", 0, [](Bytes&) {}, -500, 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes source = simulators::WriteSensorTemplate(kKinds[c.kind].format, kFive);
    c.change(source);
    const Bytes before = source;
    Bytes target(c.capacity);
    EXPECT_EQ(Prepare(kKinds[c.kind], source, target), c.result);
    EXPECT_EQ(source, before);
  }
  Bytes source = simulators::WriteSensorTemplate(SensorTemplateFormat::Compact, kFive);
  Bytes target(lumeri_sdk::kPreparedTemplateSize);
  EXPECT_EQ(lumeri_sdk::CheckAndPrepareTemplates(2, 0, {static_cast<uint32_t>(source.size()), source.data()},
                                                 {static_cast<uint32_t>(target.size()), target.data()}),
            -500);
  EXPECT_EQ(lumeri_sdk::CheckAndPrepareTemplates(1, 0, {10, nullptr}, {258, target.data()}), -500);
}

TEST(TemplatePreparation, ACountByteWithBit7IsAcceptedAndRewritten) {
  Bytes source = simulators::WriteSensorTemplate(SensorTemplateFormat::Compact, kFive);
  source[1] = 0x85;
  Bytes target(lumeri_sdk::kPreparedTemplateSize);
  ASSERT_EQ(Prepare(kKinds[0], source, target), 0);
  EXPECT_EQ(source[1], 0x05);
  EXPECT_EQ(target[1 + 4], 5);
}

TEST(SearchFigures, FarThresholdsAndListSizeCorrection) {
  const uint16_t thresholds[] = {2000, 2500, 2750, 3000, 3250, 3500, 4000, 4500, 5000, 6000, 10000};
  for (int level = 0; level <= 10; ++level) EXPECT_EQ(lumeri_sdk::FarThreshold(level), thresholds[level]);
  EXPECT_EQ(lumeri_sdk::FarThreshold(11), 65535);
  EXPECT_EQ(lumeri_sdk::FarThreshold(-1), 65535);
  struct Case {
    uint32_t templates;
    int32_t correction;
  } const cases[] = {{1, 0}, {2, 150}, {50, 849}, {100, 1000}, {101, 1000}, {150, 1088}, {1000, 1500}, {50000, 2349}};
  for (const Case& c : cases) EXPECT_EQ(lumeri_sdk::ListSizeCorrection(c.templates), c.correction) << c.templates;
}

TEST(PairScore, RefusalsAndRecordsTooSmallToScore) {
  const Bytes good = Prepared(SetTemplate(3, 0));
  ASSERT_FALSE(good.empty());
  Bytes workspace(lumeri_sdk::kIdentifyWorkspaceSize);
  const auto score = [&](const Bytes& a, const Bytes& b, uint32_t room, uint32_t size = 257) {
    uint16_t s = 99;
    lumeri_sdk::PairAlignment alignment{};
    const int r = lumeri_sdk::MatchPair(a.data() + 1, size, b.data() + 1, size, &s, &alignment, workspace.data(), room);
    return std::make_pair(r, s);
  };
  EXPECT_GT(lumeri_sdk::MatchPairWorkspaceSize(), lumeri_sdk::kMinPairWorkspace);
  EXPECT_EQ(score(good, good, lumeri_sdk::kMinPairWorkspace - 1), std::make_pair(-1, uint16_t{0}));
  EXPECT_EQ(score(good, good, lumeri_sdk::MatchPairWorkspaceSize() - 1), std::make_pair(-1, uint16_t{0}));
  Bytes badVersion = good;
  badVersion[1] = 2;
  EXPECT_EQ(score(good, badVersion, 500000), std::make_pair(-5, uint16_t{0}));
  Bytes badHistogram = good;
  badHistogram[1 + 7 + 2 * good[1 + 4]] ^= 1;
  EXPECT_EQ(score(badHistogram, good, 500000), std::make_pair(-5, uint16_t{0}));
  // A record claiming more than the bytes given is refused, not read past.
  EXPECT_EQ(score(good, good, 500000, 7 + 2 * good[1 + 4]), std::make_pair(-5, uint16_t{0}));
  Bytes one = Prepared(simulators::WriteSensorTemplate(SensorTemplateFormat::Compact, {{10, 10, 5, 0}}));
  EXPECT_EQ(score(one, one, 500000), std::make_pair(0, uint16_t{0}));
  EXPECT_EQ(score(good, one, 500000), std::make_pair(0, uint16_t{0}));
}

TEST(PairScore, SymmetricAndDeterministic) {
  const int pairs[][4] = {{3, 0, 3, 1}, {3, 2, 3, 0}, {14, 1, 46, 0}, {7, 0, 21, 2}, {55, 0, 31, 0}};
  for (const auto& p : pairs) {
    const Bytes a = Prepared(SetTemplate(p[0], p[1])), b = Prepared(SetTemplate(p[2], p[3]));
    const int ab = PairScore(a, b);
    EXPECT_EQ(ab, PairScore(b, a)) << p[0] << "/" << p[2];
    EXPECT_EQ(ab, PairScore(a, b));
  }
  // The same impression against itself: no rotation, no more than the rounding of a shift.
  const Bytes a = Prepared(SetTemplate(9, 1));
  uint16_t s = 0;
  lumeri_sdk::PairAlignment alignment{};
  auto& work = identify_test::Workspace();
  ASSERT_EQ(lumeri_sdk::MatchPair(a.data() + 1, 257, a.data() + 1, 257, &s, &alignment, work.data(),
                                  static_cast<uint32_t>(work.size())),
            0);
  EXPECT_EQ(s, 32767);
  EXPECT_EQ(alignment.rotation, 0);
  EXPECT_LE(std::abs(alignment.dx), 2);
  EXPECT_LE(std::abs(alignment.dy), 2);
}

// Scores and alignments as the matcher gave them before its neighbour and candidate tables: a
// faster matcher must give them unchanged. Pairs of the set file (genuine ones below the cap and
// impostors), then records made to reach the limits: 112 minutiae close together (more than 12
// candidates a minutia), four minutiae (fewer than 5 neighbours), 40 minutiae heaped on a few
// places (shared choices).
struct Sequence {
  uint32_t state;
  int Next(int range) {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % static_cast<uint32_t>(range));
  }
};

// n minutiae within `spread` units of the centre, their directions following a flow.
std::vector<SensorMinutia> Scattered(uint32_t seed, int n, int spread) {
  Sequence s{seed};
  std::vector<SensorMinutia> out;
  for (int i = 0; i < n; ++i) {
    const int x = 128 + s.Next(2 * spread + 1) - spread, y = 128 + s.Next(2 * spread + 1) - spread;
    const int direction = ((x + y) / 16 + s.Next(5) - 2) & 63;
    out.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(direction),
                   static_cast<uint8_t>(s.Next(16))});
  }
  return out;
}

// The minutiae shifted, each moved by up to 2 units and turned by up to a step, every seventh left out.
std::vector<SensorMinutia> Moved(const std::vector<SensorMinutia>& minutiae, uint32_t seed, int dx, int dy) {
  Sequence s{seed};
  std::vector<SensorMinutia> out;
  for (size_t i = 0; i < minutiae.size(); ++i) {
    const SensorMinutia& m = minutiae[i];
    const int jx = s.Next(5) - 2, jy = s.Next(5) - 2, turn = s.Next(3) - 1;
    if (i % 7 == 3) continue;
    out.push_back({static_cast<uint8_t>(m.x + dx + jx), static_cast<uint8_t>(m.y + dy + jy),
                   static_cast<uint8_t>((m.direction + turn) & 63), m.quality});
  }
  return out;
}

Bytes PreparedOf(const std::vector<SensorMinutia>& minutiae) {
  return Prepared(simulators::WriteSensorTemplate(SensorTemplateFormat::Compact, minutiae));
}

TEST(PairScore, ScoresAndAlignmentsAsRecorded) {
  struct Case {
    std::string what;
    Bytes probe, reference;
    uint16_t score, rotation;
    int16_t dx, dy;
  };
  std::vector<Case> cases;
  const struct {
    int probe, reference;  // master * 3 + impression
    uint16_t score, rotation;
    int16_t dx, dy;
  } setPairs[] = {
      {84, 86, 18107, 2, 3, 3},      {98, 96, 19913, 61, 1, -1},   {157, 156, 22032, 2, -5, 1},
      {170, 169, 25550, 60, -5, -9}, {144, 146, 28604, 3, -5, 7},  {62, 61, 31150, 60, 5, 5},
      {43, 138, 8165, 3, 3, 9},      {138, 43, 8165, 63, -13, -5}, {164, 139, 3390, 61, -3, 7},
      {33, 86, 2133, 56, 65, -75},   {29, 0, 1738, 63, -5, -45},   {80, 31, 1184, 56, 7, -3},
      {103, 30, 0, 3, 1, 9},         {0, 4, 1530, 57, -39, -61},  // tied coarse peaks
  };
  for (const auto& p : setPairs) {
    cases.push_back({"set " + std::to_string(p.probe) + " against " + std::to_string(p.reference),
                     Prepared(SetTemplate(p.probe / 3, p.probe % 3)),
                     Prepared(SetTemplate(p.reference / 3, p.reference % 3)), p.score, p.rotation, p.dx, p.dy});
  }
  const std::vector<SensorMinutia> close = Scattered(7, 112, 30), heap = Scattered(31, 40, 4),
                                   few = Scattered(21, 4, 40);
  cases.push_back({"112 close, another 112", PreparedOf(close), PreparedOf(Scattered(9, 112, 30)), 31145, 0, -1, 3});
  cases.push_back({"112 close, moved", PreparedOf(close), PreparedOf(Moved(close, 8, 3, -2)), 32767, 0, 3, -1});
  cases.push_back({"112 apart, 100 apart", PreparedOf(Scattered(11, 112, 120)), PreparedOf(Scattered(12, 100, 120)),
                   2430, 63, -13, -1});
  cases.push_back({"four, moved", PreparedOf(few), PreparedOf(Moved(few, 22, -5, 4)), 2921, 62, -1, -1});
  cases.push_back({"heaped, moved", PreparedOf(heap), PreparedOf(Moved(heap, 32, 1, 1)), 28979, 63, 1, 1});
  cases.push_back({"heaped, 112 close", PreparedOf(heap), PreparedOf(close), 15318, 2, -5, -1});
  auto& work = identify_test::Workspace();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.probe.empty() || c.reference.empty());
    uint16_t score = 0;
    lumeri_sdk::PairAlignment alignment{};
    ASSERT_EQ(lumeri_sdk::MatchPair(c.probe.data() + 1, 257, c.reference.data() + 1, 257, &score, &alignment,
                                    work.data(), static_cast<uint32_t>(work.size())),
              0);
    EXPECT_EQ(score, c.score);
    EXPECT_EQ(alignment.rotation, c.rotation);
    EXPECT_EQ(alignment.dx, c.dx);
    EXPECT_EQ(alignment.dy, c.dy);
  }
}

// A probe prepared once is scored against references one after another, among them records that
// cannot be decoded or are too small to score, exactly as MatchPair scores each pair.
TEST(PairScore, AProbePreparedOnceScoresEachReferenceAsMatchPair) {
  Bytes undecodable = Prepared(SetTemplate(8, 0));
  undecodable[1] = 2;
  const Bytes one = PreparedOf({{10, 10, 5, 0}});
  const std::vector<Bytes> references = {Prepared(SetTemplate(5, 0)), undecodable, Prepared(SetTemplate(6, 1)), one,
                                         Prepared(SetTemplate(5, 2))};
  const std::vector<Bytes> probes = {Prepared(SetTemplate(5, 1)), one, undecodable};
  Bytes paired(lumeri_sdk::kIdentifyWorkspaceSize), shared(lumeri_sdk::kIdentifyWorkspaceSize);
  const auto room = static_cast<uint32_t>(shared.size());
  for (size_t p = 0; p < probes.size(); ++p) {
    ASSERT_EQ(lumeri_sdk::PrepareProbeScoring(probes[p].data() + 1, 257, shared.data(), room), 0);
    for (size_t r = 0; r < references.size(); ++r) {
      SCOPED_TRACE("probe " + std::to_string(p) + ", reference " + std::to_string(r));
      uint16_t expected = 99, got = 99;
      lumeri_sdk::PairAlignment expectedAlignment{9, 9, 9}, gotAlignment{9, 9, 9};
      const int pairResult = lumeri_sdk::MatchPair(probes[p].data() + 1, 257, references[r].data() + 1, 257, &expected,
                                                   &expectedAlignment, paired.data(), room);
      EXPECT_EQ(lumeri_sdk::ScoreAgainstProbe(references[r].data() + 1, 257, &got, &gotAlignment, shared.data(), room),
                pairResult);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(std::make_tuple(gotAlignment.rotation, gotAlignment.dx, gotAlignment.dy),
                std::make_tuple(expectedAlignment.rotation, expectedAlignment.dx, expectedAlignment.dy));
    }
  }
  EXPECT_EQ(lumeri_sdk::PrepareProbeScoring(probes[0].data() + 1, 257, shared.data(), lumeri_sdk::kMinPairWorkspace),
            -1);
  uint16_t score = 99;
  EXPECT_EQ(lumeri_sdk::ScoreAgainstProbe(references[0].data() + 1, 257, &score, nullptr, shared.data(),
                                          lumeri_sdk::kMinPairWorkspace),
            -1);
  EXPECT_EQ(score, 0);
}

// --- the list search ---

struct Search {
  int result;
  int32_t index;
  uint16_t score;
};

Search Find(C_LUMERI_TemplateList& list, const Bytes& probe, uint16_t threshold = 3000,
            uint32_t room = lumeri_sdk::kIdentifyWorkspaceSize, const void* reserved = nullptr) {
  Search s{0, -7, 7};
  int32_t finger = -7;
  s.result = lumeri_sdk::IdentifyInList(list, probe.data(), reserved, &s.index, &finger, &s.score, threshold,
                                        identify_test::Workspace().data(), room);
  if (s.result == 0) {
    EXPECT_EQ(finger, s.index < 0 ? -1 : 0);
  }
  return s;
}

TEST(ListSearch, RefusalsOfTheWholeSearch) {
  const Bytes probe = Prepared(SetTemplate(5, 1));
  C_LUMERI_TemplateList empty, one;
  Put(one, SetTemplate(5, 0));
  EXPECT_EQ(Find(empty, probe).result, -4);
  const int reserved = 0;
  EXPECT_EQ(Find(one, probe, 3000, lumeri_sdk::kIdentifyWorkspaceSize, &reserved).result, -3);
  EXPECT_EQ(Find(one, probe, 3000, 1000).result, -1);
}

TEST(ListSearch, TheBestLessTheCorrectionOfTheListSize) {
  const Bytes probe = Prepared(SetTemplate(5, 1));
  const int genuine = PairScore(probe, Prepared(SetTemplate(5, 0)));
  const int impostor = PairScore(probe, Prepared(SetTemplate(6, 0)));
  ASSERT_GT(genuine, 1088 + impostor);
  C_LUMERI_TemplateList one;
  Put(one, SetTemplate(5, 0));
  Search s = Find(one, probe);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.index, 0);
  EXPECT_EQ(s.score, genuine);  // a list of one is not corrected
  // 150 templates, the empty ones skipped but counted: N becomes 15, correction 500 + 588.
  C_LUMERI_TemplateList many;
  for (int i = 0; i < 150; ++i) {
    Put(many, i == 3 ? SetTemplate(6, 0) : i == 70 ? SetTemplate(5, 0) : Bytes{});
  }
  s = Find(many, probe, 65535);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.index, 70);
  EXPECT_EQ(s.score, genuine - 1088);
  // Only an impostor: its score is corrected away to nothing.
  C_LUMERI_TemplateList impostors;
  Put(impostors, SetTemplate(6, 0));
  for (int i = 0; i < 149; ++i) Put(impostors, {});
  s = Find(impostors, probe);
  EXPECT_EQ(s.index, impostor > 0 ? 0 : -1);
  EXPECT_EQ(s.score, std::max(0, impostor - 1088));
}

TEST(ListSearch, AMalformedTemplateEndsTheSearchUnlessTheEarlyStopCameFirst) {
  const Bytes probe = Prepared(SetTemplate(5, 1));
  Bytes cut = SetTemplate(8, 0);
  cut.pop_back();
  struct Case {
    std::string what;
    Bytes bytes;
    int type;
    int result;  // converted
  } const cases[] = {
      {"cut short", cut, 0, lumeri_sdk::kSdkDeviceError},
      {"compact under a fixed type", SetTemplate(8, 0), 1, lumeri_sdk::kSdkDeviceError},
      {"type 4", SetTemplate(8, 0), 4, lumeri_sdk::kSdkInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    C_LUMERI_TemplateList list;
    Put(list, SetTemplate(5, 0));
    Put(list, c.bytes, c.type);
    Put(list, SetTemplate(9, 0));
    EXPECT_EQ(Find(list, probe, 65535).result, c.result);
    // The genuine template reaches the early-stop level first: the rest is never read.
    const Search s = Find(list, probe, 2000);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.index, 0);
  }
  // A better template later replaces an earlier one.
  C_LUMERI_TemplateList list;
  Put(list, SetTemplate(6, 0));
  Put(list, SetTemplate(5, 0));
  EXPECT_EQ(Find(list, probe, 65535).index, 1);
}

// --- synthetic impressions ---

// The set file is written by `sensor_identify_bench --write_set=<file>`; a changed generator or
// template writer asks for it to be written again instead of testing stale templates.
TEST(SyntheticIdentification, TheSetFileIsCurrent) {
  ASSERT_EQ(identify_test::Set().masters, identify_test::kSetMasters);
  ASSERT_EQ(identify_test::Set().impressions, identify_test::kSetImpressions);
  EXPECT_EQ(testing_support::SensorImpressionTemplate(7, 2), SetTemplate(7, 2)) << "the set file is stale";
}

// Impressions 1 and 2 of each of the 50 listed masters against impression 0 of all of them, at
// FAR level 9: the search stops at the first template reaching the threshold plus the list's
// correction, so at the lenient levels an impostor earlier in the list can end it (on this set
// one search in three at level 5).
TEST(SyntheticIdentification, TheTrueMasterIsFoundFirstForMostProbes) {
  C_LUMERI_TemplateList list;
  identify_test::FillWithListedMasters(list);
  const uint16_t threshold = lumeri_sdk::FarThreshold(9);
  int probes = 0, first = 0, passed = 0;
  for (int m = 0; m < identify_test::kListedMasters; ++m) {
    for (int k = 1; k < identify_test::kSetImpressions; ++k) {
      const Search s = Find(list, Prepared(SetTemplate(m, k)), threshold);
      ASSERT_EQ(s.result, 0);
      ++probes;
      first += s.index == m;
      passed += s.index == m && s.score >= threshold;
    }
  }
  RecordProperty("found_first", first);
  RecordProperty("found_first_above_threshold", passed);
  EXPECT_GE(first, probes * 9 / 10);
  EXPECT_GE(passed, probes * 8 / 10);
}

// Every impression of the ten masters that no list holds: the strict FAR levels refuse them all.
// The lenient levels (2000 to 4500) let some through on this set: its masters of one pattern
// share ridge flow and core, which draws impostor scores up.
TEST(SyntheticIdentification, AbsentMastersAreRefusedAtTheStrictLevels) {
  C_LUMERI_TemplateList list;
  identify_test::FillWithListedMasters(list);
  std::vector<int> refused(lumeri_sdk::kHighestFarLevel + 1, 0);
  int probes = 0;
  for (int m = identify_test::kListedMasters; m < identify_test::kSetMasters; ++m) {
    for (int k = 0; k < identify_test::kSetImpressions; ++k) {
      const Search s = Find(list, Prepared(SetTemplate(m, k)), 65535);
      ASSERT_EQ(s.result, 0);
      ++probes;
      for (int level = 0; level <= lumeri_sdk::kHighestFarLevel; ++level) {
        refused[static_cast<size_t>(level)] += s.score < lumeri_sdk::FarThreshold(level);
      }
    }
  }
  for (int level = 0; level <= lumeri_sdk::kHighestFarLevel; ++level) {
    RecordProperty("refused_at_level_" + std::to_string(level), refused[static_cast<size_t>(level)]);
  }
  for (int level = 8; level <= lumeri_sdk::kHighestFarLevel; ++level) {
    EXPECT_EQ(refused[static_cast<size_t>(level)], probes) << "level " << level;
  }
}

}  // namespace
