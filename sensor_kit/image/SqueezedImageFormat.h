#pragma once
// The sensor's image record, raw or squeezed, as the sensor writes it and the decompressor reads
// it. Both sides take the layout, the segment plan, the coder's interval step and the block
// rebuild from here, so the two can never disagree about the format.
//
// Header (12 bytes, integers little-endian):
//   0-1  passed through       2-3  u16 rows (height)     4-5  u16 columns (width)
//   6-9  passed through       10   kind: 44 raw, 60 squeezed
//   11   0 in a squeezed image; 8 in the raw image a decompression gives
// A raw image goes on with width x height pixels, row after row.
//
// Squeezed payload: byte 0 = segment mode M (high nibble) and mean step A (low nibble), byte 1 =
// difference step B (high nibble) and diagonal step C (low nibble); then M + 1 segments, each a
// frequency table followed by its arithmetic-coded symbols. Coefficients are one byte per 2x2
// block, blocks in row order, in four planes of width x height / 4 bytes: the block means as
// steps from the previous block (modulo 256), the horizontal, the vertical and the diagonal
// differences. Planes 1 and 2 are there when B is nonzero, plane 3 when C is.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pic_squeeze {

namespace image_header {
constexpr size_t kSize = 12;
constexpr size_t kRows = 2;
constexpr size_t kColumns = 4;
constexpr size_t kKind = 10;
constexpr size_t kFlags = 11;
constexpr uint8_t kKindRaw = 44;
constexpr uint8_t kKindSqueezed = 60;
constexpr uint8_t kFlagsSqueezed = 0;
constexpr uint8_t kFlagsDecompressed = 8;
}  // namespace image_header

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Header plus pixels; fits 32 bits for every pair of 16-bit sides.
inline uint32_t RawImageSize(uint16_t rows, uint16_t columns) {
  return static_cast<uint32_t>(rows) * columns + static_cast<uint32_t>(image_header::kSize);
}

// The two parameter bytes.
struct SqueezeParameters {
  int mode = 0;            // M: 0, 1 or 2 (one, two or three segments)
  int meanStep = 1;        // A: 1..15
  int differenceStep = 0;  // B: 0..15, 0 leaves planes 1 and 2 out
  int diagonalStep = 0;    // C: 0..15, 0 leaves plane 3 out; needs B
};

inline SqueezeParameters ReadParameters(uint8_t first, uint8_t second) {
  return {first >> 4, first & 0x0F, second >> 4, second & 0x0F};
}
inline bool ParametersValid(const SqueezeParameters& p) {
  if (p.meanStep == 0 || p.mode > 2) return false;
  if (p.differenceStep == 0 && (p.diagonalStep != 0 || p.mode == 2)) return false;
  return true;
}

// Frequency table: 256 counts, one per byte value, written code by code.
namespace frequency_code {
constexpr uint8_t kLongCount = 0xC0;  // (byte & 0x3F) + 64 x next byte
constexpr uint8_t kZeroRun = 0x80;    // (byte & 0x3F) zero counts
constexpr uint8_t kLow6 = 0x3F;
constexpr uint32_t kSensorTotal = 8192;  // the total the sensor scales its tables to
// The largest total whose every nonzero count keeps a nonempty interval in a 16-bit coder (the
// range never falls to this after renormalising).
constexpr uint32_t kMaxTotal = 0x4000;
}  // namespace frequency_code

// The 16-bit coder's interval bounds.
namespace coder {
constexpr uint32_t kTop = 0xFFFF;
constexpr uint32_t kHalf = 0x8000;
constexpr uint32_t kQuarter = 0x4000;
constexpr uint32_t kThreeQuarters = 0xBFFF;
}  // namespace coder

// Narrows [low, high] to the share [cumLow, cumHigh) of total; the same step on both sides.
inline void NarrowInterval(uint32_t& low, uint32_t& high, uint32_t cumLow, uint32_t cumHigh, uint32_t total) {
  const uint32_t range = high - low + 1;
  high = low + cumHigh * range / total - 1;
  low = low + cumLow * range / total;
}

// Where each segment's symbols go in the coefficient buffer (width x height bytes).
struct SegmentSpan {
  size_t offset = 0;
  size_t count = 0;
};
struct SegmentPlan {
  int segments = 0;
  SegmentSpan spans[3];
};

// The segments of valid parameters for a width x height image (both multiples of 4).
inline SegmentPlan PlanSegments(const SqueezeParameters& p, size_t width, size_t height) {
  const size_t plane = width * height / 4;
  const size_t differences = p.differenceStep != 0 ? 2 * plane : 0;
  const size_t diagonal = p.diagonalStep != 0 ? plane : 0;
  SegmentPlan plan;
  plan.segments = p.mode + 1;
  if (p.mode == 0) {
    plan.spans[0] = {0, plane + differences + diagonal};
  } else if (p.mode == 1) {
    plan.spans[0] = {0, plane};
    plan.spans[1] = {plane, differences + diagonal};
  } else {
    plan.spans[0] = {0, plane};
    plan.spans[1] = {plane, differences};
    plan.spans[2] = {3 * plane, diagonal};
  }
  return plan;
}

// A plane byte times its step, taken modulo 256 as a signed byte.
inline int SignedStep(uint8_t coefficient, int step) {
  return static_cast<int8_t>(static_cast<uint8_t>(coefficient * step));
}

inline uint8_t ClampPixel(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The four pixels of one block from its mean h and its horizontal, vertical and diagonal
// differences f, e and d: top-left, top-right, bottom-left, bottom-right.
inline void RebuildBlock(int h, int f, int e, int d, uint8_t* top, uint8_t* bottom) {
  top[0] = ClampPixel(h + f + e + d);
  top[1] = ClampPixel(h - f + e - d);
  bottom[0] = ClampPixel(h + f - e - d);
  bottom[1] = ClampPixel(h - f - e + d);
}

}  // namespace pic_squeeze
