#include "simulators/SensorPicSqueeze.h"

#include <algorithm>
#include <array>

namespace simulators {

namespace {

namespace fmt = pic_squeeze;

// The passed-through bytes and byte 11 stay zero.
void WriteHeader(std::vector<uint8_t>& record, int width, int height, uint8_t kind) {
  record.assign(fmt::image_header::kSize, 0);
  fmt::WriteLe16(record.data() + fmt::image_header::kRows, static_cast<uint16_t>(height));
  fmt::WriteLe16(record.data() + fmt::image_header::kColumns, static_cast<uint16_t>(width));
  record[fmt::image_header::kKind] = kind;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Bit(uint32_t bit) {
    if (used_ == 0) out_.push_back(0);
    if (bit) out_.back() |= static_cast<uint8_t>(0x80 >> used_);
    used_ = (used_ + 1) % 8;
    ++bits_;
  }
  size_t Bits() const { return bits_; }

 private:
  std::vector<uint8_t>& out_;
  int used_ = 0;
  size_t bits_ = 0;
};

// Counts scaled to the sensor's total, every symbol that occurs keeping at least 1.
std::array<uint32_t, 256> ScaledCounts(const uint8_t* symbols, size_t count) {
  std::array<uint32_t, 256> counts{};
  if (count == 0) return counts;
  std::array<size_t, 256> seen{};
  for (size_t i = 0; i < count; ++i) ++seen[symbols[i]];
  uint32_t sum = 0;
  for (int s = 0; s < 256; ++s) {
    if (seen[s] == 0) continue;
    counts[s] = std::max<uint32_t>(1, static_cast<uint32_t>(seen[s] * fmt::frequency_code::kSensorTotal / count));
    sum += counts[s];
  }
  while (sum != fmt::frequency_code::kSensorTotal) {
    uint32_t& largest = *std::max_element(counts.begin(), counts.end());
    if (sum < fmt::frequency_code::kSensorTotal) {
      ++largest;
      ++sum;
    } else {
      --largest;
      --sum;
    }
  }
  return counts;
}

void WriteTable(std::vector<uint8_t>& out, const std::array<uint32_t, 256>& counts) {
  namespace code = fmt::frequency_code;
  for (size_t s = 0; s < 256;) {
    if (counts[s] == 0) {
      size_t run = 0;
      while (s + run < 256 && counts[s + run] == 0 && run < code::kLow6) ++run;
      out.push_back(static_cast<uint8_t>(code::kZeroRun | run));
      s += run;
    } else {
      if (counts[s] < code::kZeroRun) {
        out.push_back(static_cast<uint8_t>(counts[s]));
      } else {
        out.push_back(static_cast<uint8_t>(code::kLongCount | (counts[s] & code::kLow6)));
        out.push_back(static_cast<uint8_t>(counts[s] >> 6));
      }
      ++s;
    }
  }
}

// One segment: its table, then its symbols, padded so that a decoder reading 16 bits ahead
// ends exactly on the segment's last byte.
void EncodeSegment(std::vector<uint8_t>& out, const uint8_t* symbols, size_t count) {
  namespace coder = fmt::coder;
  const std::array<uint32_t, 256> counts = ScaledCounts(symbols, count);
  WriteTable(out, counts);
  std::array<uint32_t, 257> cumulative{};
  for (int s = 0; s < 256; ++s) cumulative[s + 1] = cumulative[s] + counts[s];

  BitWriter bits(out);
  size_t pending = 0;
  auto emit = [&](uint32_t bit) {
    bits.Bit(bit);
    for (; pending > 0; --pending) bits.Bit(bit ^ 1);
  };
  uint32_t low = 0;
  uint32_t high = coder::kTop;
  size_t shifts = 0;
  for (size_t n = 0; n < count; ++n) {
    fmt::NarrowInterval(low, high, cumulative[symbols[n]], cumulative[symbols[n] + 1], cumulative[256]);
    for (;; ++shifts) {
      if (high < coder::kHalf) {
        emit(0);
      } else if (low >= coder::kHalf) {
        emit(1);
        low -= coder::kHalf;
        high -= coder::kHalf;
      } else if (low >= coder::kQuarter && high <= coder::kThreeQuarters) {
        ++pending;
        low -= coder::kQuarter;
        high -= coder::kQuarter;
      } else {
        break;
      }
      low = 2 * low;
      high = 2 * high + 1;
    }
  }
  ++pending;
  emit(low < coder::kQuarter ? 0 : 1);
  const size_t decoderBits = (16 + shifts + 7) / 8 * 8;
  while (bits.Bits() < decoderBits) bits.Bit(0);
}

int RoundedQuotient(int x, int d) { return x >= 0 ? (x + d / 2) / d : -((-x + d / 2) / d); }

// The coefficient of a difference (four times its value in x4) for a step, kept where the
// receiver's signed byte holds it.
int DifferenceCoefficient(int x4, int step) {
  return std::clamp(RoundedQuotient(x4, 4 * step), -(128 / step), 127 / step);
}

}  // namespace

std::vector<uint8_t> SensorRawImage(const imaging::GreyImage& image) {
  std::vector<uint8_t> record;
  WriteHeader(record, image.width, image.height, fmt::image_header::kKindRaw);
  record[fmt::image_header::kFlags] = fmt::image_header::kFlagsDecompressed;  // 8 bits per pixel
  record.insert(record.end(), image.pixels.begin(), image.pixels.end());
  return record;
}

SqueezedImage SqueezeSensorImage(const imaging::GreyImage& image, const fmt::SqueezeParameters& p) {
  SqueezedImage out;
  if (image.width <= 0 || image.height <= 0 || image.width % 4 != 0 || image.height % 4 != 0 || image.width > 0xFFFF ||
      image.height > 0xFFFF || !fmt::ParametersValid(p) || image.Empty()) {
    return out;
  }
  const int blocksPerRow = image.width / 2;
  const size_t blocks = image.PixelCount() / 4;
  std::vector<uint8_t> coefficients(image.PixelCount(), 0);
  out.delivered = imaging::GreyImage(image.width, image.height, 255, image.ppi);
  uint8_t previousMean = 0;
  for (size_t i = 0; i < blocks; ++i) {
    const int x = static_cast<int>(i % blocksPerRow) * 2;
    const int y = static_cast<int>(i / blocksPerRow) * 2;
    const int tl = image.At(x, y), tr = image.At(x + 1, y), bl = image.At(x, y + 1), br = image.At(x + 1, y + 1);
    const int sum = tl + tr + bl + br;
    const auto mean = static_cast<uint8_t>(std::min((sum + 2 * p.meanStep) / (4 * p.meanStep), 255 / p.meanStep));
    coefficients[i] = static_cast<uint8_t>(mean - previousMean);
    previousMean = mean;
    int f = 0, e = 0, d = 0;
    if (p.differenceStep != 0) {
      const int qf = DifferenceCoefficient(tl - tr + bl - br, p.differenceStep);
      const int qe = DifferenceCoefficient(tl + tr - bl - br, p.differenceStep);
      coefficients[blocks + i] = static_cast<uint8_t>(qf);
      coefficients[2 * blocks + i] = static_cast<uint8_t>(qe);
      f = fmt::SignedStep(coefficients[blocks + i], p.differenceStep);
      e = fmt::SignedStep(coefficients[2 * blocks + i], p.differenceStep);
    }
    if (p.diagonalStep != 0) {
      coefficients[3 * blocks + i] = static_cast<uint8_t>(DifferenceCoefficient(tl - tr - bl + br, p.diagonalStep));
      d = fmt::SignedStep(coefficients[3 * blocks + i], p.diagonalStep);
    }
    fmt::RebuildBlock(mean * p.meanStep, f, e, d, &out.delivered.At(x, y), &out.delivered.At(x, y + 1));
  }
  out.record = SqueezeCoefficients(image.width, image.height, p, coefficients);
  return out;
}

std::vector<uint8_t> SqueezeCoefficients(int width, int height, const fmt::SqueezeParameters& p,
                                         const std::vector<uint8_t>& coefficients) {
  std::vector<uint8_t> record;
  if (width < 0 || height < 0 || width % 4 != 0 || height % 4 != 0 || width > 0xFFFF || height > 0xFFFF ||
      !fmt::ParametersValid(p) || coefficients.size() != static_cast<size_t>(width) * height) {
    return record;
  }
  WriteHeader(record, width, height, fmt::image_header::kKindSqueezed);
  record.push_back(static_cast<uint8_t>(p.mode << 4 | p.meanStep));
  record.push_back(static_cast<uint8_t>(p.differenceStep << 4 | p.diagonalStep));
  const fmt::SegmentPlan plan = fmt::PlanSegments(p, width, height);
  for (int s = 0; s < plan.segments; ++s) {
    EncodeSegment(record, coefficients.data() + plan.spans[s].offset, plan.spans[s].count);
  }
  return record;
}

}  // namespace simulators
