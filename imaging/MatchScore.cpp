#include "imaging/MatchScore.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

#include "imaging/FixedTrig.h"
#include "platform/ProcessorFeatures.h"

namespace imaging {
namespace {

constexpr int kLargestCoordinate = 1023;
constexpr std::int64_t kMostPairProduct = 250000;  // pair comparisons of the voting step
constexpr int kShortestTrimmedDistance = 101;      // the pair lists are never cut below this length
constexpr int kReferenceThreshold = 4;             // least votes of a reference in two large sets
constexpr int kLargeSet = 25;
constexpr int kLeastSecondVotes = 3;
constexpr int kReferenceSlack = 7;        // pixels a paired distance to the reference may differ
constexpr int kAssignRadiusSquared = 64;  // pixels squared from an image to its partner
constexpr int kBlockAgreement = 16;       // degrees within which two block orientations agree
constexpr int kBlockDisagreementEnd = 165;
constexpr std::int64_t kEarlyEnd = 500000;  // times M: a first-pass score that ends the search
constexpr int kSupportLow = 800;
constexpr int kFirstSupportHigh = 1200;
constexpr int kSecondSupportHigh = 1024;
constexpr int kSecondPassBelow = 1000;
constexpr int kSameType = 10;
constexpr int kVoteBatch = 2048;
constexpr int kCountedVotes =
    256;  // candidates with fewer votes are ranked by counting  // pairs kept for the vote before their votes are cast
constexpr int kPartnerLanes = kNearestPadding;

int Mod360(int v) {
  v %= 360;
  return v < 0 ? v + 360 : v;
}

// Two angles within `tolerance` of each other on the circle: for a difference d of two angles
// 0..359, |d| <= tolerance or |d| >= 360 - tolerance.
int Near(int difference, int tolerance) {
  const int d = std::abs(difference);
  return static_cast<int>(d <= tolerance) | static_cast<int>(d >= 360 - tolerance);
}

// The table of `near` for `tolerance`, made once for as long as it stays the same, read at
// differences -720..719: 1 where the difference taken mod 360 is Near, else 0 (the same as Near
// for differences of two angles; wider, as sums of two such differences index it too).
const std::uint8_t* NearTable(NearAngles& near, int tolerance) {
  if (near.tolerance != tolerance) {
    for (int d = -kNearSpan; d < kNearSpan; ++d)
      near.holds[static_cast<std::size_t>(d + kNearSpan)] = static_cast<std::uint8_t>(Near(Mod360(d), tolerance));
    near.tolerance = tolerance;
  }
  return near.holds.data() + kNearSpan;
}

// The centre of a group of pairs nearest to a turn 0..359.
int NearestCentre(int turn) { return (turn + kTurnGroupDegrees / 2) / kTurnGroupDegrees % kTurnCentres; }

std::size_t At(int row, int column, int stride) {
  return static_cast<std::size_t>(row) * static_cast<std::size_t>(stride) + static_cast<std::size_t>(column);
}

std::int64_t SquaredOver(std::int64_t s, std::int64_t d) { return s >= 32768 ? s / d * s : s * s / d; }

// Whether SquaredOver(s, d) exceeds `best` (d >= 1, best >= 0), told by products where it can be.
bool ExceedsSquaredOver(std::int64_t s, std::int64_t d, std::int64_t best) {
  return s >= 32768 ? SquaredOver(s, d) > best : s * s >= (best + 1) * d;
}

int Coordinate(int v) { return std::clamp(v, 0, kLargestCoordinate); }

// Everything about one set that does not depend on the other: distances, line directions and
// relative angles of every pair, block orientations in degrees, neighbours and the pairs sorted
// by distance, also grouped by relative angle.
void Relate(const FeatureSet& fs, const MatchSettings& s, MatchRelations& r) {
  const int n = std::min(std::max(fs.count, 0), r.capacity);
  const int stride = r.capacity;
  r.count = n;
  r.columns = std::min<int>(fs.blockColumns, kBlockMapSide);
  r.rows = std::min<int>(fs.blockRows, kBlockMapSide);
  r.blockDegrees.fill(kBackgroundDegrees);
  for (int y = 0; y < r.rows; ++y)
    for (int x = 0; x < r.columns; ++x) {
      const int v = fs.blockMap[At(y, x, kBlockMapSide)];
      r.blockDegrees[At(y, x, kBlockMapSide)] =
          static_cast<std::uint16_t>((v & 127) >= kNotMeasurable ? kBackgroundDegrees : v * 3 >> 1);
    }
  r.foregroundCentres.clear();
  r.foregroundDegrees.clear();
  for (int k = 0; k < kOffTheMap; ++k) {
    r.foreground[k] = static_cast<std::uint8_t>(r.blockDegrees[k] != kBackgroundDegrees);
    if (r.foreground[k] == 0) continue;
    r.foregroundCentres.push_back(static_cast<std::int16_t>(kBlockSize * (k % kBlockMapSide) + kBlockSize / 2));
    r.foregroundCentres.push_back(static_cast<std::int16_t>(kBlockSize * (k / kBlockMapSide) + kBlockSize / 2));
    r.foregroundDegrees.push_back(r.blockDegrees[k]);
  }
  while (r.foregroundDegrees.size() % kBlockLanes != 0) {  // whole blocks of points, kBlockLanes at a time
    r.foregroundCentres.insert(r.foregroundCentres.end(), 2, 0);
    r.foregroundDegrees.push_back(kBackgroundDegrees);
  }
  r.foreground[kOffTheMap] = 0;
  for (int i = 0; i < n; ++i) {
    r.x[i] = static_cast<std::uint16_t>(Coordinate(fs.x[i]));
    r.y[i] = static_cast<std::uint16_t>(Coordinate(fs.y[i]));
    r.xy[2 * static_cast<std::size_t>(i)] = static_cast<std::int16_t>(r.x[i]);
    r.xy[2 * static_cast<std::size_t>(i) + 1] = static_cast<std::int16_t>(r.y[i]);
    r.quality[i] = fs.quality[i];
    r.type[i] = fs.type[i];
    r.angle[i] = static_cast<std::uint16_t>(Mod360(360 - fs.angle[i]));
    const int bx = r.x[i] >> 4, by = r.y[i] >> 4;
    r.block[i] = bx < kBlockMapSide && by < kBlockMapSide ? r.blockDegrees[At(by, bx, kBlockMapSide)]
                                                          : std::uint16_t{kBackgroundDegrees};
  }
  for (int i = 0; i < n; ++i) {
    const std::size_t ii = At(i, i, stride);
    r.distance[ii] = r.direction[ii] = r.relative[ii] = 0;
    const int xi = r.x[i], yi = r.y[i];
    for (int j = i + 1; j < n; ++j) {
      const int dx = r.x[j] - xi, dy = r.y[j] - yi;
      const int d = floorDistance(dx, dy);
      const int direction = lineDirection(dx, dy);
      const int relative = Mod360(r.angle[j] - r.angle[i]);
      const std::size_t ij = At(i, j, stride), ji = At(j, i, stride);
      r.distance[ij] = r.distance[ji] = static_cast<std::uint16_t>(d);
      r.direction[ij] = static_cast<std::uint16_t>(direction);
      r.direction[ji] = static_cast<std::uint16_t>((direction + 180) % 360);
      r.relative[ij] = static_cast<std::uint16_t>(relative);
      r.relative[ji] = static_cast<std::uint16_t>(relative == 0 ? 0 : 360 - relative);
    }
  }
  for (int i = 0; i < n; ++i) {
    int k = 0;
    for (int j = 0; j < n; ++j)
      if (j != i && r.distance[At(i, j, stride)] <= s.neighbourRadius) r.neighbours[At(i, k++, stride)] = j;
    r.neighbourCount[i] = static_cast<std::uint8_t>(k);
  }
  // Every pair i <= j (each minutia with itself too) by distance, a counting sort that keeps the
  // pairs of one distance in i-then-j order. Read in that order, each row of `nearest` gets the
  // minutiae at one distance in index order (those below the row's minutia come from pairs
  // before its own), and the pair lists get the pairs longer than minPairDistance.
  std::array<int, kMostMinutiaDistance + 1> position{};
  for (int i = 0; i < n; ++i) {
    const std::uint16_t* row = &r.distance[At(i, 0, stride)];
    for (int j = i; j < n; ++j) ++position[row[j]];
  }
  int sum = 0;
  for (int& p : position) {
    const int c = p;
    p = sum;
    sum += c;
  }
  std::vector<std::uint16_t> sorted(static_cast<std::size_t>(sum));
  for (int i = 0; i < n; ++i) {
    const std::uint16_t* row = &r.distance[At(i, 0, stride)];
    for (int j = i; j < n; ++j)
      sorted[static_cast<std::size_t>(position[row[j]]++)] = static_cast<std::uint16_t>(i << 8 | j);
  }
  // Rows end after the set's minutiae, whatever the tables held before.
  for (int i = 0; i < n; ++i)
    std::fill(r.nearestDistance.begin() + static_cast<std::ptrdiff_t>(r.nearestRow(i) + n),
              r.nearestDistance.begin() + static_cast<std::ptrdiff_t>(r.nearestRow(i + 1)), kPairListEnd);
  std::array<std::uint8_t, kMatchMinutiae> filled{};
  int total = 0;
  for (const std::uint16_t pair : sorted) {
    const int i = pair >> 8, j = pair & 255;
    const std::size_t ij = At(i, j, stride);
    const std::uint16_t d = r.distance[ij];
    const std::size_t ji = At(j, i, stride);
    const std::size_t atI = r.nearestRow(i) + filled[i]++;
    r.nearest[atI] = static_cast<std::uint8_t>(j);
    r.nearestDistance[atI] = d;
    r.nearestRelative[atI] = static_cast<std::int16_t>(r.relative[ij]);
    r.nearestDirection[atI] = static_cast<std::int16_t>(r.direction[ij]);
    r.nearestTurn[atI] = static_cast<std::int16_t>(Mod360(r.angle[j] - r.direction[ij]));
    if (i == j) continue;
    const std::size_t atJ = r.nearestRow(j) + filled[j]++;
    r.nearest[atJ] = static_cast<std::uint8_t>(i);
    r.nearestDistance[atJ] = d;
    r.nearestRelative[atJ] = static_cast<std::int16_t>(r.relative[ji]);
    r.nearestDirection[atJ] = static_cast<std::int16_t>(r.direction[ji]);
    r.nearestTurn[atJ] = static_cast<std::int16_t>(Mod360(r.angle[i] - r.direction[ji]));
    if (d > s.minPairDistance) {
      const int turn = Mod360(r.angle[i] - r.direction[ij]), secondTurn = Mod360(r.angle[j] - r.direction[ij]);
      r.pairs[total++] = {d,
                          static_cast<std::uint8_t>(i),
                          static_cast<std::uint8_t>(j),
                          r.direction[ij],
                          r.relative[ij],
                          static_cast<std::uint16_t>(turn),
                          static_cast<std::uint16_t>(secondTurn),
                          static_cast<std::uint8_t>(NearestCentre(turn) * kTurnCentres + NearestCentre(secondTurn))};
    }
  }
  r.pairCount = total;
  r.pairs[total] = {kPairListEnd, 0, 0, 0, 0, 0, 0, 0};
  // The same pairs grouped by both turns, each group in distance order.
  std::array<int, kTurnGroups + 1>& start = r.groupStart;
  start.fill(0);
  // The centres within reach (kTurnReach = kTurnGroupDegrees) of a turn 0..359: the two it lies
  // between, and the one before when it lies on a centre; a pair's groups are those of both its
  // turns.
  static_assert(kTurnReach == kTurnGroupDegrees);
  const auto forCentresOf = [](int turn, const auto& visit) {
    const int before = turn / kTurnGroupDegrees;
    if (turn % kTurnGroupDegrees == 0) visit((before + kTurnCentres - 1) % kTurnCentres);
    visit(before);
    visit((before + 1) % kTurnCentres);
  };
  const auto forGroupsOf = [&forCentresOf](int turn, int secondTurn, const auto& visit) {
    forCentresOf(turn, [&](int k) { forCentresOf(secondTurn, [&](int l) { visit(k * kTurnCentres + l); }); });
  };
  for (int q = 0; q < total; ++q)
    forGroupsOf(r.pairs[q].turn, r.pairs[q].secondTurn, [&start](int k) { ++start[k + 1]; });
  for (int k = 0; k < kTurnGroups; ++k) start[k + 1] += start[k];
  std::array<int, kTurnGroups> next{};
  std::copy_n(start.begin(), kTurnGroups, next.begin());
  GroupedPairs& grouped = r.groupedPairs;
  // Every field holds kPairLanes entries more than the groups, so a block may start anywhere.
  const std::size_t lanes = static_cast<std::size_t>(start[kTurnGroups] + kPairLanes);
  for (std::vector<std::int16_t>* field :
       {&grouped.distance, &grouped.direction, &grouped.relative, &grouped.turn, &grouped.secondTurn})
    field->assign(lanes, 0);
  grouped.first.assign(lanes, 0);
  grouped.second.assign(lanes, 0);
  for (int q = 0; q < total; ++q) {
    const MinutiaPair& p = r.pairs[q];
    forGroupsOf(p.turn, p.secondTurn, [&](int k) {
      const auto at = static_cast<std::size_t>(next[k]++);
      grouped.distance[at] = static_cast<std::int16_t>(p.distance);
      grouped.direction[at] = static_cast<std::int16_t>(p.direction);
      grouped.relative[at] = static_cast<std::int16_t>(p.relative);
      grouped.turn[at] = static_cast<std::int16_t>(p.turn);
      grouped.secondTurn[at] = static_cast<std::int16_t>(p.secondTurn);
      grouped.first[at] = p.first;
      grouped.second[at] = p.second;
    });
  }
}

// The wide lanes below are 32 bytes and pass between this file's own functions only, all of them
// inlined into the voting step's AVX2 form: what the compilers note about passing such vectors
// without AVX does not concern them.
#pragma GCC diagnostic ignored "-Wpsabi"

// Values of the pair lists side by side, `count` at a time (8 in SSE2 registers, 16 in AVX2
// ones); comparisons give -1 on the lanes that hold. Entries of the vote table and bytes of the
// pair lists likewise, one a lane.
struct NarrowLanes {
  static constexpr int count = 8;
  typedef std::int16_t Values __attribute__((vector_size(16)));
  typedef std::uint16_t Entries __attribute__((vector_size(16)));
  typedef std::uint8_t Bytes __attribute__((vector_size(8)));
  static constexpr Values index = {0, 1, 2, 3, 4, 5, 6, 7};
};
struct WideLanes {
  static constexpr int count = 16;
  typedef std::int16_t Values __attribute__((vector_size(32)));
  typedef std::uint16_t Entries __attribute__((vector_size(32)));
  typedef std::uint8_t Bytes __attribute__((vector_size(16)));
  static constexpr Values index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
};
static_assert(WideLanes::count <= kPairLanes);

template <typename V, typename T>
[[gnu::always_inline]] inline V Load(const T* from) {
  V v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// What the lanes of the other set's pairs are compared with: a pair's fields and its longest
// partner.
struct AbLanes {
  std::int16_t direction, relative, turn, secondTurn, longest;
};

// kPartnerLanes minutiae of a row by distance side by side.
static_assert(kPartnerLanes == NarrowLanes::count);
using PartnerLanes = NarrowLanes::Values;

// Near on every lane of differences within (-360, 360).
template <typename V>
[[gnu::always_inline]] inline V NearLanes(V difference, int tolerance) {
  tolerance = std::clamp(tolerance, 0, 360);  // the same outcome, within the lanes' range
  const auto t = static_cast<std::int16_t>(tolerance), far = static_cast<std::int16_t>(360 - tolerance);
  const V size = difference < 0 ? -difference : difference;
  return (size <= t) | (size >= far);
}

// Bit l set for each lane l that holds (-1): the lanes packed into bytes, whose signs are the bits.
[[gnu::always_inline]] inline std::uint32_t LaneMask(NarrowLanes::Values holds) {
  __m128i v;
  std::memcpy(&v, &holds, sizeof v);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(v, _mm_setzero_si128())));
}
[[gnu::always_inline]] inline std::uint32_t LaneMask(WideLanes::Values holds) {
  __m128i low, high;
  std::memcpy(&low, &holds, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&holds) + sizeof low, sizeof high);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

#if defined(__GNUC__) && defined(__x86_64__)
// For each set of 8 lanes (bit l for lane l), the lanes in it in order, then zeros.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kKeptLanes = [] {
  std::array<std::array<std::uint8_t, 8>, 256> lanes{};
  for (int mask = 0; mask < 256; ++mask) {
    int k = 0;
    for (int l = 0; l < 8; ++l)
      if (mask >> l & 1) lanes[mask][k++] = static_cast<std::uint8_t>(l);
  }
  return lanes;
}();

