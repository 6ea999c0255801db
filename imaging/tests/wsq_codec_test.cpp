#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/Wsq.h"
#include "imaging/WsqTransform.h"
#include "imaging/WsqWide.h"
#include "imaging/tests/WsqQualitySet.h"
#include "simulators/SyntheticFingerprint.h"

using imaging::GreyImage;
using imaging::WsqDecode;
using imaging::WsqEncode;
using imaging::WsqEncodeOptions;
using imaging::WsqImage;
using imaging::WsqStatus;

namespace {

using Bytes = std::vector<std::uint8_t>;

using imaging::wsq_quality::Psnr;

Bytes Encode(const GreyImage& image, double ratio = 10.0) {
  Bytes stream;
  WsqEncodeOptions options;
  options.ratio = ratio;
  EXPECT_EQ(WsqEncode(image, options, stream), WsqStatus::Ok);
  return stream;
}

WsqStatus Decode(const Bytes& stream, WsqImage& image, int scale = 1) {
  return WsqDecode(stream.data(), stream.size(), scale, image);
}

// One marker segment of a stream: where its marker stands and the bytes after its length field.
// A block's segment also holds its entropy-coded data.
struct Segment {
  unsigned marker = 0;
  std::size_t offset = 0;
  Bytes body;
  Bytes data;
};

std::vector<Segment> Segments(const Bytes& s) {
  std::vector<Segment> segments;
  std::size_t i = 0;
  while (i + 1 < s.size()) {
    Segment seg;
    seg.marker = s[i] << 8 | s[i + 1];
    seg.offset = i;
    i += 2;
    if (seg.marker != 0xFFA0 && seg.marker != 0xFFA1) {
      const std::size_t length = s[i] << 8 | s[i + 1];
      seg.body.assign(s.begin() + static_cast<long>(i) + 2, s.begin() + static_cast<long>(i + length));
      i += length;
      if (seg.marker == 0xFFA3) {
        const std::size_t start = i;
        while (i + 1 < s.size() && !(s[i] == 0xFF && s[i + 1] != 0x00)) i += s[i] == 0xFF ? 2 : 1;
        seg.data.assign(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(i));
      }
    }
    segments.push_back(std::move(seg));
  }
  return segments;
}

const Segment* Find(const std::vector<Segment>& segments, unsigned marker, int nth = 0) {
  for (const Segment& s : segments)
    if (s.marker == marker && nth-- == 0) return &s;
  return nullptr;
}

Bytes Cut(const Bytes& s, std::size_t from, std::size_t to) {
  Bytes out(s.begin(), s.begin() + static_cast<long>(from));
  out.insert(out.end(), s.begin() + static_cast<long>(to), s.end());
  return out;
}

Bytes Insert(const Bytes& s, std::size_t at, const Bytes& bytes) {
  Bytes out = s;
  out.insert(out.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
  return out;
}

// The images the system compresses: single fingers from the three sensors and both slap kinds.
struct Sample {
  std::string name;
  GreyImage image;
  double psnr_floor;
};

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = [] {
    std::vector<Sample> s;
    simulators::FingerSpec finger;
    finger.width = finger.height = 416;
    finger.seed = 416;
    s.push_back({"finger 416", simulators::SyntheticFinger(finger), 31});
    finger.width = finger.height = 500;
    finger.seed = 500;
    finger.pattern = simulators::FingerPattern::Whorl;
    s.push_back({"finger 500", simulators::SyntheticFinger(finger), 31});
    finger.width = finger.height = 512;
    finger.seed = 512;
    finger.pattern = simulators::FingerPattern::Arch;
    s.push_back({"finger 512", simulators::SyntheticFinger(finger), 31});
    finger.width = finger.height = 500;
    finger.noise = 0.8;
    finger.pressure = 0.2;
    s.push_back({"noisy finger", simulators::SyntheticFinger(finger), 27});
    simulators::SlapSpec slap;
    s.push_back({"four-finger slap", simulators::SyntheticSlap(slap), 33});
    slap.kind = simulators::SlapKind::TwoThumbs;
    s.push_back({"two thumbs", simulators::SyntheticSlap(slap), 33});
    return s;
  }();
  return samples;
}

const Sample& Finger500() { return Samples()[1]; }

double Scaled16(const Bytes& b, std::size_t at) { return (b[at + 1] << 8 | b[at + 2]) / std::pow(10.0, b[at]); }

// The bin width of subband k as the stream's DQT segment gives it; 0: not sent.
double BinWidth(const Bytes& dqt, int k) { return Scaled16(dqt, 3 + 6 * static_cast<std::size_t>(k)); }
double ZeroBinWidth(const Bytes& dqt, int k) { return Scaled16(dqt, 6 + 6 * static_cast<std::size_t>(k)); }

std::string Comment(const Bytes& stream) {
  const auto segments = Segments(stream);
  const Segment* com = Find(segments, 0xFFA8);
  return com == nullptr ? std::string() : std::string(com->body.begin(), com->body.end());
}

}  // namespace

