#include "imaging/WsqTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "imaging/WsqWide.h"

namespace imaging::wsq {
namespace {

// Whole-sample symmetric extension of a signal of length n: folds index m back into [0, n).
int Reflect(int m, int n) {
  if (n == 1) return 0;
  const int period = 2 * n - 2;
  m = std::abs(m) % period;
  return m >= n ? period - m : m;
}

// Length of the half that comes first in a split: the lowpass half takes the odd sample.
int FirstHalf(int length, bool highpass_first) { return highpass_first ? length / 2 : (length + 1) / 2; }

// The filters' inner loops: every output sample sums its taps in the order given, in one pass
// over the outputs. The standard pair's tap counts are fixed at compile time so that the taps
// stay in registers; other pairs take the same sums with the count read at run time.

// out[i] = c[0] * a[0][i] + c[1] * (a[1][i] + b[1][i]) + ... + c[n-1] * (a[n-1][i] + b[n-1][i])
template <int kTaps>
inline __attribute__((always_inline)) void SymmetricLoop(float* __restrict out, int count, int taps,
                                                         const float* const* a, const float* const* b, const float* c) {
  const int n = kTaps > 0 ? kTaps : taps;
  for (int i = 0; i < count; ++i) {
    float sum = c[0] * a[0][i];
    for (int t = 1; t < n; ++t) sum += c[t] * (a[t][i] + b[t][i]);
    out[i] = sum;
  }
}

// out[i] = 0 + c[0] * src[0][i] + c[1] * src[1][i] + ... + c[n-1] * src[n-1][i]
template <int kTaps>
inline __attribute__((always_inline)) void TapLoop(float* __restrict out, int count, int taps, const float* const* src,
                                                   const float* c) {
  const int n = kTaps > 0 ? kTaps : taps;
  for (int i = 0; i < count; ++i) {
    float sum = 0.0f;
    for (int t = 0; t < n; ++t) sum += c[t] * src[t][i];
    out[i] = sum;
  }
}

using SymmetricFn = void (*)(float*, int, int, const float* const*, const float* const*, const float*);
using TapFn = void (*)(float*, int, int, const float* const*, const float*);

template <int kTaps>
void SymmetricPlain(float* out, int count, int taps, const float* const* a, const float* const* b, const float* c) {
  SymmetricLoop<kTaps>(out, count, taps, a, b, c);
}
template <int kTaps>
void TapPlain(float* out, int count, int taps, const float* const* src, const float* c) {
  TapLoop<kTaps>(out, count, taps, src, c);
}

template <int kTaps>
WSQ_WIDE void SymmetricWide(float* out, int count, int taps, const float* const* a, const float* const* b,
                            const float* c) {
  SymmetricLoop<kTaps>(out, count, taps, a, b, c);
}
template <int kTaps>
WSQ_WIDE void TapWide(float* out, int count, int taps, const float* const* src, const float* c) {
  TapLoop<kTaps>(out, count, taps, src, c);
}

void SymmetricSum(float* out, int count, int taps, const float* const* a, const float* const* b, const float* c) {
  const bool wide = WideLoops();
  switch (taps) {
    case 4:
      return (wide ? SymmetricWide<4> : SymmetricPlain<4>)(out, count, taps, a, b, c);
    case 5:
      return (wide ? SymmetricWide<5> : SymmetricPlain<5>)(out, count, taps, a, b, c);
    default:
      return (wide ? SymmetricWide<0> : SymmetricPlain<0>)(out, count, taps, a, b, c);
  }
}

void TapSum(float* out, int count, int taps, const float* const* src, const float* c) {
  const bool wide = WideLoops();
  switch (taps) {
    case 7:
      return (wide ? TapWide<7> : TapPlain<7>)(out, count, taps, src, c);
    case 9:
      return (wide ? TapWide<9> : TapPlain<9>)(out, count, taps, src, c);
    default:
      return (wide ? TapWide<0> : TapPlain<0>)(out, count, taps, src, c);
  }
}

class TreeBuilder {
 public:
  explicit TreeBuilder(Decomposition& d) : d_(d) {}