// The entries (firsts[l] + rowA) | (seconds[l] + rowB) << 16 of the lanes l in `mask`, of 16,
// written side by side from `out` on; returns the end. Sixteen words are written in any case.
__attribute__((target("avx2,popcnt"))) inline std::uint32_t* KeepSixteen(std::uint32_t mask, const std::uint8_t* firsts,
                                                                         const std::uint8_t* seconds,
                                                                         std::uint32_t rowA, std::uint32_t rowB,
                                                                         std::uint32_t* out) {
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(firsts));
  const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(seconds));
  const __m256i a = _mm256_set1_epi32(static_cast<int>(rowA)), b = _mm256_set1_epi32(static_cast<int>(rowB));
  for (int half = 0; half < 2; ++half) {
    const std::uint32_t lanes = mask >> (8 * half) & 255;
    const __m128i fs = half == 0 ? f : _mm_srli_si128(f, 8), gs = half == 0 ? g : _mm_srli_si128(g, 8);
    const __m256i e = _mm256_or_si256(_mm256_add_epi32(_mm256_cvtepu8_epi32(fs), a),
                                      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtepu8_epi32(gs), b), 16));
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kKeptLanes[lanes].data())));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(e, order));
    out += __builtin_popcount(lanes);
  }
  return out;
}
// x less `by` on the lanes where x is at least that much.
__attribute__((target("avx2"))) inline __m256i LessWhereAtLeast(__m256i x, __m256i by) {
  return _mm256_sub_epi32(x, _mm256_andnot_si256(_mm256_cmpgt_epi32(by, x), by));
}

