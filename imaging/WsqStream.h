// Byte-level facts of the WSQ stream shared by the encoder and the decoder.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

namespace imaging::wsq {

enum Marker : std::uint16_t {
  kSOI = 0xFFA0,
  kEOI = 0xFFA1,
  kSOF = 0xFFA2,
  kSOB = 0xFFA3,
  kDTT = 0xFFA4,
  kDQT = 0xFFA5,
  kDHT = 0xFFA6,
  kDRI = 0xFFA7,
  kCOM = 0xFFA8,
};

inline bool IsRestartMarker(std::uint8_t second_byte) { return second_byte >= 0xB0 && second_byte <= 0xB7; }

// Segment lengths fixed by the format (the length field counts itself).
inline constexpr int kFrameHeaderLength = 17;
inline constexpr int kQuantizationTableLength = 389;
inline constexpr int kBlockHeaderLength = 3;
inline constexpr int kRestartIntervalLength = 4;

// The three blocks of entropy-coded data and the subbands each carries.
inline constexpr int kBlocks = 3;
inline constexpr std::array<int, kBlocks + 1> kBlockFirstSubband = {0, 19, 52, 64};

inline constexpr int kHuffmanTables = 8;
inline constexpr int kMaxCodeLength = 16;

// Huffman coding categories.
inline constexpr int kLongestShortRun = 100;  // 1..100: that many zero coefficients
inline constexpr int kPositive8 = 101;        // followed by an 8-bit magnitude
inline constexpr int kNegative8 = 102;
inline constexpr int kPositive16 = 103;  // followed by a 16-bit magnitude
inline constexpr int kNegative16 = 104;
inline constexpr int kRun8 = 105;       // zero run, length in 8 bits
inline constexpr int kRun16 = 106;      // zero run, length in 16 bits
inline constexpr int kValueBias = 180;  // 107..254: coefficient values -73..74
inline constexpr int kSmallestDirectValue = -73;
inline constexpr int kLargestDirectValue = 74;
inline constexpr int kLargestMagnitude = 65535;

// The NISTCOM comment: its first line, and the line that gives the resolution.
inline constexpr char kNistCommentTag[] = "NIST_COM ";
inline constexpr char kPpiLine[] = "\nPPI ";

// A non-negative number as the stream holds it: mantissa / 10^exponent.
struct Scaled {
  std::uint8_t exponent = 0;
  std::uint32_t mantissa = 0;
};

inline double FromScaled(Scaled s) { return s.mantissa / std::pow(10.0, s.exponent); }

// The most precise representation whose mantissa stays within `max_mantissa`.
inline Scaled ToScaled(double value, std::uint32_t max_mantissa) {
  Scaled s;
  if (!(value > 0)) return s;
  if (value >= max_mantissa) {
    s.mantissa = max_mantissa;
    return s;
  }
  int exponent = 0;
  double scaled = value;
  while (exponent < 30 && std::round(scaled * 10) <= max_mantissa) {
    scaled *= 10;
    ++exponent;
  }
  s.exponent = static_cast<std::uint8_t>(exponent);
  s.mantissa = static_cast<std::uint32_t>(std::round(scaled));
  return s;
}

}  // namespace imaging::wsq
