/*
 * Turns a squeezed payload into pixels in two stages: each segment's table and symbols are read in
 * turn into one coefficient buffer, then the blocks are rebuilt from its planes. A single reader
 * runs through all segments, so each must consume exactly its own bytes for the next table to be
 * found. Every failure returns before the rebuild, so pixels are written only from a complete set
 * of coefficients.
 */
#include "sensor_kit/image/SqueezeDecoder.h"

#include <memory>
#include <new>

#include "sensor_kit/image/SqueezedImageFormat.h"

namespace pic_squeeze {

namespace {

// Reads the payload front to back; every byte and bit taken is checked against its length.
class PayloadReader {
 public:
  PayloadReader(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}

  // Ignores the bit position, so a partly read byte must first be closed with EndSegment.
  bool Byte(uint8_t* out) {
    if (at_ >= length_) return false;
    *out = bytes_[at_++];
    return true;
  }
  // Most significant bit first within each byte.
  bool Bit(uint32_t* out) {
    if (at_ >= length_) return false;
    *out = (bytes_[at_] >> (7 - bit_)) & 1u;
    if (++bit_ == 8) {
      bit_ = 0;
      ++at_;
    }
    return true;
  }
  // The next segment starts after the last byte whose bits were read.
  void EndSegment() {
    // At bit 0 the reader already stands on the next unread byte, and moving on would skip it.
    if (bit_ != 0) {
      bit_ = 0;
      ++at_;
    }
  }