__attribute__((target("avx2"))) inline int SumOfLanes(__m256i v) {
  const __m128i halves = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i pairs = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0x4e));
  return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xb1)));
}

// The agreement of block orientations over n blocks (a multiple of kBlockLanes): the first set's
// `degreesA`, turned by `half` (0..179), against the second set's entries of `degreesB` under
// them (`cell`; two entries read at a time), both below 383 with 255 for background. Adds the
// blocks where both are foreground to `compared`, those that agree within kBlockAgreement to
// `agree`.
__attribute__((target("avx2"))) inline void CompareBlocksEight(const std::uint16_t* degreesA, const std::int32_t* cell,
                                                               int n, const std::uint16_t* degreesB, int half,
                                                               int& compared, int& agree) {
  const __m256i background = _mm256_set1_epi32(kBackgroundDegrees), low = _mm256_set1_epi32(0xffff);
  const __m256i turn = _mm256_set1_epi32(half), full = _mm256_set1_epi32(360), straight = _mm256_set1_epi32(180);
  const __m256i within = _mm256_set1_epi32(kBlockAgreement);
  __m256i bothSum = _mm256_setzero_si256(), agreeSum = _mm256_setzero_si256();
  for (int k = 0; k < n; k += kBlockLanes) {
    const __m256i a = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(degreesA + k)));
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cell + k));
    const __m256i b = _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(degreesB), at, 2), low);
    const __m256i both = _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(a, background), _mm256_cmpeq_epi32(b, background)), _mm256_set1_epi32(1));
    const __m256i turned = LessWhereAtLeast(LessWhereAtLeast(_mm256_add_epi32(a, turn), full), straight);
    __m256i gap = _mm256_abs_epi32(_mm256_sub_epi32(turned, b));
    gap = LessWhereAtLeast(LessWhereAtLeast(gap, straight), straight);
    gap = _mm256_min_epi32(gap, _mm256_sub_epi32(straight, gap));  // folded to 0..90
    bothSum = _mm256_add_epi32(bothSum, both);
    agreeSum = _mm256_add_epi32(agreeSum, _mm256_and_si256(both, _mm256_cmpgt_epi32(within, gap)));
  }
  compared += SumOfLanes(bothSum);
  agree += SumOfLanes(agreeSum);
}
#endif

struct Alignment {
  std::int64_t score = 0;
  int t = 0;
  FixedPoint shift;
  int matched = 0;
  int a = 0, b = 0;  // reference minutiae of the first set
  std::int64_t overlap = 1;
};

class Matcher {
 public:
  Matcher(const MatchRelations& a, const MatchRelations& b, const MatchSettings& s, MatchWorkspace& w)
      : s_(s), w_(w), A_(a), B_(b) {}

  int Score() {
    nA_ = A_.count;
    nB_ = B_.count;
    if (nA_ <= 3 || nB_ <= 3) return 0;
    stride_ = nB_;
    m_ = (std::max(nA_, nB_) + 3 * std::min(nA_, nB_)) / 4;
    nearAngle_ = NearTable(w_.nearAngle, s_.angleTolerance);
    nearDirection_ = NearTable(w_.nearDirection, s_.directionTolerance);
    Compatibility();
    Vote();
    RankCandidates();
    Alignment first = FirstPass();
    if (first.score <= 0) return 0;
    std::int64_t score = Refine(first, w_.bestPartner, kFirstSupportHigh) / m_ / 100;
    score = OrientationCheck(score, first);
    if (score >= 1 && score < kSecondPassBelow) {
      Alignment second = SecondPass(first);
      std::int64_t again = second.score > 0 ? Refine(second, w_.secondPartner, kSecondSupportHigh) / m_ / 100 : 0;
      if (again != 0) again = OrientationCheck(again, second);
      score = (score + again) >> 1;
    }
    return static_cast<int>(std::min<std::int64_t>(score, kHighestScore));
  }

 private:
  std::size_t X(int a, int c) const { return At(a, c, stride_); }
  int TypeFactor(int a, int c) const { return A_.type[a] == B_.type[c] ? kSameType : s_.typeMismatchFactor; }
  int XA(int i) const { return A_.x[i]; }
  int YA(int i) const { return A_.y[i]; }
  int XB(int j) const { return B_.x[j]; }
  int YB(int j) const { return B_.y[j]; }

