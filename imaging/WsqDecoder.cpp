// WSQ decoder: reads the marker segments, decodes and dequantises the three blocks, and runs
// the wavelet packet synthesis with the stream's own filters.
#include <algorithm>
#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "imaging/Wsq.h"
#include "imaging/WsqHuffman.h"
#include "imaging/WsqStream.h"
#include "imaging/WsqTransform.h"

namespace imaging {
namespace {

using namespace wsq;

constexpr int kMaxFilterLength = 63;

struct Frame {
  int width = 0;
  int height = 0;
  std::uint8_t black = 0;
  std::uint8_t white = 255;
  double mean = 0;
  double scale = 1;
};

struct Quantization {
  bool present = false;
  float centre = 0;
  std::array<float, kSubbands> width{};
  std::array<float, kSubbands> half_zero{};
};

// A subband of the block being decoded: where its coefficients go and how they dequantise.
struct CodedBand {
  Rect rect;
  float width;
  float half_zero;
};

// The coefficient that bin number p of a band stands for.
float Dequantize(int p, const CodedBand& b, float centre) {
  return p > 0   ? (static_cast<float>(p) - centre) * b.width + b.half_zero
         : p < 0 ? (static_cast<float>(p) + centre) * b.width - b.half_zero
                 : 0.0f;
}

// Pixels of one row, clamped to 0..255 without a branch; the order of the comparisons makes NaN
// (from a damaged stream) 0. The vector form does the same operations, four pixels at a time.
void ToPixels(const float* __restrict row, int n, double gain, double mean, std::uint8_t* __restrict out) {
  int x = 0;
#if defined(__SSE2__)
  const __m128d g = _mm_set1_pd(gain), m = _mm_set1_pd(mean), zero = _mm_setzero_pd();
  const __m128d top = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
  auto two = [&](__m128d v) {
    v = _mm_add_pd(_mm_mul_pd(v, g), m);
    v = _mm_min_pd(_mm_max_pd(v, zero), top);  // max(v, 0) gives 0 for NaN
    return _mm_cvttpd_epi32(_mm_add_pd(v, half));
  };
  for (; x + 4 <= n; x += 4) {
    const __m128 f = _mm_loadu_ps(row + x);
    const __m128i low = two(_mm_cvtps_pd(f));
    const __m128i high = two(_mm_cvtps_pd(_mm_movehl_ps(f, f)));
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(low, high), _mm_setzero_si128());
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(out + x, &bytes, 4);
  }
#endif
  for (; x < n; ++x) {
    const double v = row[x] * gain + mean;
    const double low = 0.0 < v ? v : 0.0;
    const double clamped = low < 255.0 ? low : 255.0;
    out[x] = static_cast<std::uint8_t>(static_cast<int>(clamped + 0.5));
  }
}

class Decoder {
 public:
  Decoder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  WsqStatus Run(int scale, WsqImage& image) {
    if (!Have(2) || Get16() != kSOI) return WsqStatus::NotWsq;
    for (;;) {
      if (!Have(2)) return WsqStatus::Truncated;
      const unsigned marker = Get16();
      if (marker == kEOI) return Finish(scale, image);
      std::size_t length = 0;
      WsqStatus status = SegmentLength(length);
      if (status != WsqStatus::Ok) return status;
      const std::size_t end = pos_ + length;
      switch (marker) {
        case kSOF:
          status = ReadFrame(length);
          break;
        case kDTT:
          status = ReadTransformTable(length);
          break;
        case kDQT:
          status = ReadQuantization(length);
          break;
        case kDHT:
          status = ReadHuffmanTables(length);
          break;
        case kDRI:
          status = length == kRestartIntervalLength - 2 ? WsqStatus::Ok : WsqStatus::BadSegment;
          break;
        case kCOM:
          ReadComment(length);
          break;
        case kSOB:
          status = ReadBlock(length);
          break;
        default:
          return WsqStatus::BadMarker;
      }
      if (status != WsqStatus::Ok) return status;
      if (marker != kSOB) pos_ = end;
    }
  }