  // Splits `r`, which sits at `position` (0 top left, 1 top right, 2 bottom left, 3 bottom
  // right) in its parent, and returns its quarters in that same order.
  std::array<Rect, 4> Quarter(const Rect& r, int position) {
    Split& s = d_.splits[next_++];
    s.rect = r;
    s.highpass_first_x = (position & 1) != 0;
    s.highpass_first_y = (position & 2) != 0;
    const int w = FirstHalf(r.width, s.highpass_first_x);
    const int h = FirstHalf(r.height, s.highpass_first_y);
    return {Rect{r.x, r.y, w, h}, Rect{r.x + w, r.y, r.width - w, h}, Rect{r.x, r.y + h, w, r.height - h},
            Rect{r.x + w, r.y + h, r.width - w, r.height - h}};
  }

  // Splits `r` twice over and numbers the sixteen pieces from `first`, quarter by quarter.
  void Sixteen(const Rect& r, int position, int first) {
    const auto quarters = Quarter(r, position);
    for (int g = 0; g < 4; ++g) Leaves(Quarter(quarters[g], g), first + 4 * g);
  }

  void Leaves(const std::array<Rect, 4>& quarters, int first) {
    for (int i = 0; i < 4; ++i) d_.subbands[first + i] = quarters[i];
  }