  // Which minutiae of the two sets may correspond at all: directions within the rotation band,
  // weighted by how alike their qualities and types are.
  void Compatibility() {
    const int band = s_.angleTolerance + s_.directionTolerance;
    const std::uint16_t* angleB = B_.angle.data();
    const std::uint8_t *qualityB = B_.quality.data(), *typeB = B_.type.data();
    const int mismatch = s_.typeMismatchWeight, nA = nA_, nB = nB_;
    // Per row, the band and type factors and the quality differences first, then the quality
    // weights looked up (from a copy of the table that no store can change), each in a loop the
    // compiler widens.
    std::array<int, 256> qualityWeight;
    std::copy(w_.qualityWeight.begin(), w_.qualityWeight.end(), qualityWeight.begin());
    std::array<int, kMatchMinutiae> factor, difference;
    for (int a = 0; a < nA; ++a) {
      const int angleA = A_.angle[a], qualityA = A_.quality[a], typeA = A_.type[a];
      std::uint16_t* rotation = &w_.rotation[X(a, 0)];
      std::uint16_t* compatibility = &w_.compatibility[X(a, 0)];
      for (int c = 0; c < nB; ++c) {
        // Both angles are 0..359.
        int rot = angleB[c] - angleA;
        rot += rot < 0 ? 360 : 0;
        rotation[c] = static_cast<std::uint16_t>(rot);
        const int inBand = static_cast<int>(rot <= band) | static_cast<int>(rot >= 360 - band);
        const int same = -static_cast<int>(typeA == typeB[c]);  // all ones or none
        factor[c] = inBand * ((kSameType & same) | (mismatch & ~same));
        difference[c] = std::abs(qualityB[c] - qualityA) & 255;
      }
      for (int c = 0; c < nB; ++c)
        compatibility[c] = static_cast<std::uint16_t>(std::clamp(factor[c] * qualityWeight[difference[c]], 0, 65535));
    }
  }

  // Pairs of similar length in both sets vote for the two correspondences they imply when
  // directions, relative angles and the implied rotation agree.
  void Vote() {
    for (int a = 0; a < nA_; ++a) std::fill_n(w_.votes.begin() + static_cast<std::ptrdiff_t>(X(a, 0)), nB_, 0);
    if (s_.directionTolerance < 0) return;  // no segment turns by less than nothing
    // Too many pair comparisons: the longest pairs of both lists go, one length at a time,
    // until the product is small enough or the lists hold nothing of kShortestTrimmedDistance
    // or longer. The product only grows with the length kept, so the lists end at the longest
    // length L (the lengths below L kept) whose product is small enough, found by halving.
    int pa = A_.pairCount, pb = B_.pairCount;
    if (std::int64_t{pa} * pb > kMostPairProduct) {
      const auto below = [](const MatchRelations& r, int length) {
        return static_cast<int>(std::partition_point(r.pairs.begin(), r.pairs.begin() + r.pairCount,
                                                     [length](const MinutiaPair& p) { return p.distance < length; }) -
                                r.pairs.begin());
      };
      int low = kShortestTrimmedDistance, high = kMostMinutiaDistance + 1;  // the product holds at low, not at high
      while (high - low > 1) {
        const int middle = (low + high) / 2;
        (std::int64_t{below(A_, middle)} * below(B_, middle) > kMostPairProduct ? high : low) = middle;
      }
      pa = below(A_, low);
      pb = below(B_, low);
    }
    // Sixteen lanes at a time where the processor has AVX2, else eight.
#if defined(__GNUC__) && defined(__x86_64__)
    if (platform::processorHasAvx2()) return VoteWide(pa, pb);
#endif
    VoteIn<NarrowLanes>(pa, pb);
  }

#if defined(__GNUC__) && defined(__x86_64__)
  __attribute__((target("avx2"))) void VoteWide(int pa, int pb) { VoteIn<WideLanes>(pa, pb); }
#endif

  // The lanes whose turn has the centre after `before` (half a group before the centre) as its
  // nearest one.
  template <typename Lanes>
  [[gnu::always_inline]] static Lanes FromCentre(Lanes turn, std::int16_t before) {
    Lanes fromCentre = turn - before;
    fromCentre += (fromCentre < 0) & 360;
    fromCentre -= (fromCentre >= 360) & 360;
    return fromCentre < kTurnGroupDegrees;
  }

  // The votes of the first pa pairs of A with the first pb of B, L::count of B's at a time.
  template <typename L>
  [[gnu::always_inline]] void VoteIn(int pa, int pb) {
    using Lanes = typename L::Values;
    constexpr int kLanes = L::count;
    // Votes are counts, so B's pairs may be visited in any order: by their groups of turns, each
    // in distance order, and in a group only the pairs the trimming kept (shorter than `cut`).
    // With an angle tolerance of at most kTurnReach / 2, an A pair reads the one group nearest
    // its turn, which holds every B pair it may vote with; with a wider one, every group, each
    // for the pairs whose nearest group it is.
    const int cut = B_.pairs[pb].distance;
    const int tolerance = s_.distanceTolerance, angle = std::max(s_.angleTolerance, 0);
    const bool oneGroup = angle <= kTurnReach / 2;
    const std::array<int, kTurnGroups + 1>& start = B_.groupStart;
    std::array<int, kTurnGroups>& low = w_.groupLow;
    std::copy_n(start.begin(), kTurnGroups, low.begin());
    // Locals, so that the stores cannot be taken to change them.
    const GroupedPairs& grouped = B_.groupedPairs;
    const std::int16_t* distances = grouped.distance.data();
    const std::int16_t *directions = grouped.direction.data(), *relatives = grouped.relative.data();
    const std::int16_t *turns = grouped.turn.data(), *secondTurns = grouped.secondTurn.data();
    const std::uint8_t *firsts = grouped.first.data(), *seconds = grouped.second.data();
    // Room for a batch and for every pair of B with one A pair.
    const std::size_t room = static_cast<std::size_t>(kVoteBatch + B_.pairCount + kPairLanes);
    if (w_.voteEntries.size() < room) w_.voteEntries.resize(room);
    kept_ = 0;
    const int directionTolerance = s_.directionTolerance;
    const int half = kTurnGroupDegrees / 2;
    for (int p = 0; p < pa; ++p) {
      const MinutiaPair& ab = A_.pairs[p];
      const int a = ab.first, b = ab.second;
      const int rel = ab.relative, dir = ab.direction;
      const int shortest = ab.distance - tolerance, longest = std::min(ab.distance + tolerance, cut - 1);
      const AbLanes lane{static_cast<std::int16_t>(dir), static_cast<std::int16_t>(rel),
                         static_cast<std::int16_t>(ab.turn), static_cast<std::int16_t>(ab.secondTurn),
                         static_cast<std::int16_t>(std::max(longest, -1))};
      const auto below = static_cast<std::int16_t>(std::clamp(shortest, 0, kMostMinutiaDistance + 1));
      // Where the votes of this pair's correspondences go: X(a, c) and X(b, d) of a B pair
      // (c, d), both below 40,000.
      const auto votesOfA = static_cast<std::uint16_t>(X(a, 0)), votesOfB = static_cast<std::uint16_t>(X(b, 0));
      const int nearest = ab.nearestGroup;
      for (int k = oneGroup ? nearest : 0; k < (oneGroup ? nearest + 1 : kTurnGroups); ++k) {
        const int end = start[k + 1];
        // A block of pairs at a time from the group's first pair not shorter than this pair's
        // shortest partner, each test on every lane: the tests fail at random, so branching on
        // each costs more than evaluating all of them. The rotations the pair implies for its
        // two correspondences, rotation(a, c) - r and rotation(b, d) - r, are taken mod 360 as
        // turn(cd) - turn(ab) and secondTurn(cd) - secondTurn(ab), which need nothing but the
        // pairs. A block mostly holds all the group's pairs of this length, so that a second
        // block is rare. The pairs of the group shorter than this pair's shortest partner lead
        // the block, and later A pairs are no shorter: the group's start moves on past them.
        const auto centreK = static_cast<std::int16_t>(k / kTurnCentres * kTurnGroupDegrees - half);
        const auto centreL = static_cast<std::int16_t>(k % kTurnCentres * kTurnGroupDegrees - half);
        for (int q = low[k];; q += kLanes) {
          const Lanes inGroup = L::index < static_cast<std::int16_t>(std::min(end - q, kLanes));
          const Lanes distance = Load<Lanes>(distances + q);
          const Lanes tooShort = distance < below;
          const int leading = __builtin_ctz(~LaneMask(tooShort & inGroup));
          low[k] = low[k] == q ? q + leading : low[k];
          const Lanes turn = Load<Lanes>(turns + q), secondTurn = Load<Lanes>(secondTurns + q);
          // r not strictly between the direction tolerance and 360 less it: r near 0 within it.
          Lanes ok = inGroup & ~tooShort & (distance <= lane.longest) &
                     NearLanes(Load<Lanes>(directions + q) - lane.direction, directionTolerance) &
                     NearLanes(Load<Lanes>(relatives + q) - lane.relative, angle) & NearLanes(turn - lane.turn, angle) &
                     NearLanes(secondTurn - lane.secondTurn, angle);
          if (!oneGroup) ok &= FromCentre(turn, centreK) & FromCentre(secondTurn, centreL);
          Keep<L>(LaneMask(ok), firsts + q, seconds + q, votesOfA, votesOfB);
          if (q + kLanes >= end || distances[q + kLanes - 1] > longest) break;
        }
      }
      if (kept_ > kVoteBatch) CastVotes();
    }
    CastVotes();
  }