TEST(WsqCodec, RoundTripsMeetTheRatioAndAQualityFloor) {
  for (const Sample& sample : Samples()) {
    for (double ratio : {10.0, 12.5, 15.0}) {
      SCOPED_TRACE(testing::Message() << sample.name << " at " << ratio << ":1");
      const Bytes stream = Encode(sample.image, ratio);
      const double target = static_cast<double>(sample.image.pixels.size()) / ratio;
      EXPECT_NEAR(static_cast<double>(stream.size()), target, 0.02 * target);
      WsqImage decoded;
      ASSERT_EQ(Decode(stream, decoded), WsqStatus::Ok);
      ASSERT_EQ(decoded.width, sample.image.width);
      ASSERT_EQ(decoded.height, sample.image.height);
      EXPECT_GE(Psnr(sample.image.pixels, decoded.pixels), sample.psnr_floor);
    }
  }
}

// The bit allocation of the standard: subband k has the relative bin width 1 (k < 4) or
// 10 / (A_k ln variance_k), over a quality factor q common to all, and a zero bin 1.2 times its
// bin; it is sent wherever k < 60 and its variance reaches 1.01, however wide its bins. The
// variances are measured here again from the stream's own normalisation: over the middle of
// each subband, or where subbands 0 to 3 hold less than 20,000 together in their middle (the
// card print) the larger of those over the whole subband and over its middle; q comes from
// subband 0, whose bin width is 1 / q.
TEST(WsqCodec, EverySubbandAboveTheVarianceThresholdIsSent) {
  constexpr double kWeights[8] = {1.32, 1.08, 1.42, 1.08, 1.32, 1.42, 1.08, 1.08};
  struct Case {
    std::string name;
    const GreyImage& image;
    bool whole;
  };
  const GreyImage card = imaging::wsq_quality::PrintOnCard(512, 7);
  const Case cases[] = {{Samples()[1].name, Samples()[1].image, false},
                        {Samples()[3].name, Samples()[3].image, false},
                        {Samples()[4].name, Samples()[4].image, false},
                        {"card print", card, true}};
  for (const Case& c : cases) {
    const GreyImage& image = c.image;
    for (double ratio : {10.0, 20.0, 30.0}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << ratio << ":1");
      const auto segments = Segments(Encode(image, ratio));
      const Bytes& sof = Find(segments, 0xFFA2)->body;
      const Bytes& dqt = Find(segments, 0xFFA5)->body;
      const auto mean = static_cast<float>(Scaled16(sof, 6));
      const auto inverse = static_cast<float>(1.0 / Scaled16(sof, 9));
      std::vector<float> plane(image.pixels.size());
      for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = (image.pixels[i] - mean) * inverse;
      const auto d = imaging::wsq::BuildDecomposition(image.width, image.height);
      imaging::wsq::Analyze(plane.data(), image.width, d, imaging::wsq::StandardFilters());
      auto variance = [&](int k, bool whole) {
        const auto& band = d.subbands[k];
        const int x0 = whole ? band.x : band.x + band.width / 8;
        const int y0 = whole ? band.y : band.y + 9 * band.height / 32;
        const int w = whole ? band.width : 3 * band.width / 4, h = whole ? band.height : 7 * band.height / 16;
        double sum = 0, squares = 0;
        for (int y = y0; y < y0 + h; ++y) {
          for (int x = x0; x < x0 + w; ++x) {
            const double v = plane[static_cast<std::size_t>(y) * image.width + x];
            sum += v;
            squares += v * v;
          }
        }
        const double n = static_cast<double>(w) * h;
        return n < 2 ? 0 : (squares - sum * sum / n) / (n - 1);
      };
      const double lowest_four = variance(0, false) + variance(1, false) + variance(2, false) + variance(3, false);
      ASSERT_EQ(lowest_four < 20000, c.whole) << lowest_four;

      const double q = 1 / BinWidth(dqt, 0);
      int sent = 0;
      for (int k = 0; k < 64; ++k) {
        const double variance_k = c.whole ? std::max(variance(k, true), variance(k, false)) : variance(k, false);
        if (std::fabs(variance_k - 1.01) < 1e-3) continue;  // too close to tell
        if (k >= 60 || variance_k < 1.01) {
          EXPECT_EQ(BinWidth(dqt, k), 0) << "subband " << k;
          continue;
        }
        ++sent;
        const double weight = k >= 52 ? kWeights[k - 52] : 1.0;
        const double width = (k < 4 ? 1.0 : 10 / (weight * std::log(variance_k))) / q;
        EXPECT_NEAR(BinWidth(dqt, k) / width, 1, 1e-3) << "subband " << k;
        EXPECT_NEAR(ZeroBinWidth(dqt, k) / BinWidth(dqt, k), 1.2, 1e-3) << "subband " << k;
      }
      EXPECT_GT(sent, 50);
    }
  }
}

