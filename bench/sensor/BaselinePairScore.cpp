// The host matcher's pair score as the library computed it before its faster tables (each pair
// decoded and its neighbours found afresh, every loop branching on the pair's data), kept as it
// was so that the identification benchmark can measure it beside the library's search in the
// same run and check that both give the same scores.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "bench/sensor/BaselinePairScore.h"
#include "sensor_kit/sdk/HostMatcher.h"

namespace identify_baseline {

using lumeri_sdk::kMatcherBadKind;
using lumeri_sdk::kMatcherOk;
using lumeri_sdk::kMatcherTooLarge;
using lumeri_sdk::kMaxMatcherMinutiae;
using lumeri_sdk::kMinPairWorkspace;
using lumeri_sdk::PairAlignment;
using lumeri_sdk::ReadDirectionHistogram;

namespace {

constexpr int kMax = kMaxMatcherMinutiae;
constexpr int kNeighbours = 10;
constexpr int kSupportNeighbours = 5;
constexpr int kMaxCandidates = 12;
constexpr int kRotationWindow = 10;
constexpr int kCoarseSide = 32;
constexpr int kFineSide = 27;
constexpr int kNoChoice = -1;
constexpr int kNoMateOption = -1;

// cos and sin of 2 pi k / 64, scaled by 1024 and truncated toward zero.
constexpr std::array<int32_t, 64> kCos = {
    1024,  1019,  1004,  979,  946,  903,  851,  791,  724,  649,  568,  482,  391,  297,  199,   100,
    0,     -100,  -199,  -297, -391, -482, -568, -649, -724, -791, -851, -903, -946, -979, -1004, -1019,
    -1024, -1019, -1004, -979, -946, -903, -851, -791, -724, -649, -568, -482, -391, -297, -199,  -100,
    0,     100,   199,   297,  391,  482,  568,  649,  724,  791,  851,  903,  946,  979,  1004,  1019};
constexpr int32_t SinOf(int k) { return kCos[static_cast<size_t>((k + 48) & 63)]; }

constexpr int32_t kDirectionWeight[4] = {8, 6, 4, 3};
// The 5 x 5 fine-translation kernel without its corners.
constexpr int32_t kKernel[5][5] = {{0, 6, 7, 6, 0}, {6, 7, 8, 7, 6}, {7, 8, 8, 8, 7}, {6, 7, 8, 7, 6}, {0, 6, 7, 6, 0}};
constexpr int32_t kPlaceAgreement[3][3] = {{8, 8, 7}, {8, 7, 6}, {7, 6, 3}};
constexpr int32_t kPlaceWeight[6] = {8, 8, 7, 7, 6, 3};

struct Minutia {
  int32_t x, y, direction, index;
};

// One record, decoded and sorted by x, then y, then direction, with each minutia's neighbours.
struct Side {
  int count;
  int32_t quality;  // the low 12 bits of the quality sum
  Minutia minutiae[kMax];
  uint8_t neighbourCount[kMax];
  uint8_t neighbour[kMax][kNeighbours];
  int32_t closeness[kMax][kNeighbours];
  // The minutiae by direction: those of direction d are byDirection[directionStart[d] ..
  // directionStart[d + 1]), so a vote looks only at the directions it may pair.
  uint8_t directionStart[65];
  uint8_t byDirection[kMax];
};

// The work of one rotation of one direction.
struct RotationWork {
  Minutia probe[kMax];     // rotated, shifted, in list order
  int16_t position[kMax];  // decoded index -> place in `probe`
  int32_t fine[kFineSide][kFineSide];
  uint8_t candidateCount[kMax];
  uint8_t candidate[kMax][kMaxCandidates];
  int32_t total[kMax][kMaxCandidates];
  int32_t noMate[kMax];
  int32_t support[kMax];
  int8_t choice[kMax];
  int32_t residual[kMax][3];
  bool loses[kMax];
  bool taken[kMax];
  int32_t mean[kMax];
};

struct PairWork {
  Side sides[2];
  uint16_t coarse[kCoarseSide][kCoarseSide];
  RotationWork rotation;
};

int32_t Folded(int32_t v) {  // -32..31
  v &= 63;
  return v >= 32 ? v - 64 : v;
}
int32_t Turn(int32_t v) { return std::abs(Folded(v)); }  // 0..32

bool ListOrder(const Minutia& a, const Minutia& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.direction < b.direction;
}

// The rotation's rounding: add 512 (subtract it below -132095), then divide truncating.
int32_t Unscale(int32_t value) { return (value < -132095 ? value - 512 : value + 512) / 1024; }

int64_t RoundedQuotient(int64_t value, int64_t divisor) {  // half away from zero
  return value >= 0 ? (value + divisor / 2) / divisor : -((-value + divisor / 2) / divisor);
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

enum class Decoded { Ok, Bad, ScoresZero };

// Header first (bad: -5; a count outside 2..112: score 0), then the whole record.
Decoded DecodeRecord(const uint8_t* record, uint32_t size, Side& side) {
  if (record == nullptr || size < 7 || record[0] != 3 || record[1] != 4) return Decoded::Bad;
  const uint32_t n = record[4];
  if (n < 2 || n > kMax) return Decoded::ScoresZero;
  const uint32_t histogramBytes = (n + 71) / 8;
  if (size < 7 + 2 * n + histogramBytes + 4) return Decoded::Bad;
  uint8_t directions[kMax];
  if (!ReadDirectionHistogram(record + 7 + 2 * n, n, directions)) return Decoded::Bad;
  for (uint32_t i = 0; i < n; ++i) side.minutiae[i] = {record[7 + 2 * i], record[8 + 2 * i], directions[i], 0};
  side.count = static_cast<int>(n);
  side.quality = (record[5] << 8 | record[6]) & 0xFFF;
  std::stable_sort(side.minutiae, side.minutiae + n, ListOrder);
  for (uint32_t i = 0; i < n; ++i) side.minutiae[i].index = static_cast<int32_t>(i);
  std::fill(side.directionStart, side.directionStart + 65, 0);
  for (uint32_t i = 0; i < n; ++i) ++side.directionStart[side.minutiae[i].direction + 1];
  for (int d = 0; d < 64; ++d) side.directionStart[d + 1] += side.directionStart[d];
  uint8_t next[64];
  std::copy(side.directionStart, side.directionStart + 64, next);
  for (uint32_t i = 0; i < n; ++i) side.byDirection[next[side.minutiae[i].direction]++] = static_cast<uint8_t>(i);
  return Decoded::Ok;
}

// The (at most) 10 nearest other minutiae by city-block distance, by distance class of 4 units
// and then list order, each with its closeness weight.
void FindNeighbours(Side& side) {
  for (int i = 0; i < side.count; ++i) {
    std::array<int32_t, kMax> key{};
    int keys = 0;
    for (int j = 0; j < side.count; ++j) {
      if (j == i) continue;
      const int32_t d =
          std::abs(side.minutiae[j].x - side.minutiae[i].x) + std::abs(side.minutiae[j].y - side.minutiae[i].y);
      key[static_cast<size_t>(keys++)] = (d >> 2) << 16 | j << 9 | d;  // j < 128, d <= 510
    }
    const int kept = std::min(keys, kNeighbours);
    std::partial_sort(key.begin(), key.begin() + kept, key.begin() + keys);
    side.neighbourCount[i] = static_cast<uint8_t>(kept);
    for (int t = 0; t < kept; ++t) {
      const int32_t k = key[static_cast<size_t>(t)];
      side.neighbour[i][t] = static_cast<uint8_t>((k >> 9) & 127);
      side.closeness[i][t] = std::max(0, 80 - (k & 511));
    }
  }
}

// Every minutia of the side whose direction is `direction` (taken modulo 64).
template <typename Visit>
void ForEachOfDirection(const Side& side, int32_t direction, const Visit& visit) {
  const int d = direction & 63;
  for (int at = side.directionStart[d]; at < side.directionStart[d + 1]; ++at)
    visit(side.minutiae[side.byDirection[at]]);
}

struct Start {
  int32_t rotation = 0;
  int32_t tx = -124;
  int32_t ty = -124;
};

// Votes of every pair of similar direction for a translation, rotations d and d + 1 into one
// grid; the best peak over all grids gives the start.
Start CoarseAlignment(const Side& probe, const Side& reference, PairWork& work) {
  Start start;
  int32_t bestPeak = 0;
  const int w = std::min(kRotationWindow, 31) & ~1;
  for (int step = 64 - w; step < 64 + w; step += 2) {
    const int d = step & 63;
    std::memset(work.coarse, 0, sizeof work.coarse);
    for (int rotation : {d, (d + 1) & 63}) {
      const int32_t c = kCos[static_cast<size_t>(rotation)], s = SinOf(rotation);
      for (int i = 0; i < probe.count; ++i) {
        const Minutia& p = probe.minutiae[i];
        const int32_t ox = 128 - p.x, oy = p.y - 128;
        const int32_t ex = (ox * c + oy * s) >> 9, ey = (ox * s - oy * c) >> 9;
        for (int32_t turn = -1; turn <= 1; ++turn) {
          ForEachOfDirection(reference, p.direction + rotation + turn, [&](const Minutia& q) {
            const int32_t column = (2 * q.x + 1 + ex) >> 4, row = (2 * q.y + 1 + ey) >> 4;
            if (column >= 0 && column < kCoarseSide && row >= 0 && row < kCoarseSide) ++work.coarse[row][column];
          });
        }
      }
    }
    for (int i = 1; i < kCoarseSide - 1; ++i) {
      for (int k = 1; k < kCoarseSide - 1; ++k) {
        const auto& v = work.coarse;
        if (v[i][k] < 2) continue;
        const int32_t peak = 2 * v[i][k] + v[i][k - 1] + v[i][k + 1] + v[i - 1][k] + v[i + 1][k];
        if (peak > bestPeak) {
          bestPeak = peak;
          start = {d, 8 * k - 124, 8 * i - 124};
        }
      }
    }
  }
  return start;
}

// The affine correction u = (kx x + kr y + tx) / 65536, v = (-kr x + ky y + ty) / 65536 fitted
// to the residuals (u, v) of n pairs, every factor normalised to 16 bits.
struct ResidualFit {
  int32_t kx = 0, kr = 0, ky = 0, tx = 0, ty = 0;
};

int Normalise(uint64_t& value) {
  int halvings = 0;
  while (value >= 65536) {
    value >>= 1;
    ++halvings;
  }
  return halvings;
}

int NormaliseNumerator(int64_t& value) {
  int halvings = 0;
  while (value < -16384 || value > 16383) {
    value /= 2;
    ++halvings;
  }
  return halvings;
}

// (factor / divisor) x numerator, shifted right arithmetically (left for a negative shift).
int64_t FitTerm(int64_t factor, int64_t divisor, int64_t numerator, int shift) {
  if (shift >= 32) return 0;
  const int64_t value = factor / divisor * numerator;
  if (shift >= 0 || value == 0) return value >> std::max(shift, 0);
  // Full precision, saturated to 32 bits.
  const int left = -shift;
  if (left >= 31 || std::abs(value) > (int64_t{std::numeric_limits<int32_t>::max()} >> left)) {
    return value > 0 ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int32_t>::min();
  }
  return value * (int64_t{1} << left);
}

ResidualFit FitResiduals(const int32_t* x, const int32_t* y, const int32_t* u, const int32_t* v, int n) {
  if (n < 2) return {};
  int64_t Sx = 0, Sy = 0, Sxx = 0, Syy = 0, Sxy = 0, Su = 0, Sv = 0, Sxu = 0, Syv = 0, Sm = 0;
  for (int i = 0; i < n; ++i) {
    Sx += x[i];
    Sy += y[i];
    Sxx += int64_t{x[i]} * x[i];
    Syy += int64_t{y[i]} * y[i];
    Sxy += int64_t{x[i]} * y[i];
    Su += u[i];
    Sv += v[i];
    Sxu += int64_t{x[i]} * u[i];
    Syv += int64_t{y[i]} * v[i];
    Sm += int64_t{y[i]} * u[i] - int64_t{x[i]} * v[i];
  }
  const int64_t X0 = n * Sxx - Sx * Sx, Y0 = n * Syy - Sy * Sy;
  const int64_t X = X0 + 16384 * n, Y = Y0 + 16384 * n, T0 = X0 + Y0, T = X + Y;
  const int64_t Z = n * Sxy - Sx * Sy;
  int64_t Gx = n * Sxu - Sx * Su, Gy = n * Syv - Sy * Sv, Gs = Gx + Gy, Gr = n * Sm - Sy * Su + Sx * Sv;

  uint64_t Xn = static_cast<uint64_t>(std::max<int64_t>(X, 0)), Yn = static_cast<uint64_t>(std::max<int64_t>(Y, 0));
  uint64_t T0n = static_cast<uint64_t>(std::max<int64_t>(T0, 0)), Tn = static_cast<uint64_t>(std::max<int64_t>(T, 0));
  uint64_t Zn = static_cast<uint64_t>(Z < 0 ? -Z : Z);
  const int sX = Normalise(Xn), sY = Normalise(Yn), sT0 = Normalise(T0n), sT = Normalise(Tn), sZ = Normalise(Zn);
  const int64_t Zs = Z < 0 ? -static_cast<int64_t>(Zn) : static_cast<int64_t>(Zn);
  const uint64_t W = Zn * Zn;
  uint64_t Wn = W;
  const int sW = 2 * sZ + Normalise(Wn);
  uint64_t XY = Xn * Yn;
  const uint64_t XYfull = XY;
  const int hXY = Normalise(XY);
  uint64_t first = XY * T0n;
  const int s1 = sX + sY + hXY + sT0;
  uint64_t second = Tn * Wn;
  const int s2 = sT + sW;
  if (s1 < s2) {
    first = s2 - s1 >= 64 ? 0 : first >> (s2 - s1);
  } else {
    second = s1 - s2 >= 64 ? 0 : second >> (s1 - s2);
  }
  if (first <= second) return {};  // singular
  uint64_t Dn = first - second;
  const int sD = std::max(s1, s2) + Normalise(Dn);
  if (Dn == 0) return {};
  const int sGr = NormaliseNumerator(Gr), sGx = NormaliseNumerator(Gx), sGy = NormaliseNumerator(Gy),
            sGs = NormaliseNumerator(Gs);
  const auto D = static_cast<int64_t>(Dn);
  const int64_t halfZ = Zs / 2;
  const auto Xs = static_cast<int64_t>(Xn), Ys = static_cast<int64_t>(Yn), T0s = static_cast<int64_t>(T0n);
  ResidualFit fit;
  fit.kr = Clamp32(FitTerm(static_cast<int64_t>(XYfull), D, Gr, sD - sGr - sX - sY - 16) -
                   FitTerm(halfZ * Ys, D, Gx, sD - sGx - sZ - sY - 17) +
                   FitTerm(halfZ * Xs, D, Gy, sD - sGy - sZ - sX - 17));
  fit.kx = Clamp32(-FitTerm(halfZ * Ys, D, Gr, sD - sGr - sZ - sY - 17) +
                   FitTerm(Ys * T0s, D, Gx, sD - sGx - sY - sT0 - 16) -
                   FitTerm(static_cast<int64_t>(W), D, Gs, sD - 2 * sZ - 16 - sGs));
  fit.ky = Clamp32(FitTerm(halfZ * Xs, D, Gr, sD - sGr - sZ - sX - 17) -
                   FitTerm(static_cast<int64_t>(W), D, Gs, sD - 2 * sZ - 16 - sGs) +
                   FitTerm(Xs * T0s, D, Gy, sD - sGy - sX - sT0 - 16));
  fit.tx = Clamp32((65536 * Su - int64_t{fit.kr} * Sy - int64_t{fit.kx} * Sx) / n);
  fit.ty = Clamp32((65536 * Sv + int64_t{fit.kr} * Sx - int64_t{fit.ky} * Sy) / n);
  return fit;
}

int32_t Agreement(int32_t ex, int32_t ey, int32_t ed) {
  if (std::abs(ex) > 5 || std::abs(ey) > 5) return 0;
  const int32_t turn = std::abs(ed);
  if (turn > 3) return 0;
  return kPlaceAgreement[std::abs(ex) / 2][std::abs(ey) / 2] * kDirectionWeight[turn];
}

struct RotationScore {
  int32_t pairing = 0;
  int32_t tx = 0, ty = 0;  // the whole translation used
};

// Candidate mates of every probe minutia, and R.
int32_t FindCandidates(const Side& reference, RotationWork& r, int count) {
  bool near[kMax] = {};
  for (int p = 0; p < count; ++p) {
    const Minutia& a = r.probe[p];
    r.candidateCount[p] = 0;
    for (int j = 0; j < reference.count; ++j) {
      const Minutia& q = reference.minutiae[j];
      if (std::abs(q.x - a.x) > 18 || std::abs(q.y - a.y) > 18) continue;
      near[j] = true;
      if (Turn(a.direction - q.direction) <= 6 && r.candidateCount[p] < kMaxCandidates) {
        r.candidate[p][r.candidateCount[p]++] = static_cast<uint8_t>(j);
      }
    }
  }
  return 1 + static_cast<int32_t>(std::count(near, near + reference.count, true));
}

// Support of each candidate from the probe neighbourhood, each minutia's choice, and the
// totals of the mutual reinforcement.
void RateCandidates(const Side& probe, const Side& reference, RotationWork& r, int count) {
  std::memset(r.total, 0, sizeof r.total);
  std::memset(r.noMate, 0, sizeof r.noMate);
  for (int p = 0; p < count; ++p) {
    const Minutia& a = r.probe[p];
    const int id = a.index;
    r.choice[p] = kNoChoice;
    r.support[p] = 0;
    int32_t bestSupport = -1;
    for (int slot = 0; slot < r.candidateCount[p]; ++slot) {
      const int d = r.candidate[p][slot];
      const Minutia& md = reference.minutiae[d];
      int32_t agreement[kNeighbours] = {}, agreeing[kNeighbours] = {};
      int32_t support = 0, sum = 0;
      for (int t = 0; t < probe.neighbourCount[id]; ++t) {
        const int pn = r.position[probe.neighbour[id][t]];
        const Minutia& n = r.probe[pn];
        int32_t best = 0, bestSlot = -1;
        for (int other = 0; other < r.candidateCount[pn]; ++other) {
          const int d2 = r.candidate[pn][other];
          if (d2 == d) continue;
          const Minutia& m2 = reference.minutiae[d2];
          const int32_t g = Agreement((n.x - a.x) - (m2.x - md.x), (n.y - a.y) - (m2.y - md.y),
                                      Folded((n.direction - a.direction) - (m2.direction - md.direction)));
          if (g > best) {
            best = g;
            bestSlot = other;
          }
        }
        agreement[t] = best;
        agreeing[t] = bestSlot;
        if (t < kSupportNeighbours) support += best;
        sum += best;
      }
      for (int t = 0; t < probe.neighbourCount[id]; ++t) {
        const int pn = r.position[probe.neighbour[id][t]];
        const int32_t w = probe.closeness[id][t];
        if (agreement[t] != 0) {
          r.total[pn][agreeing[t]] += agreement[t] * w * sum / 5120;
        } else {
          r.noMate[pn] += sum * w / 256;
        }
      }
      r.total[p][slot] += sum;
      if (support > bestSupport) {
        bestSupport = support;
        r.choice[p] = static_cast<int8_t>(slot);
        r.support[p] = support;
      }
    }
  }
}

// Steps a to e: residuals, shared choices, weak support, the residual fit, and the weights P.
int32_t CheckChoices(const Side& probe, const Side& reference, RotationWork& r, int count) {
  for (int p = 0; p < count; ++p) {
    r.loses[p] = false;
    if (r.choice[p] == kNoChoice) {
      r.residual[p][0] = r.residual[p][1] = r.residual[p][2] = 0;
      continue;
    }
    const Minutia& a = r.probe[p];
    const Minutia& q = reference.minutiae[r.candidate[p][r.choice[p]]];
    r.residual[p][0] = static_cast<int8_t>(a.x - q.x);
    r.residual[p][1] = static_cast<int8_t>(a.y - q.y);
    r.residual[p][2] = static_cast<int8_t>(Folded(a.direction - q.direction));
  }
  // Shared choices, all rated before any is dropped.
  for (int p = 0; p < count; ++p) {
    if (r.choice[p] == kNoChoice) continue;
    const int d = r.candidate[p][r.choice[p]];
    bool shared = false;
    for (int o = 0; o < count && !shared; ++o) {
      shared = o != p && r.choice[o] != kNoChoice && r.candidate[o][r.choice[o]] == d;
    }
    if (!shared) continue;
    const auto closeness = [&](int at) {
      const int id = r.probe[at].index;
      const int k = probe.neighbourCount[id];
      int32_t mean[3] = {0, 0, 0};
      if (k >= 5) {
        for (int c = 0; c < 3; ++c) {
          int32_t sum = 0;
          for (int t = 0; t < k; ++t) sum += r.residual[r.position[probe.neighbour[id][t]]][c];
          mean[c] = (sum + k / 2) / k;
        }
      }
      const int32_t ex = mean[0] - r.residual[at][0], ey = mean[1] - r.residual[at][1];
      const int32_t ed = Folded(mean[2] - r.residual[at][2]);
      if (std::abs(ex / 2) > 10 || std::abs(ey / 2) > 10 || std::abs(ed) > 10) return 0;
      return 30 - std::abs(ed) / 2 - std::abs(ex / 2) - std::abs(ey / 2);
    };
    const int32_t mine = closeness(p);
    for (int o = 0; o < count; ++o) {
      if (o == p || r.choice[o] == kNoChoice || r.candidate[o][r.choice[o]] != d) continue;
      const int32_t theirs = closeness(o);
      if (theirs > mine || (theirs == mine && o < p)) {
        r.loses[p] = true;
        break;
      }
    }
  }
  int32_t fx[kMax], fy[kMax], fu[kMax], fv[kMax];
  int pairs = 0;
  for (int p = 0; p < count; ++p) {
    if (r.choice[p] == kNoChoice) continue;
    if (r.loses[p] || r.support[p] < 9) {
      r.choice[p] = kNoChoice;
      continue;
    }
    fx[pairs] = r.probe[p].x;
    fy[pairs] = r.probe[p].y;
    fu[pairs] = r.residual[p][0];
    fv[pairs] = r.residual[p][1];
    ++pairs;
  }
  const ResidualFit fit = FitResiduals(fx, fy, fu, fv, pairs);
  uint16_t P = 0;
  for (int p = 0; p < count; ++p) {
    if (r.choice[p] == kNoChoice) continue;
    const int64_t x = r.probe[p].x, y = r.probe[p].y;
    const int64_t dx = r.residual[p][0] - RoundedQuotient(fit.tx + fit.kx * x + fit.kr * y, 65536);
    const int64_t dy = r.residual[p][1] - RoundedQuotient(fit.ty - fit.kr * x + fit.ky * y, 65536);
    const int64_t ddir = r.residual[p][2] + RoundedQuotient(fit.kr, 6434);
    const int64_t hx = std::abs(dx) / 2, hy = std::abs(dy) / 2;
    if (hx > 2 || hy > 2 || std::abs(ddir) > 3) {
      r.choice[p] = kNoChoice;
      continue;
    }
    const int64_t place = hx + hy + (std::max(hx, hy) == 2 ? 1 : 0);
    P = static_cast<uint16_t>(P + kPlaceWeight[place] * kDirectionWeight[std::abs(ddir)]);
  }
  return P;
}

// F: the greedy assignment from the totals alone.
int32_t AssignGreedily(RotationWork& r, int count, int referenceCount) {
  struct Entry {
    int probe;
    int32_t best;
    int option;  // a candidate slot, or kNoMateOption
  };
  Entry queue[kMax];
  int queued = 0;
  for (int p = 0; p < count; ++p) {
    int64_t sum = r.noMate[p];
    for (int s = 0; s < r.candidateCount[p]; ++s) sum += r.total[p][s];
    r.mean[p] = static_cast<int32_t>(sum / (r.candidateCount[p] + 1));
    int32_t best = 0;
    int option = kNoMateOption;
    for (int s = 0; s < r.candidateCount[p]; ++s) {
      if (r.total[p][s] - r.mean[p] > best) {
        best = r.total[p][s] - r.mean[p];
        option = s;
      }
    }
    if (r.noMate[p] - r.mean[p] > best) {
      best = r.noMate[p] - r.mean[p];
      option = kNoMateOption;
    }
    if (best > 0) queue[queued++] = {p, best, option};
  }
  std::stable_sort(queue, queue + queued, [](const Entry& a, const Entry& b) { return a.best > b.best; });
  std::fill(r.taken, r.taken + referenceCount, false);
  int64_t mates = 0, noMates = 0;
  int front = 0;
  while (front < queued) {
    const Entry e = queue[front++];
    if (e.option == kNoMateOption) {
      noMates += e.best;
      continue;
    }
    const int d = r.candidate[e.probe][e.option];
    if (!r.taken[d]) {
      r.taken[d] = true;
      mates += e.best;
      continue;
    }
    int32_t best = 0;
    int option = kNoMateOption;
    bool found = false;
    for (int s = 0; s < r.candidateCount[e.probe]; ++s) {
      const int32_t reduced = r.total[e.probe][s] - r.mean[e.probe];
      if (!r.taken[r.candidate[e.probe][s]] && reduced > best) {
        best = reduced;
        option = s;
        found = true;
      }
    }
    if (r.noMate[e.probe] - r.mean[e.probe] > best) {
      best = r.noMate[e.probe] - r.mean[e.probe];
      option = kNoMateOption;
      found = true;
    }
    if (!found) continue;
    // Back into the queue behind the greater bests and ahead of the equal ones.
    queue[--front] = {e.probe, best, option};
    for (int at = front; at + 1 < queued && queue[at + 1].best > queue[at].best; ++at)
      std::swap(queue[at], queue[at + 1]);
  }
  return Clamp32(mates - noMates);
}

RotationScore ScoreRotation(const Side& probe, const Side& reference, const Start& start, int rotation,
                            PairWork& work) {
  RotationWork& r = work.rotation;
  const int n = probe.count;
  const int32_t c = kCos[static_cast<size_t>(rotation & 63)], s = SinOf(rotation & 63);
  for (int i = 0; i < n; ++i) {
    const Minutia& m = probe.minutiae[i];
    const int32_t x = m.x - 128, y = m.y - 128;
    r.probe[i] = {Unscale(x * c - y * s) + 128 + start.tx, Unscale(y * c + x * s) + 128 + start.ty,
                  (m.direction + rotation) & 63, m.index};
  }
  std::stable_sort(r.probe, r.probe + n, ListOrder);
  for (int i = 0; i < n; ++i) r.position[r.probe[i].index] = static_cast<int16_t>(i);

  std::memset(r.fine, 0, sizeof r.fine);
  for (int i = 0; i < n; ++i) {
    const Minutia& a = r.probe[i];
    for (int32_t step = -3; step <= 3; ++step) {
      const int32_t weight = kDirectionWeight[std::abs(step)];
      ForEachOfDirection(reference, a.direction + step, [&](const Minutia& q) {
        const int32_t dx = q.x - a.x, dy = q.y - a.y;
        if (std::abs(dx) > 22 || std::abs(dy) > 22) return;
        const int column = (dx + 22) / 2 + 2, row = (dy + 22) / 2 + 2;
        for (int kr = 0; kr < 5; ++kr) {
          for (int kc = 0; kc < 5; ++kc) r.fine[row + kr - 2][column + kc - 2] += weight * kKernel[kr][kc];
        }
      });
    }
  }
  int32_t bestTotal = 0;
  int bi = 13, bk = 13;
  for (int i = 0; i < kFineSide; ++i) {
    for (int k = 0; k < kFineSide; ++k) {
      if (r.fine[i][k] > bestTotal) {
        bestTotal = r.fine[i][k];
        bi = i;
        bk = k;
      }
    }
  }
  const int32_t shiftX = 2 * bk - 25, shiftY = 2 * bi - 25;
  for (int i = 0; i < n; ++i) {
    r.probe[i].x += shiftX;
    r.probe[i].y += shiftY;
  }
  const int32_t R = FindCandidates(reference, r, n);
  RateCandidates(probe, reference, r, n);
  const int32_t F = AssignGreedily(r, n, reference.count);
  const int32_t P = CheckChoices(probe, reference, r, n);
  const int64_t pairing = (int64_t{P} * 1000 / (R + 50) * 75 + int64_t{F} * 48) / 100;
  return {Clamp32(pairing), start.tx + shiftX, start.ty + shiftY};
}

// The similarity of one direction, 0..32768, and the alignment of its best rotation.
int32_t DirectionSimilarity(const Side& probe, const Side& reference, PairWork& work, PairAlignment* alignment) {
  const Start start = CoarseAlignment(probe, reference, work);
  const int r0 = start.rotation, r1 = (start.rotation + 1) & 63;
  const RotationScore s0 = ScoreRotation(probe, reference, start, r0, work);
  const RotationScore s1 = ScoreRotation(probe, reference, start, r1, work);
  const bool before = s0.pairing >= s1.pairing;
  const int r2 = before ? (start.rotation + 63) & 63 : (start.rotation + 2) & 63;
  const RotationScore s2 = ScoreRotation(probe, reference, start, r2, work);
  // In rotation order: before, start, next or start, next, after.
  const RotationScore* order[3] = {before ? &s2 : &s0, before ? &s0 : &s1, before ? &s1 : &s2};
  const int rotations[3] = {before ? r2 : r0, before ? r0 : r1, before ? r1 : r2};
  int bestAt = 1;
  if (order[0]->pairing > order[1]->pairing || order[2]->pairing > order[1]->pairing) {
    bestAt = order[0]->pairing >= order[2]->pairing ? 0 : 2;
  }
  const int32_t larger = order[bestAt]->pairing;
  const int32_t smaller = bestAt == 1 ? std::max(order[0]->pairing, order[2]->pairing) : order[1]->pairing;
  if (alignment != nullptr) {
    *alignment = {static_cast<uint16_t>(rotations[bestAt]), static_cast<int16_t>(order[bestAt]->tx),
                  static_cast<int16_t>(order[bestAt]->ty)};
  }
  const int64_t A = 3 * int64_t{larger} + 2 * int64_t{smaller};
  int64_t S = (A / 8 * 787 + 848700) / 1000;
  if (S < 0 || (S & (int64_t{1} << 22)) != 0) S = 0;
  return static_cast<int32_t>(std::min<int64_t>(S, 32768));
}

int32_t FinalScore(int32_t L, const Side& a, const Side& b) {
  int32_t o = a.quality * 1024 / a.count + b.quality * 1024 / b.count;
  o = 2950 - std::min(o, 11264) * 150 / 1024;
  const int32_t m = std::min(a.count, b.count);
  int32_t c = ((L - 1350) * 2680 / o - 500) * 100 / 115;
  c += (15 * m - 660) / 10 + 2000;
  if (c < 0) return 0;
  if (c > 10000) c = (c - 10000) / 2 + 10000;
  return std::min(c, 32767);
}

PairWork* WorkIn(uint8_t* workspace, uint32_t size) {
  void* at = workspace;
  size_t room = size;
  return static_cast<PairWork*>(std::align(alignof(PairWork), sizeof(PairWork), at, room));
}

}  // namespace

uint32_t MatchPairWorkspaceSize() {
  return static_cast<uint32_t>(std::max<size_t>(kMinPairWorkspace, sizeof(PairWork) + alignof(PairWork) - 1));
}

int MatchPair(const uint8_t* probe, uint32_t probeSize, const uint8_t* reference, uint32_t referenceSize,
              uint16_t* score, PairAlignment* alignment, uint8_t* workspace, uint32_t workspaceSize) {
  if (score != nullptr) *score = 0;
  if (alignment != nullptr) *alignment = {0, 0, 0};
  if (workspace == nullptr || workspaceSize < MatchPairWorkspaceSize()) return kMatcherTooLarge;
  PairWork* work = WorkIn(workspace, workspaceSize);
  if (work == nullptr) return kMatcherTooLarge;
  const Decoded first = DecodeRecord(probe, probeSize, work->sides[0]);
  const Decoded second = DecodeRecord(reference, referenceSize, work->sides[1]);
  if (first == Decoded::Bad || second == Decoded::Bad) return kMatcherBadKind;
  if (first == Decoded::ScoresZero || second == Decoded::ScoresZero) return kMatcherOk;
  FindNeighbours(work->sides[0]);
  FindNeighbours(work->sides[1]);
  const int32_t forward = DirectionSimilarity(work->sides[0], work->sides[1], *work, alignment);
  const int32_t backward = DirectionSimilarity(work->sides[1], work->sides[0], *work, nullptr);
  const int32_t result = FinalScore((forward + backward) / 2, work->sides[0], work->sides[1]);
  if (score != nullptr) *score = static_cast<uint16_t>(result);
  return kMatcherOk;
}

}  // namespace identify_baseline