  // Keeps the pairs of the lanes in `mask` (B pairs firsts[l], seconds[l]) for the vote, each
  // as its two entries of the vote table in one word: sixteen lanes by a table of the lanes of
  // each mask, without branches (lanes are kept at random), else one lane after the other.
  template <typename L>
  [[gnu::always_inline]] void Keep(std::uint32_t mask, const std::uint8_t* firsts, const std::uint8_t* seconds,
                                   std::uint32_t rowA, std::uint32_t rowB) {
    std::uint32_t* out = w_.voteEntries.data() + kept_;
#if defined(__GNUC__) && defined(__x86_64__)
    if constexpr (L::count == 16) {
      kept_ = static_cast<int>(KeepSixteen(mask, firsts, seconds, rowA, rowB, out) - w_.voteEntries.data());
      return;
    }
#endif
    for (; mask != 0; mask &= mask - 1) {
      const int l = __builtin_ctz(mask);
      *out++ = (firsts[l] + rowA) | (seconds[l] + rowB) << 16;
    }
    kept_ = static_cast<int>(out - w_.voteEntries.data());
  }

  // The kept pairs vote for their correspondences where both minutiae of each are compatible.
  void CastVotes() {
    const std::uint32_t* entries = w_.voteEntries.data();
    const std::uint16_t* compatibility = w_.compatibility.data();
    std::int32_t* votes = w_.votes.data();
    for (int e = 0; e < kept_; ++e) {
      const std::uint32_t first = entries[e] & 0xffff, second = entries[e] >> 16;
      const int both = static_cast<int>(compatibility[first] != 0) & static_cast<int>(compatibility[second] != 0);
      votes[first] += both;
      votes[second] += both;
    }
    kept_ = 0;
  }

  // Each minutia of the first set with its best-voted partner, ranked by votes.
  void RankCandidates() {
    for (int a = 0; a < nA_; ++a) {
      // The first of the most votes (none above 0: the first minutia, with none), the most found
      // in a loop the compiler widens.
      const std::int32_t* votes = &w_.votes[X(a, 0)];
      std::int32_t most = 0;
      for (int c = 0; c < nB_; ++c) most = std::max(most, votes[c]);
      int second = 0;
      while (most > 0 && votes[second] != most) ++second;
      w_.candidates[a] = {static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(second), most};
    }
    // Ties stay in index order: counted out by votes where they are few, as they mostly are.
    std::int32_t most = 0;
    for (int a = 0; a < nA_; ++a) most = std::max(most, w_.candidates[a].votes);
    if (most >= kCountedVotes) {
      std::sort(w_.candidates.begin(), w_.candidates.begin() + nA_,
                [](const MatchCandidate& l, const MatchCandidate& r) {
                  return l.votes != r.votes ? l.votes > r.votes : l.first < r.first;
                });
      return;
    }
    std::array<int, kCountedVotes + 1> start{};  // of the candidates with more votes than v, at v
    for (int a = 0; a < nA_; ++a) ++start[static_cast<std::size_t>(kCountedVotes - 1 - w_.candidates[a].votes)];
    int sum = 0;
    for (int& s : start) {
      const int c = s;
      s = sum;
      sum += c;
    }
    std::array<MatchCandidate, kMatchMinutiae> ranked;
    for (int a = 0; a < nA_; ++a)
      ranked[static_cast<std::size_t>(start[static_cast<std::size_t>(kCountedVotes - 1 - w_.candidates[a].votes)]++)] =
          w_.candidates[a];
    std::copy_n(ranked.begin(), nA_, w_.candidates.begin());
  }

  // Whether j of the second set agrees with i of the first around a reference (a, c), from their
  // compatibility, the difference of their angles seen from a and c (`relative`) and of the
  // directions of the lines a-i and c-j (`r`; both differences of two angles 0..359), the
  // reference's rotation and theirs. Every test at once: they fail at random, and mostly one of
  // them fails.
  int Agrees(int compat, int relative, int r, int rotRef, int rotation) const {
    return static_cast<int>(compat != 0) & nearAngle_[relative] & nearDirection_[r] & nearAngle_[rotRef - r] &
           nearAngle_[rotation - r];
  }

  // Whether PairAround(a, c) pairs i with j.
  bool PairedAround(int a, int c, int i, int j) const {
    const std::size_t ai = At(a, i, A_.capacity), cj = At(c, j, B_.capacity);
    const int dai = A_.distance[ai], dcj = B_.distance[cj];
    if (dai < s_.minPairDistance || dcj < std::max(s_.minPairDistance, dai - kReferenceSlack) ||
        dcj > dai + kReferenceSlack)
      return false;
    return Agrees(w_.compatibility[X(i, j)], B_.relative[cj] - A_.relative[ai], B_.direction[cj] - A_.direction[ai],
                  w_.rotation[X(a, c)], w_.rotation[X(i, j)]) != 0;
  }