 private:
  Decomposition& d_;
  int next_ = 0;
};

// Taps of one output phase of the synthesis: the lowpass subband's, then the highpass one's,
// each an offset into the extended subband and a coefficient.
struct PhaseTaps {
  std::vector<int> offsets;
  std::vector<float> coefficients;
  int low_taps = 0;
  int Size() const { return static_cast<int>(offsets.size()); }
  void Add(int offset, float c) {
    offsets.push_back(offset);
    coefficients.push_back(c);
  }
};

// Synthesis filters of a pair: lowpass f0(j) = (-1)^j h1(j), highpass f1(j) = (-1)^j h0(j),
// split by the parity of the output sample they feed. Both are scaled by 2 / (H0(1) H1(-1)),
// which is 1 for the standard pair and undoes any other gain or sign an encoder gave its pair.
struct SynthesisPlan {
  PhaseTaps even;
  PhaseTaps odd;
  int pad = 0;  // extension needed on each side of a subband
};

SynthesisPlan PlanSynthesis(const FilterPair& f) {
  SynthesisPlan plan;
  double highpass_gain = 0;  // H1(-1)
  for (std::size_t t = 0; t < f.highpass.size(); ++t)
    highpass_gain += (t == 0 ? 1 : 2) * ((t & 1) != 0 ? -f.highpass[t] : f.highpass[t]);
  double norm = 2 / (LowpassGain(f) * highpass_gain);
  if (!std::isfinite(norm)) norm = 1;
  auto tap = [norm](const std::vector<float>& half, int j) {
    const float c = static_cast<float>(norm * half[static_cast<std::size_t>(std::abs(j))]);
    return (j & 1) != 0 ? -c : c;
  };
  const int nh = static_cast<int>(f.highpass.size());
  const int nl = static_cast<int>(f.lowpass.size());
  for (int j = -(nh - 1); j <= nh - 1; ++j) {
    if ((j & 1) == 0) {
      plan.even.Add(-j / 2, tap(f.highpass, j));
    } else {
      plan.odd.Add((1 - j) / 2, tap(f.highpass, j));
    }
  }
  plan.even.low_taps = plan.even.Size();
  plan.odd.low_taps = plan.odd.Size();
  for (int j = -(nl - 1); j <= nl - 1; ++j) {
    if ((j & 1) != 0) {
      plan.even.Add(-(j + 1) / 2, tap(f.lowpass, j));
    } else {
      plan.odd.Add(-j / 2, tap(f.lowpass, j));
    }
  }
  plan.pad = std::max(nl, nh) + 1;
  return plan;
}

// Working memory of one transform run, sized once for the largest split.
struct Scratch {
  Scratch(const Decomposition& d, int pad, std::size_t taps) : taps_a(taps), taps_b(taps) {
    const Rect& whole = d.splits[0].rect;
    // Every split writes its whole rectangle before reading it back, so no need to clear.
    block.reset(new float[static_cast<std::size_t>(whole.width) * whole.height]);
    const std::size_t line = static_cast<std::size_t>(std::max(whole.width, whole.height)) + 2 * pad + 2;
    for (auto* buffer : {&line_a, &line_b, &line_c, &line_d}) buffer->resize(line);
    rows_a.resize(line);
    rows_b.resize(line);
  }
  std::unique_ptr<float[]> block;
  std::vector<float> line_a, line_b, line_c, line_d;
  std::vector<const float*> rows_a, rows_b;
  std::vector<const float*> taps_a, taps_b;  // the sources of one output's taps
};

int LowCount(int n) { return (n + 1) / 2; }
int HighCount(int n) { return n / 2; }

// Filters one line of n samples from `line` into `out`: lowpass samples first, or highpass
// first where the split says so. The extended line is split into its even and odd samples
// first, so that every tap becomes a run over consecutive samples.
void AnalyzeLine(const float* line, float* out, int n, bool highpass_first, const FilterPair& f, Scratch& s) {
  const int nl = static_cast<int>(f.lowpass.size());
  const int nh = static_cast<int>(f.highpass.size());
  const int half_pad = std::max(nl, nh) / 2 + 1;
  const int nlow = LowCount(n);
  const int nhigh = HighCount(n);
  float* even = s.line_a.data() + half_pad;  // even[j] = x(2j)
  float* odd = s.line_b.data() + half_pad;   // odd[j] = x(2j + 1)
  for (int j = 0; j < nhigh; ++j) {
    even[j] = line[2 * j];
    odd[j] = line[2 * j + 1];
  }
  if (nlow > nhigh) even[nlow - 1] = line[n - 1];
  auto extend = [&](int j) {
    even[j] = line[Reflect(2 * j, n)];
    odd[j] = line[Reflect(2 * j + 1, n)];
  };
  for (int j = -half_pad; j < 0; ++j) extend(j);
  for (int j = nhigh; j < nlow + half_pad; ++j) extend(j);
  const float** a = s.taps_a.data();
  const float** b = s.taps_b.data();
  a[0] = even;
  for (int t = 1; t < nl; ++t) {
    // x(2i - t) and x(2i + t)
    a[t] = (t & 1) != 0 ? odd - (t + 1) / 2 : even - t / 2;
    b[t] = (t & 1) != 0 ? odd + (t - 1) / 2 : even + t / 2;
  }
  SymmetricSum(out + (highpass_first ? nhigh : 0), nlow, nl, a, b, f.lowpass.data());
  a[0] = odd;
  for (int t = 1; t < nh; ++t) {
    // x(2i + 1 - t) and x(2i + 1 + t)
    a[t] = (t & 1) != 0 ? even - (t - 1) / 2 : odd - t / 2;
    b[t] = (t & 1) != 0 ? even + (t + 1) / 2 : odd + t / 2;
  }
  SymmetricSum(out + (highpass_first ? 0 : nlow), nhigh, nh, a, b, f.highpass.data());
}

// One output row of the vertical analysis: centre row and symmetric taps.
void FilterRows(float* dst, int width, const std::vector<float>& half, const float* const* rows, int centre, int n,
                Scratch& s) {
  const int taps = static_cast<int>(half.size());
  s.taps_a[0] = rows[Reflect(centre, n)];
  for (int t = 1; t < taps; ++t) {
    s.taps_a[t] = rows[Reflect(centre - t, n)];
    s.taps_b[t] = rows[Reflect(centre + t, n)];
  }
  SymmetricSum(dst, width, taps, s.taps_a.data(), s.taps_b.data(), half.data());
}

// One split: its rows filtered from the plane into the scratch block, then its columns from
// there back into the plane, so that no pass copies its result back.
void AnalyzeSplit(float* plane, int stride, const Split& split, const FilterPair& f, Scratch& s) {
  const Rect& r = split.rect;
  const int n = r.height;
  auto row = [&](int j) { return plane + static_cast<std::size_t>(r.y + j) * stride + r.x; };
  float* tmp = s.block.get();
  for (int j = 0; j < n; ++j) {
    float* line = tmp + static_cast<std::size_t>(j) * r.width;
    AnalyzeLine(row(j), line, r.width, split.highpass_first_x, f, s);
    s.rows_a[j] = line;
  }
  const int low_base = split.highpass_first_y ? HighCount(n) : 0;
  const int high_base = split.highpass_first_y ? 0 : LowCount(n);
  for (int i = 0; i < LowCount(n); ++i) FilterRows(row(low_base + i), r.width, f.lowpass, s.rows_a.data(), 2 * i, n, s);
  for (int i = 0; i < HighCount(n); ++i)
    FilterRows(row(high_base + i), r.width, f.highpass, s.rows_a.data(), 2 * i + 1, n, s);
}

// Index of the subband sample that the extension of a split line puts at position k.
int ExtendedLow(int k, int n) { return Reflect(2 * k, n) / 2; }
int ExtendedHigh(int k, int n) { return (Reflect(2 * k + 1, n) - 1) / 2; }

// Filters one line of n subband samples from `line` into `out`, interleaving the two phases.
void SynthesizeLine(const float* line, float* out, int n, bool highpass_first, const SynthesisPlan& plan, Scratch& s) {
  const int nlow = LowCount(n);
  const int nhigh = HighCount(n);
  const float* low = line + (highpass_first ? nhigh : 0);
  const float* high = line + (highpass_first ? 0 : nlow);
  const int pad = plan.pad;
  float* ext_low = s.line_a.data() + pad;
  float* ext_high = s.line_b.data() + pad;
  std::copy(low, low + nlow, ext_low);
  std::copy(high, high + nhigh, ext_high);
  auto extend = [&](int k) {
    ext_low[k] = low[ExtendedLow(k, n)];
    ext_high[k] = nhigh > 0 ? high[ExtendedHigh(k, n)] : 0.0f;
  };
  for (int k = -pad; k < 0; ++k) extend(k);
  for (int k = nhigh; k < nlow + pad; ++k) extend(k);
  auto phase = [&](const PhaseTaps& taps, int count, float* dst) {
    for (int t = 0; t < taps.Size(); ++t) s.taps_a[t] = (t < taps.low_taps ? ext_low : ext_high) + taps.offsets[t];
    TapSum(dst, count, taps.Size(), s.taps_a.data(), taps.coefficients.data());
  };
  float* even = s.line_c.data();
  float* odd = s.line_d.data();
  phase(plan.even, nlow, even);
  phase(plan.odd, nhigh, odd);
  for (int i = 0; i < nhigh; ++i) {
    out[2 * i] = even[i];
    out[2 * i + 1] = odd[i];
  }
  if (nlow > nhigh) out[n - 1] = even[nlow - 1];
}

// Undoes one split: its columns filtered from the plane into the scratch block, then its rows
// from there back into the plane.
void SynthesizeSplit(float* plane, int stride, const Split& split, const SynthesisPlan& plan, Scratch& s) {
  const Rect& r = split.rect;
  const int n = r.height;
  const int nlow = LowCount(n);
  const int nhigh = HighCount(n);
  const int low_base = split.highpass_first_y ? nhigh : 0;
  const int high_base = split.highpass_first_y ? 0 : nlow;
  auto row = [&](int j) { return plane + static_cast<std::size_t>(r.y + j) * stride + r.x; };
  const int pad = plan.pad;
  const float** ext_low = s.rows_a.data() + pad;
  const float** ext_high = s.rows_b.data() + pad;
  for (int k = -pad; k < nlow + pad; ++k) {
    ext_low[k] = row(low_base + ExtendedLow(k, n));
    ext_high[k] = nhigh > 0 ? row(high_base + ExtendedHigh(k, n)) : nullptr;
  }
  float* tmp = s.block.get();
  auto phase = [&](const PhaseTaps& taps, int i, float* dst) {
    const int count = nhigh > 0 ? taps.Size() : taps.low_taps;
    for (int t = 0; t < count; ++t) s.taps_a[t] = (t < taps.low_taps ? ext_low : ext_high)[i + taps.offsets[t]];
    TapSum(dst, r.width, count, s.taps_a.data(), taps.coefficients.data());
  };
  for (int i = 0; i < nlow; ++i) phase(plan.even, i, tmp + static_cast<std::size_t>(2 * i) * r.width);
  for (int i = 0; i < nhigh; ++i) phase(plan.odd, i, tmp + static_cast<std::size_t>(2 * i + 1) * r.width);
  for (int j = 0; j < n; ++j)
    SynthesizeLine(tmp + static_cast<std::size_t>(j) * r.width, row(j), r.width, split.highpass_first_x, plan, s);
}

}  // namespace

Decomposition BuildDecomposition(int width, int height) {
  Decomposition d;
  TreeBuilder tree(d);
  const auto image = tree.Quarter(Rect{0, 0, width, height}, 0);
  const auto level1 = tree.Quarter(image[0], 0);
  const auto level2 = tree.Quarter(level1[0], 0);
  const auto level3 = tree.Quarter(level2[0], 0);
  tree.Leaves(tree.Quarter(level3[0], 0), 0);
  for (int i = 1; i < 4; ++i) d.subbands[3 + i] = level3[i];
  for (int g = 1; g < 4; ++g) tree.Leaves(tree.Quarter(level2[g], g), 7 + 4 * (g - 1));
  tree.Sixteen(level1[1], 1, 19);
  tree.Sixteen(level1[2], 2, 35);
  d.subbands[51] = level1[3];
  for (int g = 1; g < 4; ++g) tree.Leaves(tree.Quarter(image[g], g), 52 + 4 * (g - 1));
  d.half_scale = image[0];
  d.quarter_scale = level1[0];
  return d;
}

double LowpassGain(const FilterPair& f) {
  double gain = 0;
  for (std::size_t t = 0; t < f.lowpass.size(); ++t) gain += (t == 0 ? 1 : 2) * f.lowpass[t];
  return gain;
}

const FilterPair& StandardFilters() {
  static const FilterPair pair{
      {0.85269867900940f, 0.37740285561265f, -0.11062440441842f, -0.02384946501938f, 0.03782845550699f},
      {0.78848561640566f, -0.41809227322221f, -0.04068941760956f, 0.06453888262893f}};
  return pair;
}

void Analyze(float* plane, int stride, const Decomposition& d, const FilterPair& filters) {
  const std::size_t taps = std::max(filters.lowpass.size(), filters.highpass.size());
  Scratch scratch(d, static_cast<int>(taps) + 1, taps);
  for (const Split& split : d.splits) {
    const Rect& r = split.rect;
    if (r.width == 0 || r.height == 0) continue;
    AnalyzeSplit(plane, stride, split, filters, scratch);
  }
}

void Synthesize(float* plane, int stride, const Decomposition& d, const FilterPair& filters, const Rect& region) {
  const SynthesisPlan plan = PlanSynthesis(filters);
  Scratch scratch(d, plan.pad, static_cast<std::size_t>(std::max(plan.even.Size(), plan.odd.Size())));
  for (auto it = d.splits.rbegin(); it != d.splits.rend(); ++it) {
    const Rect& r = it->rect;
    if (r.width == 0 || r.height == 0 || !Contains(region, r)) continue;
    SynthesizeSplit(plane, stride, *it, plan, scratch);
  }
}

}  // namespace imaging::wsq