 private:
  const uint8_t* bytes_;
  size_t length_;
  size_t at_ = 0;
  int bit_ = 0;
};

// Cumulative counts: high[s] = count[0] + ... + count[s]; low[s] = high[s - 1].
struct CumulativeTable {
  // A symbol with a zero count has low equal to high, so the decoder's search passes over it.
  uint32_t low[256];
  uint32_t high[256];
  uint32_t total = 0;
};

DecodeResult ReadTable(PayloadReader& in, CumulativeTable* table) {
  uint32_t counts[256] = {};
  for (size_t set = 0; set < 256;) {
    uint8_t code = 0;
    if (!in.Byte(&code)) return kDecodeBadStream;
    if ((code & frequency_code::kZeroRun) == 0) {
      counts[set++] = code;
    } else if ((code & frequency_code::kLongCount) == frequency_code::kLongCount) {
      uint8_t upper = 0;
      if (!in.Byte(&upper)) return kDecodeBadStream;
      // The bytes 0xC1 0x01 give 1 + 64 = 65.
      counts[set++] = (code & frequency_code::kLow6) + 64u * upper;
    } else {
      const size_t run = code & frequency_code::kLow6;
      if (run > 256 - set) return kDecodeBadStream;
      set += run;  // the counts are zero already
    }
  }
  uint32_t sum = 0;
  for (int s = 0; s < 256; ++s) {
    table->low[s] = sum;
    sum += counts[s];
    table->high[s] = sum;
  }
  table->total = sum;
  return kDecodeOk;
}

DecodeResult DecodeSegment(PayloadReader& in, const CumulativeTable& table, uint8_t* out, size_t count) {
  // These two bytes are read even for a segment of no symbols, whose table may then be all zeros.
  uint32_t value = 0;
  for (int i = 0; i < 16; ++i) {
    uint32_t bit = 0;
    if (!in.Bit(&bit)) return kDecodeBadStream;
    value = value << 1 | bit;
  }
  // A total of 0 would divide by zero, a larger one than the coder's precision would leave
  // symbols an empty interval; neither comes from the sensor.
  if (count != 0 && (table.total == 0 || table.total > frequency_code::kMaxTotal)) return kDecodeBadStream;
  uint32_t low = 0;
  uint32_t high = coder::kTop;
  for (size_t n = 0; n < count; ++n) {
    const uint32_t range = high - low + 1;
    // Inverts NarrowInterval: counts 1, 1, 2 and value 0x8000 in the full range give (32769 x 4 -
    // 1) / 65536 = 2, which is symbol 2. With the total capped at 0x4000 the product stays within
    // 32 bits.
    const uint32_t cum = ((value - low + 1) * table.total - 1) / range;
    int symbol = 0;
    while (symbol < 256 && cum >= table.high[symbol]) ++symbol;
    if (symbol == 256) symbol = 0;
    out[n] = static_cast<uint8_t>(symbol);
    NarrowInterval(low, high, table.low[symbol], table.high[symbol], table.total);
    for (;;) {
      if (high < coder::kHalf) {
        // both in the lower half
      } else if (low >= coder::kHalf) {
        low -= coder::kHalf;
        high -= coder::kHalf;
        value -= coder::kHalf;
      } else if (low >= coder::kQuarter && high <= coder::kThreeQuarters) {
        // The interval straddles the middle, so its next bit is still open, but it is narrow
        // enough to widen: 0x4000..0xBFFF becomes 0..0x7FFF, then 0..0xFFFF.
        low -= coder::kQuarter;
        high -= coder::kQuarter;
        value -= coder::kQuarter;
      } else {
        break;
      }
      uint32_t bit = 0;
      // This also runs after the last symbol, so the input must hold those bits too.
      if (!in.Bit(&bit)) return kDecodeBadStream;
      low = 2 * low;
      // The bound is inclusive, so a 1 is shifted in: 0x7FFF becomes 0xFFFF.
      high = 2 * high + 1;
      value = 2 * value + bit;
    }
  }
  in.EndSegment();
  return kDecodeOk;
}

void Rebuild(const SqueezeParameters& p, size_t width, size_t height, uint8_t* coefficients, uint8_t* pixels) {
  const size_t blocksPerRow = width / 2;
  const size_t blocks = blocksPerRow * (height / 2);
  uint8_t* means = coefficients;
  const uint8_t* horizontal = p.differenceStep != 0 ? coefficients + blocks : nullptr;
  const uint8_t* vertical = p.differenceStep != 0 ? coefficients + 2 * blocks : nullptr;
  const uint8_t* diagonal = p.diagonalStep != 0 ? coefficients + 3 * blocks : nullptr;
  for (size_t i = 0; i < blocks; ++i) {
    // The sum is kept in place and wraps as a byte, since the next block adds to it; the step is
    // applied only afterwards.
    if (i > 0) means[i] = static_cast<uint8_t>(means[i] + means[i - 1]);
    const int h = static_cast<uint8_t>(means[i] * p.meanStep);
    const int f = horizontal ? SignedStep(horizontal[i], p.differenceStep) : 0;
    const int e = vertical ? SignedStep(vertical[i], p.differenceStep) : 0;
    const int d = diagonal ? SignedStep(diagonal[i], p.diagonalStep) : 0;
    // At width 416, block 209 is the second block of the second block row: 1 x 832 + 1 x 2 = 834.
    // A width of 0 gives no blocks, so the division is not reached.
    uint8_t* top = pixels + (i / blocksPerRow) * 2 * width + (i % blocksPerRow) * 2;
    RebuildBlock(h, f, e, d, top, top + width);
  }
}

}  // namespace

DecodeResult DecodeSqueezedPayload(const uint8_t* payload, size_t length, uint16_t width, uint16_t height,
                                   uint8_t* pixels) {
  if (width % 4 != 0 || height % 4 != 0) return kDecodeBadDimensions;
  PayloadReader in(payload, length);
  uint8_t first = 0;
  uint8_t second = 0;
  if (!in.Byte(&first) || !in.Byte(&second)) return kDecodeBadStream;
  const SqueezeParameters parameters = ReadParameters(first, second);
  if (!ParametersValid(parameters)) return kDecodeBadParameters;

  const size_t size = static_cast<size_t>(width) * height;
  // The nothrow form reports lack of memory as a result code, so no exception for it reaches the C
  // callers.
  std::unique_ptr<uint8_t[]> coefficients(new (std::nothrow) uint8_t[size]());
  auto table = std::unique_ptr<CumulativeTable>(new (std::nothrow) CumulativeTable);
  if (!coefficients || !table) return kDecodeNoMemory;

  const SegmentPlan plan = PlanSegments(parameters, width, height);
  for (int s = 0; s < plan.segments; ++s) {
    // One table serves all segments, because a successful read overwrites every entry and the
    // total.
    DecodeResult r = ReadTable(in, table.get());
    if (r == kDecodeOk) r = DecodeSegment(in, *table, coefficients.get() + plan.spans[s].offset, plan.spans[s].count);
    if (r != kDecodeOk) return r;
  }
  Rebuild(parameters, width, height, coefficients.get(), pixels);
  return kDecodeOk;
}

}  // namespace pic_squeeze