  // The minutiae that agree with the reference (a, c), each with the partners whose angles
  // agree, by distance; compatibility is left to the assignment. The partners of i lie at about
  // i's distance from a around c: they are read from c's minutiae by distance, a block at a
  // time, every test on every lane, and the lanes passing them are laid side by side without
  // branches, as they pass at random. The rotation of i and j against the line's, rotation(i, j)
  // - r, is the difference of their angles seen from the lines a-i and c-j, which the rows hold.
  void PairAround(int a, int c) {
    const int rotRef = w_.rotation[X(a, c)], minPair = s_.minPairDistance;
    const int angle = s_.angleTolerance, direction = s_.directionTolerance;
    // Locals, so that the stores into the byte tables cannot be taken to change them.
    const int nA = nA_;
    const std::size_t rowC = B_.nearestRow(c);
    const std::uint8_t* byDistance = &B_.nearest[rowC];
    const auto* distances = reinterpret_cast<const std::int16_t*>(&B_.nearestDistance[rowC]);
    const std::int16_t* relativeC = &B_.nearestRelative[rowC];
    const std::int16_t* directionC = &B_.nearestDirection[rowC];
    const std::int16_t* turnC = &B_.nearestTurn[rowC];
    // The minutiae of A by their distance from a: the window's start in B only moves forward.
    const std::size_t rowA = A_.nearestRow(a);
    const std::uint8_t* aByDistance = &A_.nearest[rowA];
    const std::uint16_t* aDistances = &A_.nearestDistance[rowA];
    const std::int16_t* relativeA = &A_.nearestRelative[rowA];
    const std::int16_t* directionA = &A_.nearestDirection[rowA];
    const std::int16_t* turnA = &A_.nearestTurn[rowA];
    std::uint8_t* pairedCount = w_.pairedCount.data();
    std::uint8_t* pairedList = w_.pairedList.data();
    int first = 0;
    for (int n = 0; n < nA; ++n) {
      const int i = aByDistance[n], dai = aDistances[n];
      pairedCount[i] = 0;
      if (dai < minPair) continue;
      const auto low = static_cast<std::int16_t>(std::max(minPair, dai - kReferenceSlack));
      const auto high = static_cast<std::int16_t>(dai + kReferenceSlack);
      // Past the nearer ones: they lead each block, as the row is sorted by distance.
      for (int nearer = kPartnerLanes; nearer == kPartnerLanes; first += nearer)
        nearer = __builtin_popcount(LaneMask(Load<PartnerLanes>(distances + first) < low));
      const std::int16_t rel = relativeA[n], dir = directionA[n], turn = turnA[n];
      // rotation(a, c) - r, for r = direction(c, j) - direction(a, i), is taken as the difference
      // of two angles, (rotation(a, c) + direction(a, i)) mod 360 - direction(c, j).
      int rotated = rotRef + dir;
      rotated -= rotated >= 360 ? 360 : 0;
      std::uint8_t* list = &pairedList[X(i, 0)];
      int k = 0;
      for (int p = first;; p += kPartnerLanes) {
        const PartnerLanes inWindow = Load<PartnerLanes>(distances + p) <= high;
        const PartnerLanes directions = Load<PartnerLanes>(directionC + p);
        const std::uint32_t holds = LaneMask(inWindow & NearLanes(Load<PartnerLanes>(relativeC + p) - rel, angle) &
                                             NearLanes(directions - dir, direction) &
                                             NearLanes(static_cast<std::int16_t>(rotated) - directions, angle) &
                                             NearLanes(Load<PartnerLanes>(turnC + p) - turn, angle));
        if (holds != 0)  // mostly not
          for (int l = 0; l < kPartnerLanes; ++l) {
            list[k] = byDistance[p + l];
            k += static_cast<int>(holds >> l & 1);
          }
        if (LaneMask(inWindow) >> (kPartnerLanes - 1) == 0) break;
      }
      pairedCount[i] = static_cast<std::uint8_t>(k);
    }
  }

