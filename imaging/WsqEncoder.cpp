// WSQ encoder: normalisation, wavelet packet analysis, subband quantisation for a requested
// size, Huffman coding and the stream's marker segments.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "imaging/Wsq.h"
#include "imaging/WsqHuffman.h"
#include "imaging/WsqStream.h"
#include "imaging/WsqTransform.h"
#include "imaging/WsqWide.h"

namespace imaging {
namespace {

using namespace wsq;

// Quantiser design of the FBI encoder.
constexpr double kDiscardVariance = 1.01;  // subbands with less variance are not sent
// Subbands 0 to 3 holding less variance than this in their middle: variances of whole subbands
// where they are larger.
constexpr double kWholeSubbandVariance = 20000;
constexpr int kFirstDiscardedSubband = 60;  // the four highest-frequency subbands are never sent
constexpr double kSpread = 2.5;             // coefficients of a subband spread over +-2.5 sigma
constexpr double kZeroBinFactor = 1.2;      // zero bin width over bin width
constexpr double kBinCentre = 0.44;         // reconstruction point within a bin
constexpr std::uint8_t kEncoderNumber = 2;

// Weights of subbands 52 to 59 in the relative bin widths; the others weigh 1.
constexpr std::array<double, 8> kHighSubbandWeights = {1.32, 1.08, 1.42, 1.08, 1.32, 1.42, 1.08, 1.08};
double SubbandWeight(int k) { return k >= 52 && k < 60 ? kHighSubbandWeights[k - 52] : 1.0; }

// How close the stream's size must come to the requested one before the search stops, and the
// most it may miss by when the search ends without reaching that. The tolerance is narrow for
// an image that was WSQ-coded before: coded at its own size, it keeps its quality only where the
// new bins line up with the old ones, a narrow band of q around the one that gives that size.
constexpr double kSizeTolerance = 0.0025;
constexpr double kSizeLimit = 0.02;
constexpr int kMaxSizeSearchSteps = 24;
// Steps of the scale search in log2 q: the largest extrapolation, the narrowest bracket.
constexpr double kLargestScaleStep = 8;
constexpr double kSmallestScaleStep = 1e-4;
// The first step's guess: the stream doubles in size as q does.
const double kAssumedSizeSlope = std::log(2.0);

struct Bins {
  Scaled width_code;  // as the DQT segment holds it; mantissa 0: subband not sent
  Scaled zero_code;
  float width = 0;
  float half_zero = 0;
};
using BinTable = std::array<Bins, kSubbands>;

struct SymbolCounts {
  std::array<std::uint32_t, 256> symbols{};
  std::uint64_t extra_bits = 0;
};

// The signed bin numbers of n coefficients: 0 inside the zero bin, else 1 + the whole bins
// beyond its edge, at most kLargestMagnitude.
inline __attribute__((always_inline)) void QuantizeLoop(const float* __restrict row, int n, float half_zero,
                                                        float inverse, int* __restrict values) {
  for (int x = 0; x < n; ++x) {
    const float a = row[x];
    const float v = (std::fabs(a) - half_zero) * inverse;
    const int p = v >= kLargestMagnitude - 1 ? kLargestMagnitude : static_cast<int>(v) + 1;
    values[x] = std::fabs(a) > half_zero ? (a < 0 ? -p : p) : 0;
  }
}

void QuantizePlain(const float* row, int n, float half_zero, float inverse, int* values) {
  QuantizeLoop(row, n, half_zero, inverse, values);
}
WSQ_WIDE void QuantizeWide(const float* row, int n, float half_zero, float inverse, int* values) {
  QuantizeLoop(row, n, half_zero, inverse, values);
}

void QuantizeRow(const float* row, int n, const Bins& b, int* values) {
  const float inverse = 1.0f / b.width;
  (WideLoops() ? QuantizeWide : QuantizePlain)(row, n, b.half_zero, inverse, values);
}

void Put8(std::vector<std::uint8_t>& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
void Put16(std::vector<std::uint8_t>& out, unsigned v) {
  Put8(out, v >> 8);
  Put8(out, v);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
void PutScaled16(std::vector<std::uint8_t>& out, Scaled s) {
  Put8(out, s.exponent);
  Put16(out, s.mantissa);
}

std::size_t HuffmanSegmentSize(const HuffmanTable& t) { return 2 + 2 + 1 + 16 + t.values.size(); }

// Length field of the DTT segment: L0 and L1, then sign, exponent and mantissa of each tap.
std::size_t TransformTableLength(const FilterPair& f) { return 4 + 6 * (f.lowpass.size() + f.highpass.size()); }

class Encoder {
 public:
  Encoder(const GreyImage& image, const WsqEncodeOptions& options)
      : pixels_(image.pixels.data()),
        width_(image.width),
        height_(image.height),
        ppi_(image.ppi > 0 ? image.ppi : kWsqUnknownPpi),
        options_(options),
        decomposition_(BuildDecomposition(image.width, image.height)),
        samples_(image.PixelCount()),
        plane_(new float[samples_]) {}

  void Run(std::vector<std::uint8_t>& stream) {
    Normalize();
    Analyze(plane_.get(), width_, decomposition_, StandardFilters());
    MeasureSubbands();
    AllocateBits();
    ChooseScale();
    Write(stream);
  }

 private:
  void Normalize() {
    const std::size_t n = samples_;
    std::uint64_t sum = 0;  // exact, and the same as summing in double: below 2^53
    int lo = 255, hi = 0;
    for (std::size_t i = 0; i < n; ++i) {
      sum += pixels_[i];
      lo = std::min<int>(lo, pixels_[i]);
      hi = std::max<int>(hi, pixels_[i]);
    }
    const double mean = static_cast<double>(sum) / static_cast<double>(n);
    const double range = std::max(hi - mean, mean - lo) / 128.0;
    mean_ = ToScaled(mean, 0xFFFF);
    scale_ = ToScaled(range, 0xFFFF);
    if (scale_.mantissa == 0) scale_ = ToScaled(1.0, 0xFFFF);  // a flat image
    const float m = static_cast<float>(FromScaled(mean_));
    const float inverse = static_cast<float>(1.0 / FromScaled(scale_));
    for (std::size_t i = 0; i < n; ++i) plane_[i] = (pixels_[i] - m) * inverse;
  }

  // The largest magnitude in each subband, and its variance: first of subbands 0 to 3 over their
  // middle (where the finger lies, away from the borders); when those four hold little variance
  // there, part of the image's structure lies near its borders (a print on a card and its
  // frame), and every subband's variance is the larger of those over the whole subband and over
  // its middle; else the others' over their middle. The larger, as a subband's structure may lie
  // in either: the frame's edges widen the variance of a subband whose middle is flat, while a
  // subband whose ridges fill the middle has less variance over the whole, where its border
  // holds none, and its ridges would lose their bins to the frame.
  void MeasureSubbands() {
    for (int k = 0; k < kSubbands; ++k) {
      const Rect& band = decomposition_.subbands[k];
      // Eight running maxima, so that the comparisons need not wait on each other; the largest
      // is the same whichever order the magnitudes are compared in.
      std::array<float, 8> largest{};
      for (int y = 0; y < band.height; ++y) {
        const float* row = Row(band, y);
        int x = 0;
        for (; x + 8 <= band.width; x += 8)
          for (int i = 0; i < 8; ++i) largest[i] = std::max(largest[i], std::fabs(row[x + i]));
        for (; x < band.width; ++x) largest[0] = std::max(largest[0], std::fabs(row[x]));
      }
      max_abs_[k] = *std::max_element(largest.begin(), largest.end());
    }
    double lowest_four = 0;
    for (int k = 0; k < 4; ++k) {
      variance_[k] = Variance(Middle(decomposition_.subbands[k]));
      lowest_four += variance_[k];
    }
    const bool whole = lowest_four < kWholeSubbandVariance;
    for (int k = whole ? 0 : 4; k < kSubbands; ++k) {
      const Rect& band = decomposition_.subbands[k];
      const double middle = k < 4 ? variance_[k] : Variance(Middle(band));
      variance_[k] = whole ? std::max(middle, Variance(band)) : middle;
    }
  }

  static Rect Middle(const Rect& band) {
    return {band.x + band.width / 8, band.y + 9 * band.height / 32, 3 * band.width / 4, 7 * band.height / 16};
  }

  // The unbiased variance of the coefficients in `region`; 0 for fewer than two.
  double Variance(const Rect& region) const {
    const std::int64_t count = static_cast<std::int64_t>(region.width) * region.height;
    if (count < 2) return 0;
    double sum = 0, squares = 0;
    for (int y = 0; y < region.height; ++y) {
      const float* row = Row(region, y);
      for (int x = 0; x < region.width; ++x) {
        sum += row[x];
        squares += static_cast<double>(row[x]) * row[x];
      }
    }
    return std::max(0.0, (squares - sum * sum / count) / (count - 1));
  }

  // Relative bin widths from the variances, and the scale q that the rate model gives for the
  // requested bit rate. Every subband below 60 whose variance reaches kDiscardVariance is sent,
  // whatever q the size search settles on: one whose bins are wide still codes its few large
  // coefficients (hard edges, and the detail of an image that was WSQ-coded before) for few
  // bits. Only the model leaves out the subbands it would give no bits, and finds q again.
  void AllocateBits() {
    const double image_area = static_cast<double>(width_) * height_;
    for (int k = 0; k < kSubbands; ++k) {
      const Rect& band = decomposition_.subbands[k];
      const bool eligible =
          k < kFirstDiscardedSubband && band.width > 0 && band.height > 0 && variance_[k] >= kDiscardVariance;
      relative_[k] = !eligible ? 0 : k < 4 ? 1.0 : 10.0 / (SubbandWeight(k) * std::log(variance_[k]));
      // The model gives no bits where a bin spans 2.5 sigma on either side or more.
      smallest_q_[k] = !eligible ? 0 : relative_[k] / (2 * kSpread * std::sqrt(variance_[k]));
      share_[k] = band.width * static_cast<double>(band.height) / image_area;
    }
    const double rate = 8.0 / options_.ratio;
    std::array<bool, kSubbands> modelled;
    for (int k = 0; k < kSubbands; ++k) modelled[k] = relative_[k] != 0;
    for (;;) {
      double shares = 0, log_product = 0;
      for (int k = 0; k < kSubbands; ++k) {
        if (!modelled[k]) continue;
        shares += share_[k];
        log_product += share_[k] * std::log(std::sqrt(variance_[k]) / relative_[k]);
      }
      if (shares == 0) return;
      q_ = std::exp2(rate / shares - 1) / kSpread * std::exp(-log_product / shares);
      bool dropped = false;
      for (int k = 0; k < kSubbands; ++k) {
        if (modelled[k] && q_ <= smallest_q_[k]) {
          modelled[k] = false;
          dropped = true;
        }
      }
      if (!dropped) return;
    }
  }

  // The model only approximates the coder, so q is searched until the stream's size meets the
  // request; the log of the size grows with q, about linearly in log2 q. Secant steps until the
  // request is bracketed, then the Illinois form of regula falsi, which also narrows down on a
  // jump: the size of an image that was quantised before jumps where its old bins line up with
  // new ones.
  void ChooseScale() {
    double largest_q = 0;
    for (int k = 0; k < kSubbands; ++k) {
      if (relative_[k] == 0) continue;
      largest_q = std::max(largest_q, 1e12);
      if (max_abs_[k] > 0) largest_q = std::min(largest_q, (kLargestMagnitude - 2) * relative_[k] / max_abs_[k]);
    }
    if (largest_q == 0) {  // nothing to send
      chosen_ = TryScale(q_);
      return;
    }
    const double top = std::log2(largest_q);
    const double bottom = top - 40;
    const double target = static_cast<double>(width_) * height_ / options_.ratio;
    auto miss = [target](double size) { return std::log(std::max(size, 1.0) / target); };

    Trial below, above;  // the largest stream found below the request, the smallest above it
    double lo = bottom, hi = top, lo_miss = 0, hi_miss = 0;
    bool have_lo = false, have_hi = false;
    double x = std::clamp(std::log2(q_), bottom, top);
    double last_x = 0, last_miss = 0;
    for (int step = 0; step < kMaxSizeSearchSteps; ++step) {
      Trial trial = TryScale(std::exp2(x));
      const double size = trial.size;
      if (std::fabs(size - target) <= kSizeTolerance * target) {
        chosen_ = std::move(trial);
        return;
      }
      const double m = miss(size);
      const bool low = m < 0;
      // Twice on the same side: the other end's miss counts half, so that the secant does not
      // creep up on the root from one side.
      if (step > 0 && low == (last_miss < 0)) (low ? hi_miss : lo_miss) /= 2;
      if (low) {
        if (!have_lo || size > below.size) below = std::move(trial);
        if (!have_lo || x > lo) lo = x, lo_miss = m;
        have_lo = true;
      } else {
        if (!have_hi || size < above.size) above = std::move(trial);
        if (!have_hi || x < hi) hi = x, hi_miss = m;
        have_hi = true;
      }
      double next;
      if (have_lo && have_hi) {
        if (hi - lo < kSmallestScaleStep) break;
        next = lo - lo_miss * (hi - lo) / (hi_miss - lo_miss);
        if (!(next > lo && next < hi)) next = (lo + hi) / 2;
      } else {
        const double measured = step > 0 ? (m - last_miss) / (x - last_x) : 0;
        const double slope = measured > 0 && std::isfinite(measured) ? measured : kAssumedSizeSlope;
        next = std::clamp(x + std::clamp(-m / slope, -kLargestScaleStep, kLargestScaleStep), bottom, top);
        if (next == x) break;  // at a bound of the scale
      }
      last_x = x;
      last_miss = m;
      x = next;
    }
    // No scale gave a size close enough: the nearer stream within the limit, else the largest
    // below the request, else the smallest there is.
    const bool below_fits = have_lo && target - below.size <= kSizeLimit * target;
    const bool above_fits = have_hi && above.size - target <= kSizeLimit * target;
    if (above_fits && (!below_fits || above.size - target < target - below.size))
      chosen_ = std::move(above);
    else
      chosen_ = have_lo ? std::move(below) : std::move(above);
  }

  BinTable BinsFor(double q) const {
    BinTable bins;
    for (int k = 0; k < kSubbands; ++k) {
      if (relative_[k] == 0) continue;
      Bins& b = bins[k];
      b.width_code = ToScaled(relative_[k] / q, 0xFFFF);
      const double width = FromScaled(b.width_code);
      if (width == 0) continue;
      b.zero_code = ToScaled(kZeroBinFactor * width, 0xFFFF);
      b.width = static_cast<float>(width);
      b.half_zero = static_cast<float>(FromScaled(b.zero_code) / 2);
    }
    return bins;
  }

  // A coding category as a trial keeps it: symbol in bits 0-7, extra bit count in 8-12, extra
  // bits in 16-31.
  static std::uint32_t Coded(int symbol, std::uint32_t extra = 0, int extra_bits = 0) {
    return static_cast<std::uint32_t>(symbol) | static_cast<std::uint32_t>(extra_bits) << 8 | extra << 16;
  }

  static std::uint32_t* PutRun(std::uint32_t* out, std::uint32_t run) {
    for (; run > 0xFFFF; run -= 0xFFFF) *out++ = Coded(kRun16, 0xFFFF, 16);
    if (run > 0xFF) {
      *out++ = Coded(kRun16, run, 16);
    } else if (run > kLongestShortRun) {
      *out++ = Coded(kRun8, run, 8);
    } else {
      *out = Coded(static_cast<int>(run));
      out += run != 0;
    }
    return out;
  }

  static std::uint32_t CodedValue(int p) {
    if (p >= kSmallestDirectValue && p <= kLargestDirectValue) return Coded(p + kValueBias);
    const auto magnitude = static_cast<std::uint32_t>(p > 0 ? p : -p);
    const bool wide = magnitude > 0xFF;
    return Coded(p > 0 ? (wide ? kPositive16 : kPositive8) : (wide ? kNegative16 : kNegative8), magnitude,
                 wide ? 16 : 8);
  }

  // Quantises the block's subbands in stream order and appends each coding category, with its
  // extra bits, to `out`.
  void CodeBlock(int block, const BinTable& bins, std::vector<std::uint32_t>& out) const {
    std::uint32_t run = 0;
    std::size_t used = out.size();
    // Each row is quantised whole and its non-zero values listed, without a branch a sample;
    // only those values and the runs between them are coded one by one, into room made for the
    // most the row can give: a value and a run before it for each, and a run symbol for every
    // 65535 zeros.
    std::vector<int> values, nonzero;
    for (int k = kBlockFirstSubband[block]; k < kBlockFirstSubband[block + 1]; ++k) {
      const Bins& b = bins[k];
      if (b.width == 0) continue;
      const Rect& band = decomposition_.subbands[k];
      values.resize(static_cast<std::size_t>(band.width));
      nonzero.resize(static_cast<std::size_t>(band.width));
      for (int y = 0; y < band.height; ++y) {
        QuantizeRow(Row(band, y), band.width, b, values.data());
        const int count = ListNonZero(values.data(), band.width, nonzero.data());
        if (count == 0) {
          run += static_cast<std::uint32_t>(band.width);
          continue;
        }
        out.resize(used + 2 * static_cast<std::size_t>(count) + (run + band.width) / 0xFFFF + 1);
        std::uint32_t* w = out.data() + used;
        int previous = -1;
        for (int i = 0; i < count; ++i) {
          const int x = nonzero[i];
          run += static_cast<std::uint32_t>(x - previous - 1);
          previous = x;
          w = PutRun(w, run);
          run = 0;
          *w++ = CodedValue(values[x]);
        }
        run += static_cast<std::uint32_t>(band.width - 1 - previous);
        used = static_cast<std::size_t>(w - out.data());
      }
    }
    out.resize(used + run / 0xFFFF + 1);
    out.resize(static_cast<std::size_t>(PutRun(out.data() + used, run) - out.data()));
  }

  // Positions of the non-zero values among n, in order; runs of eight zeros are passed over whole.
  static int ListNonZero(const int* values, int n, int* positions) {
    int count = 0, x = 0;
    for (; x + 8 <= n; x += 8) {
      int any = 0;
      for (int i = 0; i < 8; ++i) any |= values[x + i];
      if (any == 0) continue;
      for (int i = 0; i < 8; ++i) {
        positions[count] = x + i;
        count += values[x + i] != 0;
      }
    }
    for (; x < n; ++x) {
      positions[count] = x;
      count += values[x] != 0;
    }
    return count;
  }

  // Codes each block, keeping its coding categories for writing, and counts them.
  std::array<SymbolCounts, kBlocks> CountSymbols(const BinTable& bins,
                                                 std::array<std::vector<std::uint32_t>, kBlocks>& coded) const {
    std::array<SymbolCounts, kBlocks> counts;
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<std::uint32_t>& out = coded[b];
      CodeBlock(b, bins, out);
      // Four histograms taken in turn, so that a symbol that repeats does not wait on its own
      // count; the extra bits summed alike.
      std::array<std::array<std::uint32_t, 256>, 4> histograms{};
      std::array<std::uint64_t, 4> extra{};
      const std::size_t n = out.size();
      std::size_t i = 0;
      for (; i + 4 <= n; i += 4) {
        for (int h = 0; h < 4; ++h) {
          ++histograms[h][out[i + h] & 0xFF];
          extra[h] += out[i + h] >> 8 & 0x1F;
        }
      }
      for (; i < n; ++i) {
        ++histograms[0][out[i] & 0xFF];
        extra[0] += out[i] >> 8 & 0x1F;
      }
      SymbolCounts& c = counts[b];
      for (int symbol = 0; symbol < 256; ++symbol)
        c.symbols[symbol] =
            histograms[0][symbol] + histograms[1][symbol] + histograms[2][symbol] + histograms[3][symbol];
      c.extra_bits = extra[0] + extra[1] + extra[2] + extra[3];
    }
    return counts;
  }

  // Which Huffman table codes each block. Block 1 has a table of its own; blocks 2 and 3 share
  // the second, or the third block has a third: its values and runs spread unlike the middle
  // block's, so that a table of its own mostly saves more bits than its segment takes.
  using TableLayout = std::array<int, kBlocks>;
  static constexpr std::array<TableLayout, 2> kTableLayouts = {{{0, 1, 1}, {0, 1, 2}}};

  static std::vector<HuffmanTable> TablesFor(const std::array<SymbolCounts, kBlocks>& counts,
                                             const TableLayout& layout) {
    std::vector<std::array<std::uint32_t, 256>> frequencies(static_cast<std::size_t>(layout.back() + 1));
    for (int b = 0; b < kBlocks; ++b)
      for (int s = 0; s < 256; ++s) frequencies[static_cast<std::size_t>(layout[b])][s] += counts[b].symbols[s];
    std::vector<HuffmanTable> tables;
    for (const auto& f : frequencies) tables.push_back(BuildHuffmanTable(f));
    return tables;
  }

  static std::vector<HuffmanCodes> CodesFor(const std::vector<HuffmanTable>& tables) {
    std::vector<HuffmanCodes> codes(tables.size());
    for (std::size_t t = 0; t < tables.size(); ++t) AssignCodes(tables[t], codes[t]);
    return codes;
  }

  std::string NistComment() const {
    char text[256];
    std::snprintf(text, sizeof text,
                  "NIST_COM 9\nPIX_WIDTH %d\nPIX_HEIGHT %d\nPIX_DEPTH 8\nPPI %d\nLOSSY 1\n"
                  "COLORSPACE GRAY\nCOMPRESSION WSQ\nWSQ_BITRATE %f\n",
                  width_, height_, ppi_, 8.0 / options_.ratio);
    return text;
  }

  // Quantisation and Huffman tables for one value of q, and the size of the stream they make.
  struct Trial {
    BinTable bins;
    TableLayout layout{};
    std::vector<HuffmanTable> tables;
    std::array<std::vector<std::uint32_t>, kBlocks> coded;
    double size = 0;
  };

  Trial TryScale(double q) const {
    Trial trial;
    trial.bins = BinsFor(q);
    const auto counts = CountSymbols(trial.bins, trial.coded);
    // The table layout that makes the smaller stream.
    for (const TableLayout& layout : kTableLayouts) {
      std::vector<HuffmanTable> tables = TablesFor(counts, layout);
      const std::vector<HuffmanCodes> codes = CodesFor(tables);
      std::size_t size = 2 + (4 + NistComment().size()) + (2 + TransformTableLength(StandardFilters())) +
                         (2 + kQuantizationTableLength) + (2 + kFrameHeaderLength) +
                         kBlocks * (2 + kBlockHeaderLength) + 2;
      for (const auto& t : tables) size += HuffmanSegmentSize(t);
      for (int b = 0; b < kBlocks; ++b) {
        const HuffmanCodes& c = codes[static_cast<std::size_t>(layout[b])];
        std::uint64_t bits = counts[b].extra_bits;
        for (int s = 0; s < 256; ++s) bits += static_cast<std::uint64_t>(counts[b].symbols[s]) * c.length[s];
        const std::uint64_t bytes = (bits + 7) / 8;
        size += bytes + bytes / 256;  // stuffed zero bytes after 0xFF, on average
      }
      if (trial.tables.empty() || static_cast<double>(size) < trial.size) {
        trial.layout = layout;
        trial.tables = std::move(tables);
        trial.size = static_cast<double>(size);
      }
    }
    return trial;
  }

  void Write(std::vector<std::uint8_t>& out) const {
    const BinTable& bins = chosen_.bins;
    const auto& tables = chosen_.tables;
    out.clear();
    out.reserve(static_cast<std::size_t>(width_ * static_cast<double>(height_) / options_.ratio * 1.1) + 4096);
    Put16(out, kSOI);

    const std::string comment = NistComment();
    Put16(out, kCOM);
    Put16(out, static_cast<unsigned>(2 + comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());

    const FilterPair& filters = StandardFilters();
    Put16(out, kDTT);
    Put16(out, static_cast<unsigned>(TransformTableLength(filters)));
    Put8(out, static_cast<unsigned>(2 * filters.lowpass.size() - 1));
    Put8(out, static_cast<unsigned>(2 * filters.highpass.size() - 1));
    for (const auto* half : {&filters.lowpass, &filters.highpass}) {
      for (float c : *half) {
        const Scaled s = ToScaled(std::fabs(c), 0xFFFFFFFF);
        Put8(out, c < 0 ? 1 : 0);
        Put8(out, s.exponent);
        Put32(out, s.mantissa);
      }
    }

    Put16(out, kDQT);
    Put16(out, kQuantizationTableLength);
    PutScaled16(out, ToScaled(kBinCentre, 0xFFFF));
    for (const Bins& b : bins) {
      PutScaled16(out, b.width_code);
      PutScaled16(out, b.zero_code);
    }

    for (std::size_t t = 0; t < tables.size(); ++t) {
      Put16(out, kDHT);
      Put16(out, static_cast<unsigned>(HuffmanSegmentSize(tables[t]) - 2));
      Put8(out, static_cast<unsigned>(t));
      for (std::uint8_t c : tables[t].counts) Put8(out, c);
      out.insert(out.end(), tables[t].values.begin(), tables[t].values.end());
    }

    Put16(out, kSOF);
    Put16(out, kFrameHeaderLength);
    Put8(out, 0);    // scanner black
    Put8(out, 255);  // scanner white
    Put16(out, static_cast<unsigned>(height_));
    Put16(out, static_cast<unsigned>(width_));
    PutScaled16(out, mean_);
    PutScaled16(out, scale_);
    Put8(out, kEncoderNumber);
    Put16(out, 0);  // software implementation number: none assigned

    const std::vector<HuffmanCodes> codes = CodesFor(tables);
    for (int b = 0; b < kBlocks; ++b) {
      const int t = chosen_.layout[b];
      Put16(out, kSOB);
      Put16(out, kBlockHeaderLength);
      Put8(out, static_cast<unsigned>(t));
      BitWriter writer(out);
      const HuffmanCodes& c = codes[static_cast<std::size_t>(t)];
      for (const std::uint32_t entry : chosen_.coded[b]) {
        const std::uint32_t symbol = entry & 0xFF;
        const int extra_bits = static_cast<int>(entry >> 8 & 0x1F);
        writer.Put(c.code[symbol], c.length[symbol]);
        if (extra_bits > 0) writer.Put(entry >> 16, extra_bits);
      }
      writer.PadToByte();
    }
    Put16(out, kEOI);
  }

  const float* Row(const Rect& r, int y) const {
    return plane_.get() + static_cast<std::size_t>(r.y + y) * width_ + r.x;
  }

  const std::uint8_t* pixels_;
  int width_;
  int height_;
  int ppi_;
  WsqEncodeOptions options_;
  Decomposition decomposition_;
  std::size_t samples_;
  std::unique_ptr<float[]> plane_;  // every sample written by Normalize before it is read
  Scaled mean_;
  Scaled scale_;
  std::array<double, kSubbands> variance_{};
  std::array<float, kSubbands> max_abs_{};
  std::array<double, kSubbands> relative_{};    // relative bin width; 0: never sent
  std::array<double, kSubbands> smallest_q_{};  // the model gives the subband bits above this
  std::array<double, kSubbands> share_{};       // fraction of the image's samples
  double q_ = 1;                                // from the rate model
  Trial chosen_;
};

}  // namespace

WsqStatus WsqEncode(const GreyImage& image, const WsqEncodeOptions& options, std::vector<std::uint8_t>& stream) {
  const int width = image.width, height = image.height;
  if (width < 1 || height < 1 || width > kWsqMaxSide || height > kWsqMaxSide ||
      static_cast<std::int64_t>(width) * height > kWsqMaxPixels || image.pixels.size() != image.PixelCount())
    return WsqStatus::BadImage;
  if (!(options.ratio >= kWsqMinRatio && options.ratio <= kWsqMaxRatio)) return WsqStatus::BadRatio;
  try {
    Encoder(image, options).Run(stream);
    return WsqStatus::Ok;
  } catch (const std::bad_alloc&) {
    return WsqStatus::OutOfMemory;
  }
}

}  // namespace imaging