 private:
  bool Have(std::size_t n) const { return size_ - pos_ >= n; }
  unsigned Get8() { return data_[pos_++]; }
  unsigned Get16() {
    const unsigned high = Get8();
    return high << 8 | Get8();
  }
  std::uint32_t Get32() {
    const std::uint32_t high = Get16();
    return high << 16 | Get16();
  }
  double GetScaled16() {
    Scaled s;
    s.exponent = static_cast<std::uint8_t>(Get8());
    s.mantissa = Get16();
    return FromScaled(s);
  }

  // Reads a segment's length field; `length` is what follows the field.
  WsqStatus SegmentLength(std::size_t& length) {
    if (!Have(2)) return WsqStatus::Truncated;
    const unsigned field = Get16();
    if (field < 2) return WsqStatus::BadSegment;
    length = field - 2;
    return Have(length) ? WsqStatus::Ok : WsqStatus::Truncated;
  }

  WsqStatus ReadFrame(std::size_t length) {
    if (have_frame_) return WsqStatus::BadMarker;
    if (length != kFrameHeaderLength - 2) return WsqStatus::BadFrameHeader;
    frame_.black = static_cast<std::uint8_t>(Get8());
    frame_.white = static_cast<std::uint8_t>(Get8());
    frame_.height = static_cast<int>(Get16());
    frame_.width = static_cast<int>(Get16());
    frame_.mean = GetScaled16();
    frame_.scale = GetScaled16();
    if (frame_.width == 0 || frame_.height == 0) return WsqStatus::BadFrameHeader;
    if (static_cast<std::int64_t>(frame_.width) * frame_.height > kWsqMaxPixels) return WsqStatus::ImageTooLarge;
    decomposition_ = BuildDecomposition(frame_.width, frame_.height);
    plane_.assign(static_cast<std::size_t>(frame_.width) * frame_.height, 0.0f);
    have_frame_ = true;
    return WsqStatus::Ok;
  }

  WsqStatus ReadTransformTable(std::size_t length) {
    if (length < 2) return WsqStatus::BadTransformTable;
    const unsigned low_length = Get8();
    const unsigned high_length = Get8();
    if (low_length == 0 || high_length == 0 || low_length > kMaxFilterLength || high_length > kMaxFilterLength)
      return WsqStatus::BadTransformTable;
    if (low_length % 2 == 0 || high_length % 2 == 0) return WsqStatus::UnsupportedFilter;
    const std::size_t low_taps = (low_length + 1) / 2;
    const std::size_t high_taps = (high_length + 1) / 2;
    if (length != 2 + 6 * (low_taps + high_taps)) return WsqStatus::BadTransformTable;
    FilterPair pair;
    for (auto [half, taps] : {std::pair{&pair.lowpass, low_taps}, std::pair{&pair.highpass, high_taps}}) {
      for (std::size_t i = 0; i < taps; ++i) {
        const unsigned sign = Get8();
        Scaled s;
        s.exponent = static_cast<std::uint8_t>(Get8());
        s.mantissa = Get32();
        if (sign > 1) return WsqStatus::BadTransformTable;
        const double value = FromScaled(s);
        half->push_back(static_cast<float>(sign != 0 ? -value : value));
      }
    }
    filters_ = std::move(pair);
    have_filters_ = true;
    return WsqStatus::Ok;
  }

  WsqStatus ReadQuantization(std::size_t length) {
    if (length != kQuantizationTableLength - 2) return WsqStatus::BadQuantizationTable;
    quantization_.centre = static_cast<float>(GetScaled16());
    for (int k = 0; k < kSubbands; ++k) {
      quantization_.width[k] = static_cast<float>(GetScaled16());
      quantization_.half_zero[k] = static_cast<float>(GetScaled16() / 2);
    }
    quantization_.present = true;
    return WsqStatus::Ok;
  }