  // The points `xy` (n of them, side by side, in whole blocks) moved by p = M (xy + before),
  // unscaled, + after, for the 1024-scaled matrix M of rows `row0` and `row1`, four at a time;
  // `cell` gets the entry of onto.foreground under each (kOffTheMap off the map, or nearer to
  // its top or left edge than `least`), `image` (when not null) the points.
  static_assert(kPointLanes == 4);
  static void Place(const std::int16_t* xy, int n, FixedPoint row0, FixedPoint row1, FixedPoint before,
                    FixedPoint after, const MatchRelations& onto, int least, FixedPoint* image, std::int32_t* cell) {
    const auto pairOf = [](int first, int second) {
      return _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(first)) |
                                             static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16));
    };
    const __m128i m0 = pairOf(row0.x, row0.y), m1 = pairOf(row1.x, row1.y), add = pairOf(before.x, before.y);
    const __m128i half = _mm_set1_epi32(kTrigScale / 2), afterX = _mm_set1_epi32(after.x),
                  afterY = _mm_set1_epi32(after.y), beforeLeast = _mm_set1_epi32(least - 1);
    const __m128i limitX = _mm_set1_epi32(16 * onto.columns), limitY = _mm_set1_epi32(16 * onto.rows);
    const __m128i off = _mm_set1_epi32(kOffTheMap);
    for (int k = 0; k < n; k += kPointLanes) {
      const __m128i v = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xy + 2 * k)), add);
      const __m128i px = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, m0), half), 10), afterX);
      const __m128i py = _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, m1), half), 10), afterY);
      // On the map: least <= x < 16 columns and least <= y < 16 rows, where the block is
      // (y >> 4, x >> 4).
      const __m128i within =
          _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(px, beforeLeast), _mm_cmplt_epi32(px, limitX)),
                        _mm_and_si128(_mm_cmpgt_epi32(py, beforeLeast), _mm_cmplt_epi32(py, limitY)));
      const __m128i at = _mm_add_epi32(_mm_slli_epi32(_mm_srai_epi32(py, 4), 6), _mm_srai_epi32(px, 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + k),
                       _mm_or_si128(_mm_and_si128(within, at), _mm_andnot_si128(within, off)));
      if (image != nullptr) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + k), _mm_unpacklo_epi32(px, py));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(image + k + 2), _mm_unpackhi_epi32(px, py));
      }
    }
  }

  // rotatePoint with the turn's table entries looked up once for the many points it moves; t is
  // 0..359.
  struct Turn {
    int cs, sn;
    Turn(int t, const Matcher& m) : cs(m.cosines_[t]), sn(m.sines_[t]) {}
    FixedPoint Apply(int x, int y) const { return {unscale(cs * x - sn * y), unscale(sn * x + cs * y)}; }
    FixedPoint Apply(int x, int y, const FixedPoint& shift) const {
      const FixedPoint p = Apply(x, y);
      return {p.x + shift.x, p.y + shift.y};
    }
  };

  // The rigid alignment fixed by the references (a, c) and (b, d): overlap both ways, greedy
  // assignment of the paired minutiae, and whether its score exceeds `best` (then in `out`;
  // nothing scored counts as 0).
  bool TryAlignment(int a, int c, int b, int d, int ovMin, std::int64_t best, Alignment& out) {
    int t = B_.direction[At(c, d, B_.capacity)] - A_.direction[At(a, b, A_.capacity)];
    t += t < 0 ? 360 : 0;
    const int e = ((t % 180) + A_.block[a]) % 180;
    const int gap = std::abs(e - B_.block[c]);
    if (gap >= kBlockAgreement && gap < kBlockDisagreementEnd) return false;
    const Turn turn(t, *this);
    const FixedPoint turned = turn.Apply(XA(a), YA(a));
    const FixedPoint shift{XB(c) - turned.x, YB(c) - turned.y};
    // Locals, so that the stores into the byte tables cannot be taken to change them.
    const int nA = nA_, nB = nB_;
    const std::uint16_t *xB = B_.x.data(), *yB = B_.y.data();
    std::uint8_t* pairedCount = w_.pairedCount.data();
    std::uint8_t *imaged = w_.imaged.data(), *freeB = w_.free.data();
    std::int16_t* partner = w_.partner.data();
    FixedPoint* image = w_.image.data();
    std::int32_t* cell = w_.cell.data();
    const int cs = turn.cs, sn = turn.sn;
    // The images of A's minutiae on B's map; the minutiae with partners among them are the
    // ones to assign.
    Place(A_.xy.data(), nA, {cs, -sn}, {sn, cs}, {0, 0}, shift, B_, 1, image, cell);
    // The references count in neither overlap and are not assigned: their partners are left
    // out meanwhile.
    const std::uint8_t partnersOfA = pairedCount[a], partnersOfB = pairedCount[b];
    pairedCount[a] = pairedCount[b] = 0;
    int ovA = 0, toAssign = 0;
    for (int i = 0; i < nA; ++i) {
      const int counted = B_.foreground[cell[i]];
      ovA += counted;
      imaged[toAssign] = static_cast<std::uint8_t>(i);
      toAssign += counted & static_cast<int>(pairedCount[i] > 0);
    }
    pairedCount[a] = partnersOfA;
    pairedCount[b] = partnersOfB;
    ovA -= B_.foreground[cell[a]] + (B_.foreground[cell[b]] & static_cast<int>(b != a));
    if (ovA < ovMin) return false;
    // B's minutiae turned back onto A's map: u = p - shift, R(-t) u.
    Place(B_.xy.data(), nB, {cs, sn}, {-sn, cs}, {-shift.x, -shift.y}, {0, 0}, A_, 1, nullptr, cell);
    int ovB = 0;
    for (int j = 0; j < nB; ++j) {
      const int counted = A_.foreground[cell[j]];
      ovB += counted;
      freeB[j] = static_cast<std::uint8_t>(counted);
    }
    for (const int reference : {c, d}) {
      ovB -= freeB[reference];
      freeB[reference] = 0;
    }
    if (ovB < ovMin) return false;
    std::fill_n(partner, nA, std::int16_t{-1});
    partner[a] = static_cast<std::int16_t>(c);
    partner[b] = static_cast<std::int16_t>(d);
    const std::uint8_t* pairedList = w_.pairedList.data();
    const std::uint16_t *rotation = w_.rotation.data(), *compatibility = w_.compatibility.data();
    int matched = 0;
    std::int64_t weight = 0;
    // Greedy, in index order: each takes its nearest free partner within the radius whose
    // rotation agrees, of equally near ones the last in index order. Selections rather than
    // branches, as the tests fail at random.
    for (int n = 0; n < toAssign; ++n) {
      const int i = imaged[n];
      int chosen = -1, nearest = kAssignRadiusSquared;
      for (int k = 0; k < pairedCount[i]; ++k) {
        const int j = pairedList[X(i, k)];
        const int dx = image[i].x - xB[j], dy = image[i].y - yB[j];
        const int squared = dx * dx + dy * dy;
        const bool better = (freeB[j] != 0) & ((squared < nearest) | ((squared == nearest) & (j > chosen))) &
                            (nearAngle_[rotation[X(i, j)] - t] != 0) & static_cast<int>(compatibility[X(i, j)] != 0);
        chosen = better ? j : chosen;
        nearest = better ? squared : nearest;
      }
      const int found = static_cast<int>(chosen >= 0);
      freeB[found ? chosen : nB] = 0;
      partner[i] = static_cast<std::int16_t>(chosen);
      matched += found;
      weight += compatibility[X(i, found ? chosen : 0)] & -found;
    }
    if (matched == 0) return false;
    const std::int64_t s = weight * TypeFactor(a, c) * TypeFactor(b, d) / 100;
    const std::int64_t overlap = matched >= 10 ? std::max(ovA, ovB) : ovA + ovB - matched;
    if (!ExceedsSquaredOver(s, overlap, best)) return false;
    out = {SquaredOver(s, overlap), t, shift, matched, a, b, overlap};
    return true;
  }

  // The best alignment over the reference candidates, each with the second candidates.
  Alignment FirstPass() {
    Alignment best;
    // The tables' stride is this match's second count: nothing of an earlier match is left in them.
    std::fill_n(w_.pairedCount.begin(), nA_, std::uint8_t{0});
    const int top = w_.candidates[0].votes;
    int threshold = std::max(1, top / 2 - 1);
    if (nA_ >= kLargeSet && nB_ >= kLargeSet) threshold = std::max(threshold, kReferenceThreshold);
    int seconds = 0;
    while (seconds < nA_ && w_.candidates[seconds].votes >= kLeastSecondVotes) ++seconds;
    const int percent = s_.minOverlapPercent;
    const int ovMin = std::min((percent * nA_ + 99) / 100, (percent * nB_ + 99) / 100);
    // The second candidates' minutiae side by side, in locals that the byte stores below cannot
    // be taken to change.
    std::array<std::uint8_t, kMatchMinutiae> secondA, secondB;
    for (int k = 0; k < seconds; ++k) {
      secondA[k] = static_cast<std::uint8_t>(w_.candidates[k].first);
      secondB[k] = static_cast<std::uint8_t>(w_.candidates[k].second);
    }
    const int minPair = s_.minPairDistance, least = std::max(minPair, s_.minReferenceDistance);
    for (int r = 0; r < nA_ && w_.candidates[r].votes >= threshold; ++r) {
      const int a = w_.candidates[r].first, c = w_.candidates[r].second;
      // Ranked by votes: no later reference has more votes than this alignment's matched count.
      if (w_.candidates[r].votes <= best.matched) break;
      // The second candidates that the pairing around the reference pairs, far enough from it,
      // in rank order: where there is none, the reference tries no alignment and its pairing is
      // not made. Those at a distance from c that the pairing may take are listed first, without
      // branches (few are), then tried.
      const std::uint16_t* distanceA = &A_.distance[At(a, 0, A_.capacity)];
      const std::uint16_t* distanceB = &B_.distance[At(c, 0, B_.capacity)];
      std::uint8_t* picked = w_.pickedSeconds.data();
      int picks = 0;
      for (int k = 0; k < seconds; ++k) {
        const int dab = distanceA[secondA[k]], dcd = distanceB[secondB[k]];
        picked[picks] = static_cast<std::uint8_t>(k);
        picks += static_cast<int>(dab >= least) & static_cast<int>(dcd >= std::max(minPair, dab - kReferenceSlack)) &
                 static_cast<int>(dcd <= dab + kReferenceSlack);
      }
      int tried = 0;
      for (int n = 0; n < picks; ++n) {
        const int k = picked[n];
        picked[tried] = static_cast<std::uint8_t>(k);
        tried += static_cast<int>(PairedAround(a, c, w_.candidates[k].first, w_.candidates[k].second));
      }
      if (tried == 0) continue;
      PairAround(a, c);
      for (int n = 0; n < tried; ++n) {
        const int b = w_.candidates[picked[n]].first, d = w_.candidates[picked[n]].second;
        Alignment alignment;
        if (TryAlignment(a, c, b, d, ovMin, best.score, alignment)) {
          best = alignment;
          std::copy_n(w_.partner.begin(), nA_, w_.bestPartner.begin());
        }
        if (best.score > kEarlyEnd * m_) return best;
      }
    }
    return best;
  }

  // The alignment's weight with each pair scaled by how many of its neighbours
  // are paired too; references count only through the type factors.
  std::int64_t Refine(const Alignment& al, const std::vector<std::int16_t>& partner, int supportHigh) {
    std::fill_n(w_.pairedInSecond.begin(), nB_, std::uint8_t{0});
    for (int i = 0; i < nA_; ++i)
      if (partner[i] >= 0) w_.pairedInSecond[partner[i]] = 1;
    std::int64_t weight = 0;
    for (int i = 0; i < nA_; ++i) {
      const int j = partner[i];
      if (j < 0 || i == al.a || i == al.b) continue;
      int pi = 0, pj = 0;
      for (int k = 0; k < A_.neighbourCount[i]; ++k) pi += partner[A_.neighbours[At(i, k, A_.capacity)]] >= 0;
      for (int k = 0; k < B_.neighbourCount[j]; ++k) pj += w_.pairedInSecond[B_.neighbours[At(j, k, B_.capacity)]];
      const int support = std::clamp((1 + pi + 1 + pj) * 2048 / (A_.neighbourCount[i] + 1 + B_.neighbourCount[j] + 1),
                                     kSupportLow, supportHigh);
      weight += (w_.compatibility[X(i, j)] * support + 512) >> 10;
    }
    const std::int64_t s = weight * TypeFactor(al.a, partner[al.a]) * TypeFactor(al.b, partner[al.b]) / 100;
    return SquaredOver(s, al.overlap);
  }

  // The share of overlapping blocks whose orientations agree, squared into the score: the
  // centres of A's foreground blocks are placed on B's map all at once (blocks of B's first row
  // and column are not compared), then every block is tested without branches, as blocks fall
  // in and out at random.
  std::int64_t OrientationCheck(std::int64_t score, const Alignment& al) {
    const Turn turn(al.t, *this);
    const int half = al.t % 180;
    const int n = static_cast<int>(A_.foregroundDegrees.size());
    std::int32_t* cell = w_.cell.data();
    Place(A_.foregroundCentres.data(), n, {turn.cs, -turn.sn}, {turn.sn, turn.cs}, {0, 0}, al.shift, B_, kBlockSize,
          nullptr, cell);
    const std::uint16_t* degreesA = A_.foregroundDegrees.data();
    const std::uint16_t* degreesB = B_.blockDegrees.data();
    int compared = 0, agree = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (platform::processorHasAvx2())
      CompareBlocksEight(degreesA, cell, n, degreesB, half, compared, agree);
    else
#endif
      for (int k = 0; k < n; ++k) {
        const int blockA = degreesA[k], blockB = degreesB[cell[k]];
        const int both =
            static_cast<int>(blockA != kBackgroundDegrees) & static_cast<int>(blockB != kBackgroundDegrees);
        compared += both;
        // Both orientations are below 383 and `half` below 180: each remainder by subtractions.
        int turned = blockA + half;
        turned -= turned >= 360 ? 360 : 0;
        turned -= turned >= 180 ? 180 : 0;
        int gap = std::abs(turned - blockB);
        gap -= gap >= 180 ? 180 : 0;
        gap -= gap >= 180 ? 180 : 0;
        gap = gap > 90 ? 180 - gap : gap;
        agree += both & static_cast<int>(gap < kBlockAgreement);
      }
    if (compared == 0) return 0;
    return score * agree / compared * agree / compared;
  }

  // A low score gets a second chance: re-anchor on every ordered pair of the best alignment's pairs.
  Alignment SecondPass(const Alignment& first) {
    Alignment best;
    best.overlap = first.overlap;
    const std::vector<std::int16_t>& partner = w_.bestPartner;
    const int radius = (s_.distanceTolerance + 1) * (s_.distanceTolerance + 1);
    const int tolerance = std::clamp(s_.angleTolerance, -1, 360);
    // The paired minutiae of the best alignment, with what every trial reads of them side by
    // side; those of every trial are among them, so the others keep no partner throughout.
    std::array<std::uint8_t, kMatchMinutiae> paired, kept;
    std::array<int, kMatchMinutiae> xA, yA, xB, yB, rotation, compatibility, relative;
    int count = 0;
    for (int i = 0; i < nA_; ++i) {
      const int q = partner[i];
      paired[count] = static_cast<std::uint8_t>(i);
      if (q < 0) continue;
      xA[count] = XA(i);
      yA[count] = YA(i);
      xB[count] = XB(q);
      yB[count] = YB(q);
      rotation[count] = w_.rotation[X(i, q)];
      compatibility[count] = w_.compatibility[X(i, q)];
      ++count;
    }
    for (int u = 0; u < count; ++u) {
      const int i = paired[u], pi = partner[i];
      // The relative angles agree with those from i: the same for every trial anchored on i.
      for (int n = 0; n < count; ++n) {
        const int m = paired[n];
        relative[n] = nearAngle_[A_.relative[At(i, m, A_.capacity)] - B_.relative[At(pi, partner[m], B_.capacity)]] &
                      static_cast<int>(n != u);
      }
      for (int v = 0; v < count; ++v) {
        const int k = paired[v], pk = partner[k];
        if (v == u || (i == first.a && k == first.b) || (i == first.b && k == first.a)) continue;
        int t = B_.direction[At(pi, pk, B_.capacity)] - A_.direction[At(i, k, A_.capacity)];
        t += t < 0 ? 360 : 0;
        const Turn turn(t, *this);
        const FixedPoint turned = turn.Apply(xA[u], yA[u]);
        const FixedPoint shift{xB[u] - turned.x, yB[u] - turned.y};
        // Every test at once, in a loop the compiler widens: they fail at random.
        int weight = 0;
        for (int n = 0; n < count; ++n) {
          const FixedPoint p = turn.Apply(xA[n], yA[n], shift);
          const int dx = p.x - xB[n], dy = p.y - yB[n];
          const int d = std::abs(rotation[n] - t);
          const int holds = static_cast<int>(dx * dx + dy * dy <= radius) &
                            (static_cast<int>(d <= tolerance) | static_cast<int>(d >= 360 - tolerance)) & relative[n] &
                            static_cast<int>(n != v);
          weight += compatibility[n] & -holds;
          kept[n] = static_cast<std::uint8_t>(holds);
        }
        const std::int64_t s = std::int64_t{weight} * TypeFactor(i, pi) * TypeFactor(k, pk) / 100;
        if (ExceedsSquaredOver(s, first.overlap, best.score)) {
          best = {SquaredOver(s, first.overlap), t, shift, 0, i, k, first.overlap};
          std::fill_n(w_.secondPartner.begin(), nA_, std::int16_t{-1});
          for (int n = 0; n < count; ++n)
            if (kept[n] != 0) w_.secondPartner[paired[n]] = partner[paired[n]];
          w_.secondPartner[i] = static_cast<std::int16_t>(pi);
          w_.secondPartner[k] = static_cast<std::int16_t>(pk);
        }
      }
    }
    return best;
  }

  const MatchSettings& s_;
  MatchWorkspace& w_;
  const MatchRelations& A_;
  const MatchRelations& B_;
  int nA_ = 0, nB_ = 0, stride_ = 0;
  int kept_ = 0;                             // entries in voteEntries
  const std::uint8_t* nearAngle_ = nullptr;  // NearTable for the angle and direction tolerances
  const std::uint8_t* nearDirection_ = nullptr;
  const std::int16_t* cosines_ = fixedCosines();
  const std::int16_t* sines_ = fixedSines();
  std::int64_t m_ = 1;
};

}  // namespace

void relateFeatureSet(const FeatureSet& set, const MatchSettings& settings, MatchRelations& relations) {
  Relate(set, settings, relations);
}

PLATFORM_AVX2_CLONES int scoreRelatedSets(const MatchRelations& first, const MatchRelations& second,
                                          const MatchSettings& settings, MatchWorkspace& workspace) {
  return Matcher(first, second, settings, workspace).Score();
}

}  // namespace imaging