// The quantisation table of a finger on a card at 0.75 bits per pixel. The encoder before left
// out subbands 53, 55 and 59 here (their bins were wider than five standard deviations) and
// coded the rest with narrower bins; the frame lost its edges (31.1 dB, now 34.2 dB).
TEST(WsqCodec, SubbandTableOfAGoldenImage) {
  constexpr double kWidths[64] = {
      9.396,  9.396,  9.396,  9.396,  11.716, 11.936, 9.682,  10.122, 9.768,  9.006,  9.296,  10.295, 8.711,
      8.451,  8.337,  8.563,  10.686, 9.549,  12.084, 11.261, 14.026, 12.032, 12.591, 16.746, 19.178, 15.584,
      18.934, 13.149, 12.875, 15.909, 15.178, 14.706, 19.011, 16.559, 19.295, 9.56,   9.828,  13.523, 11.596,
      11.554, 14.87,  12.238, 14.91,  17.762, 14.864, 20.495, 19.505, 14.667, 15.061, 19.632, 18.706, 18.069,
      18.559, 34.836, 17.341, 59.675, 16.038, 15.535, 23.556, 54.673, 0,      0,      0,      0};
  const GreyImage card = imaging::wsq_quality::FingerOnCard(512, 7);
  const Bytes stream = Encode(card, 8 / 0.75);
  const Bytes dqt = Find(Segments(stream), 0xFFA5)->body;
  for (int k = 0; k < 64; ++k) {
    EXPECT_NEAR(BinWidth(dqt, k), kWidths[k], 1e-9) << "subband " << k;
    const double zero_bin = ZeroBinWidth(dqt, k);
    EXPECT_NEAR(zero_bin, 1.2 * kWidths[k], 1e-4 * zero_bin) << "subband " << k;
  }
  WsqImage decoded;
  ASSERT_EQ(Decode(stream, decoded), WsqStatus::Ok);
  EXPECT_GT(Psnr(card.pixels, decoded.pixels), 34);
}