  WsqStatus ReadHuffmanTables(std::size_t length) {
    const std::size_t end = pos_ + length;
    if (length == 0) return WsqStatus::BadHuffmanTable;
    while (pos_ < end) {
      if (end - pos_ < 17) return WsqStatus::BadHuffmanTable;
      const unsigned id = Get8();
      if (id >= kHuffmanTables) return WsqStatus::BadHuffmanTable;
      HuffmanTable table;
      std::size_t total = 0;
      for (auto& c : table.counts) {
        c = static_cast<std::uint8_t>(Get8());
        total += c;
      }
      if (total > end - pos_) return WsqStatus::BadHuffmanTable;
      table.values.assign(data_ + pos_, data_ + pos_ + total);
      pos_ += total;
      if (!tables_[id].Init(table)) return WsqStatus::BadHuffmanTable;
      have_table_[id] = true;
    }
    return WsqStatus::Ok;
  }

  // The resolution from the first NISTCOM comment's PPI line; other comments are free text.
  void ReadComment(std::size_t length) {
    if (have_nist_comment_) return;
    const std::string text(reinterpret_cast<const char*>(data_ + pos_), length);
    if (text.rfind(kNistCommentTag, 0) != 0) return;
    have_nist_comment_ = true;
    const std::size_t line = text.find(kPpiLine);
    if (line == std::string::npos) return;
    const char* first = text.data() + line + std::strlen(kPpiLine);
    int ppi = 0;
    const auto [last, error] = std::from_chars(first, text.data() + text.size(), ppi);
    if (error == std::errc{} && (last == text.data() + text.size() || *last == '\n') && ppi > 0) ppi_ = ppi;
  }

  // Entropy-coded data runs to the first marker that is neither a stuffed byte nor a restart.
  std::size_t BlockDataEnd(std::size_t from) const {
    for (std::size_t i = from; i < size_; ++i) {
      if (data_[i] != 0xFF) continue;
      if (i + 1 == size_) return i;
      const std::uint8_t next = data_[i + 1];
      if (next != 0 && !IsRestartMarker(next)) return i;
      ++i;
    }
    return size_;
  }

  WsqStatus ReadBlock(std::size_t length) {
    if (length != kBlockHeaderLength - 2) return WsqStatus::BadSegment;
    const unsigned id = Get8();
    if (blocks_ >= kBlocks) return WsqStatus::BadMarker;
    if (!have_frame_ || !quantization_.present || id >= kHuffmanTables || !have_table_[id])
      return WsqStatus::MissingTable;

    std::vector<CodedBand> bands;
    std::uint64_t total = 0;
    for (int k = kBlockFirstSubband[blocks_]; k < kBlockFirstSubband[blocks_ + 1]; ++k) {
      const Rect& r = decomposition_.subbands[k];
      if (quantization_.width[k] == 0 || r.width == 0 || r.height == 0) continue;
      bands.push_back({r, quantization_.width[k], quantization_.half_zero[k]});
      total += static_cast<std::uint64_t>(r.width) * r.height;
    }
    const std::size_t end = BlockDataEnd(pos_);
    // Without a marker after it the data was cut off, which is what a failure then means.
    const WsqStatus bad_data = end + 2 > size_ ? WsqStatus::Truncated : WsqStatus::BadEntropyData;
    EntropyReader reader(data_, pos_, end);
    const HuffmanDecoder& table = tables_[id];
    const float centre = quantization_.centre;

    // Where the next coefficient goes: its band, and its row and column there.
    std::size_t band = 0;
    int x = 0, y = 0;
    float* row = nullptr;
    const auto stride = static_cast<std::size_t>(frame_.width);
    // The band's coefficient for each value that a symbol gives directly, by symbol.
    std::array<float, kLargestDirectValue - kSmallestDirectValue + 1> direct{};
    auto start_band = [&] {
      x = y = 0;
      if (band >= bands.size()) return;
      const CodedBand& b = bands[band];
      row = plane_.data() + static_cast<std::size_t>(b.rect.y) * stride + b.rect.x;
      for (int p = kSmallestDirectValue; p <= kLargestDirectValue; ++p)
        direct[static_cast<std::size_t>(p - kSmallestDirectValue)] = Dequantize(p, b, centre);
    };
    auto next_row = [&] {
      x = 0;
      row += stride;
      if (++y == bands[band].rect.height) {
        ++band;
        start_band();
      }
    };
    start_band();
    std::uint64_t produced = 0;
    // The callers keep n within what is left of the block.
    auto skip = [&](std::uint64_t n) {
      produced += n;
      for (;;) {
        const auto left = static_cast<std::uint64_t>(bands[band].rect.width - x);
        if (n < left) {
          x += static_cast<int>(n);
          return;
        }
        n -= left;
        next_row();
        if (n == 0) return;
      }
    };
    auto put = [&](float value) {
      row[x] = value;
      ++produced;
      if (++x == bands[band].rect.width) next_row();
    };

    while (produced < total) {
      int symbol = 0;
      std::uint32_t extra = 0;
      if (!reader.DecodeSymbol(table, symbol)) return bad_data;
      if (symbol >= 1 && symbol <= kLongestShortRun) {
        if (static_cast<std::uint64_t>(symbol) > total - produced) return bad_data;
        skip(static_cast<std::uint64_t>(symbol));
      } else if (symbol == kRun8 || symbol == kRun16) {
        if (!reader.ReadBits(symbol == kRun8 ? 8 : 16, extra) || extra > total - produced) return bad_data;
        skip(extra);
      } else if (symbol >= kPositive8 && symbol <= kNegative16) {
        const bool wide = symbol == kPositive16 || symbol == kNegative16;
        if (!reader.ReadBits(wide ? 16 : 8, extra)) return bad_data;
        const int magnitude = static_cast<int>(extra);
        put(Dequantize(symbol == kPositive8 || symbol == kPositive16 ? magnitude : -magnitude, bands[band], centre));
      } else if (symbol > kRun16 && symbol < 0xFF) {
        put(direct[static_cast<std::size_t>(symbol - kValueBias - kSmallestDirectValue)]);
      } else {
        return bad_data;
      }
    }
    pos_ = end;
    ++blocks_;
    return WsqStatus::Ok;
  }

