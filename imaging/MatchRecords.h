// Work records of template matching: the matcher's settings and the tables it fills while it
// compares two feature sets (relations within each set, compatibility, votes, pairings).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/FixedTrig.h"
#include "imaging/TemplateRecords.h"

namespace imaging {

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

// A pair carries its line direction and relative angle (first to second), both minutiae's
// angles seen from the line and the group of pairs its turns are nearest to (below), so that
// the voting step reads the pair lists in order.
struct MinutiaPair {
  std::uint16_t distance = 0;
  std::uint8_t first = 0;  // first < second
  std::uint8_t second = 0;
  std::uint16_t direction = 0;
  std::uint16_t relative = 0;
  std::uint16_t turn = 0;        // (angle of first - direction) mod 360
  std::uint16_t secondTurn = 0;  // (angle of second - direction) mod 360
  std::uint8_t nearestGroup = 0;
};

// The pairs of a set are also grouped by both their turns: a pair lies in group (k, l) when its
// turn lies within kTurnReach degrees of k x kTurnGroupDegrees and its second turn within as
// much of l x kTurnGroupDegrees, so that a pair lies in four groups (up to nine when a turn is a
// multiple of kTurnGroupDegrees). The pairs that agree in both turns with a pair of the other set
// within an angle tolerance of at most kTurnReach / 2 all lie in the one group whose two centres
// are nearest to that pair's turns. Group (k, l) is number k x kTurnCentres + l.
inline constexpr int kTurnGroupDegrees = 40;
inline constexpr int kTurnCentres = 360 / kTurnGroupDegrees;
inline constexpr int kTurnGroups = kTurnCentres * kTurnCentres;
inline constexpr int kTurnReach = kTurnGroupDegrees;

// Pairs field by field, so that the voting step tests a block of kPairLanes of them at once;
// every field holds kPairLanes entries more than there are pairs in it, so a block may start at
// any pair. secondTurn is (angle of second - direction) mod 360.
inline constexpr int kPairLanes = 16;
// Minutiae of a row of `nearest` read at a time.
inline constexpr int kNearestPadding = 8;
// Minutiae moved at a time when an alignment places one set's minutiae on the other's map.
inline constexpr int kPointLanes = 4;
// Blocks compared at a time where the processor has AVX2.
inline constexpr int kBlockLanes = 8;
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
  // The last two entries, kOffTheMap and one more (two are read at a time), are 255 too.
  std::array<std::uint16_t, kBlockMapSide * kBlockMapSide + 2> blockDegrees{};
  std::vector<std::uint16_t> block;  // blockDegrees under each minutia
  // 1 on the map's foreground blocks, 0 elsewhere and in the last entry, kOffTheMap, which
  // stands for every point off the map.
  std::array<std::uint8_t, kBlockMapSide * kBlockMapSide + 1> foreground{};
  // The centres of those blocks side by side (x, y), row by row, as `xy` holds the minutiae,
  // and their orientations, padded to whole blocks of kBlockLanes with background.
  std::vector<std::int16_t> foregroundCentres;
  std::vector<std::uint16_t> foregroundDegrees;
  std::vector<MinutiaPair> pairs;  // unordered pairs by distance, then a kPairListEnd entry
  int pairCount = 0;
  // The same pairs grouped by their turns, each group in distance order, group k from
  // groupStart[k] on.
  GroupedPairs groupedPairs;
  std::array<int, kTurnGroups + 1> groupStart{};
  std::vector<std::uint8_t> neighbours;  // row i: the neighbours of i, in index order
  std::vector<std::uint8_t> neighbourCount;
  // Row i (from nearestRow(i) on): every minutia (i itself first) by its distance from i, ties
  // in index order, and those distances, so that the minutiae at a given distance from i are
  // found by a search.
  std::vector<std::uint8_t> nearest;
  std::vector<std::uint16_t> nearestDistance;
  // The relative angle and line direction of each minutia of `nearest` seen from the row's
  // minutia, and its angle seen from that line ((angle - direction) mod 360), so that a block of
  // them is read at once. Each row of the five tables ends in kNearestPadding entries more, at
  // distance kPairListEnd, as a block may start near the end of a row.
  std::size_t nearestRow(int i) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(capacity + kNearestPadding);
  }
  std::vector<std::int16_t> nearestRelative;
  std::vector<std::int16_t> nearestDirection;
  std::vector<std::int16_t> nearestTurn;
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
  // The pairs of pairs that pass the voting step's tests, each as its two entries of `votes`
  // (first | second << 16), kept until their votes are cast.
  std::vector<std::uint32_t> voteEntries;
  // Where the voting step has read each group of the second set's pairs up to.
  std::array<int, kTurnGroups> groupLow{};
  NearAngles nearAngle;      // for the angle tolerance
  NearAngles nearDirection;  // for the direction tolerance
  // One alignment at a time: the images of the first set's minutiae, the second set's minutiae
  // still free, and the partner of each minutia of the first set (-1 for none) in the alignment
  // being tried, the best so far and the second pass's.
  // The tables of one set's minutiae hold whole blocks of kPointLanes, and `free` one entry more
  // for the partner of none. `cell`: the foreground entry under each image.
  std::vector<FixedPoint> image;
  std::vector<std::int32_t> cell;
  std::vector<std::uint8_t> imaged;         // the minutiae of the first set with an image and partners
  std::vector<std::uint8_t> pickedSeconds;  // the second candidates a reference tries, by rank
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

}  // namespace imaging
