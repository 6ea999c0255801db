// The matcher's work records as they were before the pair tables were grouped by turn alone and
// the pairing read its partners in blocks: the baseline imaging_match_bench measures today's
// matcher beside. Not used by the library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/FixedTrig.h"
#include "imaging/TemplateRecords.h"

namespace match_baseline {

using namespace imaging;

// Minutiae of each set that take part in a match, and the size of every table.
inline constexpr int kMatchMinutiae = 200;
// Template coordinates have 10 bits, so no two minutiae lie further apart than
// floor(sqrt(2 x 1023^2)) = 1446 pixels; the distance histogram covers all of them.
inline constexpr int kMostMinutiaDistance = 1446;
inline constexpr std::uint16_t kPairListEnd = 30000;
inline constexpr std::uint8_t kBackgroundDegrees = 255;

// Tolerances in pixels at 500 dpi or in degrees. Fields the matcher does not read are kept so
// the record stays whole.
struct MatchSettings {
  std::int32_t maxVoteWeight = 100;
  std::int32_t directionTolerance = 90;
  std::int32_t distanceTolerance = 10;
  std::int32_t angleTolerance = 20;
  std::int32_t minPairDistance = 10;
  std::int32_t minReferenceDistance = 20;
  std::int32_t minOverlapPercent = 5;
  std::int32_t reserved1 = 0;
  std::int32_t typeMismatchWeight = 8;
  std::int32_t typeMismatchFactor = 8;
  std::int32_t reserved2 = 0;
  std::int32_t qualityRangeA = 30;
  std::int32_t qualityRange = 30;
  std::int32_t reserved3 = 0;
  std::int32_t reserved4 = 0;
  std::int32_t reserved5 = 0;
  std::int32_t neighbourRadius = 50;
};

// A pair carries its line direction and relative angle (first to second), and the first
// minutia's angle seen from the line, so that the voting step reads the pair lists in order.
struct MinutiaPair {
  std::uint16_t distance = 0;
  std::uint8_t first = 0;  // first < second
  std::uint8_t second = 0;
  std::uint16_t direction = 0;
  std::uint16_t relative = 0;
  std::uint16_t turn = 0;  // (angle of first - direction) mod 360
};

// The pairs of a set are also grouped by relative angle and by turn, both in steps of 40
// degrees: the voting step reads only the groups within its angle tolerance of a pair of the
// other set, as the pairs it may vote for agree with that pair in both within the tolerance.
inline constexpr int kAngleBucketDegrees = 40;
inline constexpr int kAngleBuckets = 360 / kAngleBucketDegrees;
inline constexpr int kPairBuckets = kAngleBuckets * kAngleBuckets;

// Pairs field by field, so that the voting step tests a block of kPairLanes of them at once;
// every field holds kPairLanes entries more than there are pairs, so a block may start at any
// pair. secondTurn is (angle of second - direction) mod 360.
inline constexpr int kPairLanes = 8;
// Minutiae moved at a time when an alignment places one set's minutiae on the other's map.
inline constexpr int kPointLanes = 4;
inline constexpr int kOffTheMap = kBlockMapSide * kBlockMapSide;
struct GroupedPairs {
  std::vector<std::int16_t> distance;
  std::vector<std::int16_t> direction;
  std::vector<std::int16_t> relative;
  std::vector<std::int16_t> turn;
  std::vector<std::int16_t> secondTurn;
  std::vector<std::uint8_t> first;
  std::vector<std::uint8_t> second;
};

// What the matcher knows of one set, all of it independent of the other set: tables of
// `capacity` x `capacity` entries, row i for minutia i.
struct MatchRelations {
  int capacity = 0;
  int columns = 0;  // block map size
  int rows = 0;
  int count = 0;                 // minutiae in use
  std::vector<std::uint16_t> x;  // template coordinates, 0..1023
  std::vector<std::uint16_t> y;
  // The same coordinates side by side (x, y of minutia 0, then of minutia 1, ...), kPointLanes
  // minutiae at a time, padded with zeros to whole blocks.
  std::vector<std::int16_t> xy;
  std::vector<std::uint8_t> quality;
  std::vector<std::uint8_t> type;
  std::vector<std::uint16_t> distance;
  std::vector<std::uint16_t> direction;  // of the line from minutia i to minutia j
  std::vector<std::uint16_t> relative;   // angle of j seen from i
  std::vector<std::uint16_t> angle;      // (360 - minutia angle) mod 360
  // Block orientation in degrees, 255 for background; a foreign map may hold values up to 382.
  std::array<std::uint16_t, kBlockMapSide * kBlockMapSide> blockDegrees{};
  std::vector<std::uint16_t> block;  // blockDegrees under each minutia
  // 1 on the map's foreground blocks, 0 elsewhere and in the last entry, kOffTheMap, which
  // stands for every point off the map.
  std::array<std::uint8_t, kBlockMapSide * kBlockMapSide + 1> foreground{};
  std::vector<std::uint16_t> foregroundBlocks;  // those blocks (64 row + column), row by row
  std::vector<MinutiaPair> pairs;               // unordered pairs by distance, then a kPairListEnd entry
  int pairCount = 0;
  // The same pairs grouped, each group in distance order: bucket 9 u + v holds the pairs of
  // relative angle 40 u .. 40 u + 39 and turn 40 v .. 40 v + 39 from bucketStart[9 u + v] on.
  GroupedPairs bucketedPairs;
  std::array<int, kPairBuckets + 1> bucketStart{};
  std::vector<std::uint8_t> neighbours;  // row i: the neighbours of i, in index order
  std::vector<std::uint8_t> neighbourCount;
  // Row i: every minutia (i itself first) by its distance from i, ties in index order, and
  // those distances, so that the minutiae at a given distance from i are found by a search.
  std::vector<std::uint8_t> nearest;
  std::vector<std::uint16_t> nearestDistance;
};

// Sizes every table of `relations` for up to `count` minutiae (at most kMatchMinutiae) and
// block maps of up to columns x rows.
void sizeMatchRelations(MatchRelations& relations, int count, int columns, int rows);

// A template's relations kept after a match, known by the template's bytes and the settings they
// were made with, so that a template matched again (one against many, or a list against itself)
// is read but not related again.
struct RelatedTemplate {
  std::vector<std::uint8_t> bytes;
  std::int32_t minPairDistance = 0;
  std::int32_t neighbourRadius = 0;
  std::uint64_t lastUse = 0;
  MatchRelations relations;
};

// For one tolerance, 1 where a difference -kNearSpan..kNearSpan - 1 of angles, taken mod 360,
// lies within the tolerance of 0, else 0. An empty table is the one of tolerance -1.
inline constexpr int kNearSpan = 720;
struct NearAngles {
  int tolerance = -1;
  std::array<std::uint8_t, 2 * kNearSpan> holds{};
};

struct MatchCandidate {
  std::uint16_t first = 0;   // minutia of the first set
  std::uint16_t second = 0;  // its best partner in the second set
  std::int32_t votes = 0;
};

struct MatchWorkspace {
  // Across the sets: `capacity[0]` rows of `capacity[1]` entries.
  int capacity[2] = {0, 0};
  std::vector<std::uint16_t> compatibility;
  std::vector<std::uint16_t> rotation;
  std::vector<MatchCandidate> candidates;
  std::array<std::uint8_t, 256> qualityWeight{};
  std::vector<std::uint8_t> pairedCount;  // per minutia of the first set
  std::vector<std::uint8_t> pairedList;   // row i: its paired partners
  std::vector<std::int32_t> votes;
  // Where the voting step has read each bucket of the second set up to.
  std::array<int, kPairBuckets> bucketLow{};
  // For each angle 0..359, the buckets of angles within nearBucketsTolerance of it: a count,
  // then the buckets. Made again when a match has another tolerance (-1: not made yet).
  std::array<std::array<std::uint8_t, kAngleBuckets + 1>, 360> nearBuckets{};
  int nearBucketsTolerance = -1;
  NearAngles nearAngle;      // for the angle tolerance
  NearAngles nearDirection;  // for the direction tolerance
  // One alignment at a time: the images of the first set's minutiae, the second set's minutiae
  // still free, and the partner of each minutia of the first set (-1 for none) in the alignment
  // being tried, the best so far and the second pass's.
  // The tables of one set's minutiae hold whole blocks of kPointLanes, and `free` one entry more
  // for the partner of none. `cell`: the foreground entry under each image.
  std::vector<FixedPoint> image;
  std::vector<std::int32_t> cell;
  std::vector<std::uint8_t> imaged;  // the minutiae of the first set with an image and partners
  std::vector<std::uint8_t> free;
  std::vector<std::int16_t> partner;
  std::vector<std::int16_t> bestPartner;
  std::vector<std::int16_t> secondPartner;
  std::vector<std::uint8_t> pairedInSecond;  // per minutia of the second set, in an alignment
  // The templates matched most recently, the least recently used dropped first (matchTemplates).
  std::vector<std::unique_ptr<RelatedTemplate>> related;
  std::uint64_t relatedUses = 0;
};

// Allocates every table for sets of up to countA and countB minutiae (at most kMatchMinutiae)
// and fills the quality weight table from `settings`.
void createMatchWorkspace(int countA, int countB, const MatchSettings& settings,
                          std::unique_ptr<MatchWorkspace>& workspace);
void freeMatchWorkspace(std::unique_ptr<MatchWorkspace>& workspace);

// weight[d] = 100 - 100 d / Q for a quality difference d below Q = qualityRange, else 0.
void fillQualityWeights(const MatchSettings& settings, std::array<std::uint8_t, 256>& weight);

inline constexpr int kHighestScore = 9999;

// The relations of the first relations.capacity minutiae of a set of template coordinates
// (0..1023, as readTemplate gives them; sizeMatchRelations), made
// once per set when it is matched against many: they depend only on the set and on the
// settings' minPairDistance and neighbourRadius.
void relateFeatureSet(const FeatureSet& set, const MatchSettings& settings, MatchRelations& relations);
// The score of two related sets, 0 when either has 3 minutiae or fewer; the workspace is made for
// at least their counts.
int scoreRelatedSets(const MatchRelations& first, const MatchRelations& second, const MatchSettings& settings,
                     MatchWorkspace& workspace);

}  // namespace match_baseline