// At the same size the encoder gives at least the quality it gave before it sent every subband
// the standard sends. PSNR against size jitters by a few hundredths of a dB from one stream to
// the next (Huffman tables, bins crossing clusters of coefficients), so the previous figure is
// read off at the new stream's size between two of its own points; the card, whose edges the
// previous encoder dropped, gains much more, and the card print gains by taking each subband's
// variance over the whole subband where that is larger than over its middle (0.3 dB; over whole
// subbands alone it gained 0.2).
TEST(WsqCodec, QualityAtEqualSizeIsNeverBelowThePreviousEncoder) {
  const auto samples = imaging::wsq_quality::Samples();
  int compared = 0;
  for (const imaging::wsq_quality::Sample& sample : samples) {
    if (!sample.small) continue;
    const GreyImage image = sample.make();
    for (const auto& previous : imaging::wsq_quality::Previous()) {
      if (previous.sample != sample.name) continue;
      SCOPED_TRACE(testing::Message() << sample.name << " at " << previous.bits_per_pixel << " bits per pixel");
      const Bytes stream = Encode(image, 8 / previous.bits_per_pixel);
      const auto size = static_cast<double>(stream.size());
      EXPECT_NEAR(size, previous.points[1].size, 0.02 * previous.points[1].size);
      WsqImage decoded;
      ASSERT_EQ(Decode(stream, decoded), WsqStatus::Ok);
      const double gain = Psnr(image.pixels, decoded.pixels) - imaging::wsq_quality::PreviousPsnrAt(previous, size);
      EXPECT_GE(gain, 0);
      if (sample.name == "card 512" && previous.bits_per_pixel < 1) {
        EXPECT_GE(gain, 2.5);
      }
      if (sample.name == "card print 512") {
        EXPECT_GE(gain, 0.25);
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, 10);
}

TEST(WsqCodec, QualityGrowsWithTheRequestedSize) {
  for (int which : {1, 3, 4}) {
    const Sample& sample = Samples()[which];
    double last = 0;
    for (double ratio : {40.0, 30.0, 20.0, 15.0, 10.0, 7.0, 5.0}) {
      SCOPED_TRACE(testing::Message() << sample.name << " at " << ratio << ":1");
      WsqImage decoded;
      ASSERT_EQ(Decode(Encode(sample.image, ratio), decoded), WsqStatus::Ok);
      const double psnr = Psnr(sample.image.pixels, decoded.pixels);
      EXPECT_GT(psnr, last);
      last = psnr;
    }
  }
}

// Images exchanged between systems were mostly WSQ-coded before: their coefficients cluster at
// the old bins, and the size jumps as the new bins cross them.
TEST(WsqCodec, ImagesCodedBeforeMeetTheRequestedSize) {
  for (int which : {1, 3, 4}) {
    const Sample& sample = Samples()[which];
    for (double first : {10.0, 15.0}) {
      WsqImage once;
      ASSERT_EQ(Decode(Encode(sample.image, first), once), WsqStatus::Ok);
      for (double ratio : {8.0, 12.0, 20.0, 30.0}) {
        SCOPED_TRACE(testing::Message() << sample.name << " at " << first << ":1, then " << ratio << ":1");
        const double target = static_cast<double>(once.pixels.size()) / ratio;
        const auto size = static_cast<double>(Encode(once, ratio).size());
        EXPECT_LE(size, 1.02 * target);
        EXPECT_GE(size, 0.95 * target) << "below the request, but far below";
      }
    }
  }
}

// Coded again at its own size, an image that was WSQ-coded before keeps nearly all it has: the
// new bins line up with the old ones (the encoder before gave 38.9-53.0 dB on these).
TEST(WsqCodec, ImagesCodedBeforeComeBackAtTheirOwnQuality) {
  for (int which : {0, 1, 3}) {
    const Sample& sample = Samples()[which];
    for (double bits_per_pixel : {0.75, 2.25}) {
      SCOPED_TRACE(testing::Message() << sample.name << " at " << bits_per_pixel << " bits per pixel");
      const Bytes first = Encode(sample.image, 8 / bits_per_pixel);
      WsqImage once;
      ASSERT_EQ(Decode(first, once), WsqStatus::Ok);
      const auto own = static_cast<double>(first.size());
      const Bytes again = Encode(once, static_cast<double>(once.pixels.size()) / own);
      EXPECT_NEAR(static_cast<double>(again.size()), own, 0.02 * own);
      WsqImage twice;
      ASSERT_EQ(Decode(again, twice), WsqStatus::Ok);
      EXPECT_GE(Psnr(once.pixels, twice.pixels), 45);
    }
  }
}

TEST(WsqCodec, StreamHasTheStandardSegmentsInOrder) {
  const Bytes stream = Encode(Finger500().image, 12);
  const auto segments = Segments(stream);
  std::vector<unsigned> markers;
  for (const Segment& s : segments) markers.push_back(s.marker);
  EXPECT_EQ(markers, (std::vector<unsigned>{0xFFA0, 0xFFA8, 0xFFA4, 0xFFA5, 0xFFA6, 0xFFA6, 0xFFA6, 0xFFA2, 0xFFA3,
                                            0xFFA3, 0xFFA3, 0xFFA1}));
  EXPECT_EQ(segments.back().offset, stream.size() - 2);

  const std::string comment(Find(segments, 0xFFA8)->body.begin(), Find(segments, 0xFFA8)->body.end());
  EXPECT_EQ(comment.rfind("NIST_COM 9\n", 0), 0u) << comment;
  for (const char* line : {"PIX_WIDTH 500\n", "PIX_HEIGHT 500\n", "PIX_DEPTH 8\n", "PPI 500\n", "LOSSY 1\n",
                           "COLORSPACE GRAY\n", "COMPRESSION WSQ\n", "WSQ_BITRATE 0.666667\n"})
    EXPECT_NE(comment.find(line), std::string::npos) << line;

  // The 9/7 filters: lengths, then sign, exponent and mantissa of each tap from the centre out.
  const Bytes& dtt = Find(segments, 0xFFA4)->body;
  ASSERT_EQ(dtt.size(), 56u);
  EXPECT_EQ(dtt[0], 9);
  EXPECT_EQ(dtt[1], 7);
  const double centre = (dtt[4] << 24 | dtt[5] << 16 | dtt[6] << 8 | dtt[7]) / std::pow(10.0, dtt[3]);
  EXPECT_EQ(dtt[2], 0);
  EXPECT_NEAR(centre, 0.852698679, 1e-7);

  const Bytes& dqt = Find(segments, 0xFFA5)->body;
  ASSERT_EQ(dqt.size(), 387u);
  EXPECT_NEAR((dqt[1] << 8 | dqt[2]) / std::pow(10.0, dqt[0]), 0.44, 1e-9);
  for (int k = 60; k < 64; ++k) {
    const std::size_t at = 3 + 6 * static_cast<std::size_t>(k);
    EXPECT_EQ(dqt[at + 1] << 8 | dqt[at + 2], 0) << "subband " << k << " is never sent";
  }
  for (int t = 0; t < 3; ++t) EXPECT_EQ(Find(segments, 0xFFA6, t)->body[0], t);

  const Bytes& sof = Find(segments, 0xFFA2)->body;
  ASSERT_EQ(sof.size(), 15u);
  EXPECT_EQ(sof[0], 0);    // black
  EXPECT_EQ(sof[1], 255);  // white
  EXPECT_EQ(sof[2] << 8 | sof[3], 500);
  EXPECT_EQ(sof[4] << 8 | sof[5], 500);

  for (int b = 0; b < 3; ++b) {
    const Segment* block = Find(segments, 0xFFA3, b);
    EXPECT_EQ(block->body, Bytes{static_cast<std::uint8_t>(b)});
    EXPECT_FALSE(block->data.empty());
    for (std::size_t i = 0; i + 1 < block->data.size(); ++i) {
      if (block->data[i] != 0xFF) continue;
      ASSERT_EQ(block->data[i + 1], 0x00) << "unstuffed 0xFF in block " << b;
    }
  }
}

// The high-frequency block gets a Huffman table of its own where that makes the stream smaller
// than sharing the middle block's; on a smooth image it holds little but runs of zeros, and the
// shared table costs less than a third table's segment.
TEST(WsqCodec, EachBlockTakesTheHuffmanTableThatMakesTheSmallerStream) {
  GreyImage ramp;
  ramp.width = ramp.height = 64;
  ramp.ppi = 500;
  ramp.pixels.resize(ramp.PixelCount());
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ramp.At(x, y) = static_cast<std::uint8_t>(64 + x + y);
  const struct {
    const char* name;
    const GreyImage& image;
    double ratio;
    Bytes tables_of_blocks;
  } cases[] = {
      {"finger", Finger500().image, 12, {0, 1, 2}},
      {"smooth ramp", ramp, 20, {0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Encode(c.image, c.ratio);
    const auto segments = Segments(stream);
    const int tables = c.tables_of_blocks.back() + 1;
    for (int t = 0; t < tables; ++t) {
      ASSERT_NE(Find(segments, 0xFFA6, t), nullptr);
      EXPECT_EQ(Find(segments, 0xFFA6, t)->body[0], t);
    }
    EXPECT_EQ(Find(segments, 0xFFA6, tables), nullptr);
    Bytes used;
    for (int b = 0; b < 3; ++b) used.push_back(Find(segments, 0xFFA3, b)->body[0]);
    EXPECT_EQ(used, c.tables_of_blocks);
    WsqImage decoded;
    EXPECT_EQ(Decode(stream, decoded), WsqStatus::Ok);
  }
}

TEST(WsqCodec, EncodingIsDeterministic) {
  const GreyImage& image = Samples()[4].image;
  const Bytes first = Encode(image, 15);
  EXPECT_EQ(Encode(image, 15), first);
  WsqImage a, b;
  ASSERT_EQ(Decode(first, a), WsqStatus::Ok);
  ASSERT_EQ(Decode(first, b), WsqStatus::Ok);
  EXPECT_EQ(a.pixels, b.pixels);
}

// Half and quarter scale are the lowpass quadrant after one or two splits of the image: what
// the filters alone make of the original, but for the quantisation.
TEST(WsqCodec, DecodesAtHalfAndQuarterScale) {
  const GreyImage& image = Finger500().image;
  const Bytes stream = Encode(image, 12);
  for (int scale : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    WsqImage small;
    ASSERT_EQ(Decode(stream, small, scale), WsqStatus::Ok);
    ASSERT_EQ(small.width, 500 / scale);
    ASSERT_EQ(small.height, 500 / scale);

    auto d = imaging::wsq::BuildDecomposition(500, 500);
    for (std::size_t i = scale == 2 ? 1 : 2; i < d.splits.size(); ++i) d.splits[i].rect = {};
    std::vector<float> plane(image.pixels.begin(), image.pixels.end());
    imaging::wsq::Analyze(plane.data(), 500, d, imaging::wsq::StandardFilters());
    std::vector<std::uint8_t> lowpass(small.pixels.size());
    for (int y = 0; y < small.height; ++y)
      for (int x = 0; x < small.width; ++x)
        lowpass[y * small.width + x] =
            static_cast<std::uint8_t>(std::clamp(std::lround(plane[y * 500 + x] / scale), 0L, 255L));
    EXPECT_GE(Psnr(lowpass, small.pixels), 35);
  }
}

TEST(WsqCodec, SmallAndFlatImagesRoundTrip) {
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {7, 5}, {31, 31}, {64, 40}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    GreyImage image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
      image.pixels[i] = static_cast<std::uint8_t>(40 + (i * 37) % 170);
    WsqImage decoded;
    ASSERT_EQ(Decode(Encode(image), decoded), WsqStatus::Ok);
    EXPECT_EQ(decoded.width, width);
    EXPECT_EQ(decoded.height, height);
  }
  const GreyImage flat(300, 200, 201);
  WsqImage decoded;
  ASSERT_EQ(Decode(Encode(flat), decoded), WsqStatus::Ok);
  EXPECT_EQ(decoded.pixels, flat.pixels);
}

TEST(WsqCodec, EncoderRejectsBadArguments) {
  const std::vector<std::uint8_t> pixels(100 * 100, 128);
  Bytes stream;
  auto encode = [&](const std::uint8_t* p, int w, int h, double ratio) {
    WsqEncodeOptions options;
    options.ratio = ratio;
    GreyImage image;
    image.width = w;
    image.height = h;
    if (p != nullptr) image.pixels.assign(p, p + pixels.size());
    return WsqEncode(image, options, stream);
  };
  EXPECT_EQ(encode(nullptr, 100, 100, 10), WsqStatus::BadImage) << "no pixels for the sides given";
  EXPECT_EQ(encode(pixels.data(), 0, 100, 10), WsqStatus::BadImage);
  EXPECT_EQ(encode(pixels.data(), 100, 70000, 10), WsqStatus::BadImage);
  EXPECT_EQ(encode(pixels.data(), 100, 100, 1.9), WsqStatus::BadRatio);
  EXPECT_EQ(encode(pixels.data(), 100, 100, 101), WsqStatus::BadRatio);
  EXPECT_EQ(encode(pixels.data(), 100, 100, std::nan("")), WsqStatus::BadRatio);
}

// Streams of other encoders may order and group their tables differently, add comments and a
// restart interval; the decoder reads them all to the same image.
TEST(WsqCodec, DecoderTakesTablesWhereverTheStandardAllowsThem) {
  const Bytes stream = Encode(Samples()[0].image, 12);
  WsqImage reference;
  ASSERT_EQ(Decode(stream, reference), WsqStatus::Ok);
  const auto segments = Segments(stream);
  const Segment& second_table = *Find(segments, 0xFFA6, 1);
  const Segment& frame = *Find(segments, 0xFFA2);
  const Segment& second_block = *Find(segments, 0xFFA3, 1);

  // Table 1 moved between the first and the second block, a comment and DRI added.
  const Bytes moved(stream.begin() + static_cast<long>(second_table.offset),
                    stream.begin() + static_cast<long>(frame.offset));
  Bytes variant = Insert(stream, second_block.offset, moved);
  variant = Insert(variant, second_block.offset, {0xFF, 0xA8, 0x00, 0x05, 'a', 'b', 'c'});
  variant = Cut(variant, second_table.offset, frame.offset);
  variant = Insert(variant, frame.offset - moved.size(), {0xFF, 0xA7, 0x00, 0x04, 0x00, 0x40});
  WsqImage decoded;
  ASSERT_EQ(Decode(variant, decoded), WsqStatus::Ok);
  EXPECT_EQ(decoded.pixels, reference.pixels);

  // Both tables in one DHT segment.
  const Segment& first_table = *Find(segments, 0xFFA6, 0);
  Bytes merged = Cut(stream, second_table.offset, second_table.offset + 4);
  const std::size_t length = first_table.body.size() + 2 + second_table.body.size();
  merged[first_table.offset + 2] = static_cast<std::uint8_t>(length >> 8);
  merged[first_table.offset + 3] = static_cast<std::uint8_t>(length);
  ASSERT_EQ(Decode(merged, decoded), WsqStatus::Ok);
  EXPECT_EQ(decoded.pixels, reference.pixels);
}

// Wherever the stream is cut, inside a segment, a marker or the coded data, it ends too soon.
TEST(WsqCodec, TruncatedStreamsFail) {
  simulators::FingerSpec spec;
  spec.width = spec.height = 96;
  const Bytes stream = Encode(simulators::SyntheticFinger(spec), 10);
  for (std::size_t length = 0; length < stream.size(); ++length) {
    const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(length));
    WsqImage decoded;
    ASSERT_EQ(Decode(cut, decoded), length < 2 ? WsqStatus::NotWsq : WsqStatus::Truncated) << "cut at " << length;
  }
}

TEST(WsqCodec, DecoderReportsTheResolutionTheStreamGives) {
  GreyImage fine = Finger500().image;
  fine.ppi = 1000;
  GreyImage unknown = Finger500().image;
  unknown.ppi = 0;
  const Bytes stream = Encode(fine);
  const std::size_t com = Find(Segments(stream), 0xFFA8)->offset;
  const std::size_t com_end = com + 4 + Comment(stream).size();
  const Bytes free_text = {0xFF, 0xA8, 0x00, 0x0A, 'P', 'P', 'I', ' ', '3', '0', '0', '\n'};
  const struct {
    const char* what;
    Bytes stream;
    int scale;
    int ppi;
  } cases[] = {
      {"1000 ppi", stream, 1, 1000},
      {"at half scale", stream, 2, 500},
      {"at a quarter", stream, 4, 250},
      {"the standard resolution", Encode(Finger500().image), 1, 500},
      {"unknown", Encode(unknown), 1, imaging::kWsqUnknownPpi},
      {"no NISTCOM comment", Cut(stream, com, com_end), 1, imaging::kWsqUnknownPpi},
      {"free text before it", Insert(stream, com, free_text), 1, 1000},
      {"free text alone", Insert(Cut(stream, com, com_end), com, free_text), 1, imaging::kWsqUnknownPpi},
  };
  for (const auto& c : cases) {
    WsqImage decoded;
    ASSERT_EQ(Decode(c.stream, decoded, c.scale), WsqStatus::Ok) << c.what;
    EXPECT_EQ(decoded.ppi, c.ppi) << c.what;
  }
  EXPECT_NE(Comment(Encode(unknown)).find("\nPPI -1\n"), std::string::npos);
}

TEST(WsqCodec, CorruptSegmentsGiveTheirStatus) {
  const Bytes stream = Encode(Samples()[0].image, 10);
  const auto segments = Segments(stream);
  const std::size_t sof = Find(segments, 0xFFA2)->offset;
  const std::size_t dtt = Find(segments, 0xFFA4)->offset;
  const std::size_t dqt = Find(segments, 0xFFA5)->offset;
  const std::size_t dht = Find(segments, 0xFFA6)->offset;
  const std::size_t com = Find(segments, 0xFFA8)->offset;
  const Segment& first_block = *Find(segments, 0xFFA3, 0);
  const std::size_t second_block = Find(segments, 0xFFA3, 1)->offset;
  auto patched = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes s = stream;
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<long>(at));
    return s;
  };
  const Bytes frame(stream.begin() + static_cast<long>(sof), stream.begin() + static_cast<long>(sof + 19));
  const struct {
    const char* what;
    Bytes stream;
    WsqStatus status;
  } cases[] = {
      {"no SOI", patched(0, {0xFF, 0xA1}), WsqStatus::NotWsq},
      {"empty", Bytes{}, WsqStatus::NotWsq},
      {"unknown marker", patched(dtt, {0xFF, 0xAF}), WsqStatus::BadMarker},
      {"segment length 1", patched(com + 2, {0x00, 0x01}), WsqStatus::BadSegment},
      {"segment past the end", patched(com + 2, {0xFF, 0xF0}), WsqStatus::Truncated},
      {"frame header length", patched(sof + 2, {0x00, 0x10}), WsqStatus::BadFrameHeader},
      {"zero width", patched(sof + 8, {0x00, 0x00}), WsqStatus::BadFrameHeader},
      {"huge image", patched(sof + 6, {0xFF, 0xFF, 0xFF, 0xFF}), WsqStatus::ImageTooLarge},
      {"second frame header", Insert(stream, sof, frame), WsqStatus::BadMarker},
      {"even filter", patched(dtt + 4, {0x08}), WsqStatus::UnsupportedFilter},
      {"filter sign", patched(dtt + 6, {0x02}), WsqStatus::BadTransformTable},
      {"filter table length", patched(dtt + 3, {57}), WsqStatus::BadTransformTable},
      {"quantization table length", patched(dqt + 3, {0x84}), WsqStatus::BadQuantizationTable},
      {"Huffman table number", patched(dht + 4, {0x09}), WsqStatus::BadHuffmanTable},
      {"Huffman counts", patched(dht + 5, {0x03}), WsqStatus::BadHuffmanTable},
      {"block without its table", patched(first_block.offset + 4, {0x05}), WsqStatus::MissingTable},
      {"block before the frame", Cut(stream, sof, sof + 19), WsqStatus::MissingTable},
      {"no transform table", Cut(stream, dtt, dqt), WsqStatus::MissingTable},
      {"EOI after one block", Insert(Cut(stream, second_block, stream.size()), second_block, {0xFF, 0xA1}),
       WsqStatus::BadMarker},
      {"block data cut off", Bytes(stream.begin(), stream.begin() + static_cast<long>(first_block.offset + 5 + 40)),
       WsqStatus::Truncated},
      {"block data cut short",
       Insert(Cut(stream, first_block.offset + 5 + 40, stream.size()), first_block.offset + 5 + 40, {0xFF, 0xA3}),
       WsqStatus::BadEntropyData},
  };
  for (const auto& c : cases) {
    WsqImage decoded;
    EXPECT_EQ(Decode(c.stream, decoded), c.status) << c.what;
  }
  WsqImage decoded;
  EXPECT_EQ(Decode(stream, decoded, 3), WsqStatus::BadScale);
}