  WsqStatus Finish(int scale, WsqImage& image) {
    if (blocks_ < kBlocks) return WsqStatus::BadMarker;
    if (!have_filters_) return WsqStatus::MissingTable;
    const Rect region = scale == 1   ? decomposition_.splits[0].rect
                        : scale == 2 ? decomposition_.half_scale
                                     : decomposition_.quarter_scale;
    Synthesize(plane_.data(), frame_.width, decomposition_, filters_, region);
    const double split_gain = LowpassGain(filters_) * LowpassGain(filters_);
    const double gain = frame_.scale / (scale == 1 ? 1 : scale == 2 ? split_gain : split_gain * split_gain);
    image.width = region.width;
    image.height = region.height;
    image.ppi = ppi_ > 0 ? ppi_ / scale : kWsqUnknownPpi;
    image.black = frame_.black;
    image.white = frame_.white;
    image.pixels.resize(static_cast<std::size_t>(region.width) * region.height);
    const double mean = frame_.mean;
    for (int y = 0; y < region.height; ++y) {
      const float* row = plane_.data() + static_cast<std::size_t>(region.y + y) * frame_.width + region.x;
      std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * region.width;
      ToPixels(row, region.width, gain, mean, out);
    }
    return WsqStatus::Ok;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool have_frame_ = false;
  Frame frame_;
  bool have_filters_ = false;
  FilterPair filters_;
  Quantization quantization_;
  std::array<HuffmanDecoder, kHuffmanTables> tables_;
  std::array<bool, kHuffmanTables> have_table_{};
  Decomposition decomposition_;
  std::vector<float> plane_;
  int blocks_ = 0;
  bool have_nist_comment_ = false;
  int ppi_ = kWsqUnknownPpi;
};

}  // namespace

WsqStatus WsqDecode(const std::uint8_t* data, std::size_t size, int scale, WsqImage& image) {
  if (scale != 1 && scale != 2 && scale != 4) return WsqStatus::BadScale;
  if (data == nullptr) return WsqStatus::NotWsq;
  try {
    return Decoder(data, size).Run(scale, image);
  } catch (const std::bad_alloc&) {
    return WsqStatus::OutOfMemory;
  }
}

}  // namespace imaging