namespace {

std::uint64_t Digest(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

// Ridges of slowly turning direction with a little noise, made here so that the digests below
// depend on nothing but the codec.
GreyImage Ridges(int width, int height, std::uint32_t seed) {
  GreyImage image(width, height);
  std::uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double angle = 0.6 * std::sin(x * 0.01) + 0.4 * std::cos(y * 0.013);
      const double phase = (x * std::cos(angle) + y * std::sin(angle)) * 0.7;
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 28) - 8;
      image.At(x, y) =
          static_cast<std::uint8_t>(std::clamp(128 + static_cast<int>(90 * std::sin(phase)) + noise, 0, 255));
    }
  }
  return image;
}

}  // namespace

// Pins the bytes the encoder writes and the pixels the decoder gives, so that work on how fast
// they run cannot change what they compute. A change to what they compute updates these.
TEST(WsqCodec, OutputStaysAsItWas) {
  const struct {
    int width, height;
    double ratio;
    std::uint64_t stream, full, half, quarter;
  } cases[] = {
      {500, 500, 10, 9308621159750659528u, 12681400651694350012u, 4157311023477703333u, 5302000483170487665u},
      {333, 217, 15, 3670962343100359326u, 2008437219065632168u, 3298535716015626245u, 16543986452300525382u},
      {64, 40, 5, 7471256467832002381u, 18072056559386608933u, 13461102615657614245u, 2604531580676900613u},
  };
  // The same with the wide loops (where the processor has them) and without.
  for (const bool wide : {true, false}) {
    imaging::wsq::UseWideLoops(wide);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.ratio << ":1"
                                      << (wide ? "" : ", plain loops"));
      const Bytes stream = Encode(Ridges(c.width, c.height, static_cast<std::uint32_t>(c.width)), c.ratio);
      EXPECT_EQ(Digest(stream), c.stream);
      const std::uint64_t expected[] = {c.full, c.half, c.quarter};
      for (int i = 0; i < 3; ++i) {
        WsqImage decoded;
        ASSERT_EQ(Decode(stream, decoded, 1 << i), WsqStatus::Ok);
        EXPECT_EQ(Digest(decoded.pixels), expected[i]) << "scale " << (1 << i);
      }
    }
  }
  imaging::wsq::UseWideLoops(true);
}

// Damage inside the coded data cannot be told from data; whatever the decoder makes of it, it
// stays inside its buffers (the sanitizers watch) and keeps the frame's size.
TEST(WsqCodec, DamagedBlockDataNeverBreaksTheDecoder) {
  const Bytes stream = Encode(Samples()[0].image, 10);
  const auto segments = Segments(stream);
  const std::size_t begin = Find(segments, 0xFFA3, 0)->offset + 5;
  const std::size_t end = segments.back().offset;
  std::mt19937 random(17);
  for (int trial = 0; trial < 200; ++trial) {
    Bytes damaged = stream;
    for (int n = 0; n < 1 + trial % 4; ++n)
      damaged[begin + random() % (end - begin)] ^= static_cast<std::uint8_t>(1 + random() % 255);
    WsqImage decoded;
    if (Decode(damaged, decoded) == WsqStatus::Ok) {
      EXPECT_EQ(decoded.pixels.size(), Samples()[0].image.pixels.size());
    }
  }
}
