/*
 * Turns ground-truth minutiae into the sensor's coarser ones, stores them in one of four template
 * layouts, reads those back and scores two sets against each other. The layouts are two encodings,
 * compact (variable length, directions in a bit histogram) and fixed (512 bytes, one 32-bit word
 * per minutia), each with or without a 0xFF marker byte. Writing cuts the list to the maximum and
 * sorts it by direction before encoding. Reading returns nullopt when size, marker or count does
 * not fit the requested layout. Nothing is shared between calls except constant tables.
 */
#include "simulators/SensorTemplates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace simulators {
namespace {

// The most either layout can hold: compact needs 8 + 224 + 22 = 254 of 256 bytes (113 would need
// 257), and fixed ends exactly at 64 + 4 * 112 = 512.
constexpr size_t kMaxMinutiae = 112;
constexpr size_t kCompactLimit = 256;
constexpr size_t kFixedSize = 512;
constexpr size_t kFixedMinutiae = 64;
constexpr uint8_t kQuality = 12;

// One row per layout. Both lookups return the first match, so a code must stay unique within its
// column.
const SensorTemplateCode kCodes[] = {
    {0x00, 0x02, SensorTemplateFormat::Compact},
    {0x01, 0x37, SensorTemplateFormat::CompactPlain},
    {0x02, 0x03, SensorTemplateFormat::FixedMarked},
    {0x03, 0x35, SensorTemplateFormat::Fixed},
};

// One bit per minutia plus 64 direction terminators, rounded up to whole bytes: n = 2 gives 66
// bits, so 9 bytes.
size_t HistogramBytes(size_t n) { return (n + 71) / 8; }

// Needs `m` sorted by direction, all below 64: the histogram loop only moves forward, so an entry
// out of order would stall it and leave the rest without bits.
std::vector<uint8_t> WriteCompact(const std::vector<SensorMinutia>& m, bool marked) {
  const size_t n = m.size();
  std::vector<uint8_t> out(8 + 2 * n + HistogramBytes(n), 0xFF);
  unsigned quality = 0;
  for (const SensorMinutia& minutia : m) quality += minutia.quality;
  out[0] = 0x02;
  out[1] = static_cast<uint8_t>(n);
  // Only the sum of the qualities is stored, high byte first; 112 minutiae of quality 12 give
  // 1344, bytes 0x05 0x40.
  out[2] = static_cast<uint8_t>(quality >> 8);
  out[3] = static_cast<uint8_t>(quality);
  out[4] = 0;
  out[5] = marked ? 0xFF : 0x00;
  out[6] = out[7] = 0;
  for (size_t i = 0; i < n; ++i) {
    out[8 + 2 * i] = m[i].x;
    out[9 + 2 * i] = m[i].y;
  }
  // Unary direction histogram, least significant bit first: a 0 per minutia, a 1 per direction.
  uint8_t* histogram = out.data() + 8 + 2 * n;
  std::fill(histogram, histogram + HistogramBytes(n), 0xFF);
  size_t bit = 0, at = 0;
  for (int direction = 0; direction < 64; ++direction) {
    // Directions 0 and 3 clear bits 0 and 4, so the first byte becomes 0xEE.
    for (; at < n && m[at].direction == direction; ++at, ++bit) histogram[bit / 8] &= ~(1u << (bit % 8));
    ++bit;  // stays 1
  }
  return out;
}

std::optional<std::vector<SensorMinutia>> ReadCompact(const std::vector<uint8_t>& in, bool marked) {
  // The size test comes first because bytes 0 and 5 are read in the same condition.
  if (in.size() < 8 || in.size() > kCompactLimit || (in[0] & 0x0F) != 2 || (in[5] == 0xFF) != marked) {
    return std::nullopt;
  }
  const size_t n = in[1] & 0x7F;
  if (n > kMaxMinutiae || in.size() < 8 + 2 * n + HistogramBytes(n)) return std::nullopt;
  std::vector<SensorMinutia> m(n);
  const uint8_t* histogram = in.data() + 8 + 2 * n;
  size_t bit = 0, at = 0;
  for (int direction = 0; direction < 64; ++direction) {
    for (;;) {
      if (bit >= HistogramBytes(n) * 8) return std::nullopt;
      const bool one = (histogram[bit / 8] >> (bit % 8)) & 1;
      ++bit;
      if (one) break;
      // More zeros than the count announces; stopping here keeps the write inside `m`. Too few are
      // caught after the loop.
      if (at == n) return std::nullopt;
      m[at++].direction = static_cast<uint8_t>(direction);
    }
  }
  if (at != n) return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    m[i].x = in[8 + 2 * i];
    m[i].y = in[9 + 2 * i];
    // The layout holds no quality per minutia, so each gets the constant one.
    m[i].quality = kQuality;
  }
  return m;
}

std::vector<uint8_t> WriteFixed(const std::vector<SensorMinutia>& m, bool marked) {
  std::vector<uint8_t> out(kFixedSize, 0);
  out[16] = static_cast<uint8_t>(m.size());
  out[17] = 0;
  out[21] = marked ? 0xFF : 0x00;
  for (size_t i = 0; i < m.size(); ++i) {
    // From the top: y, x, direction in bits 10 to 15, quality in bits 2 to 5, stored low byte
    // first. x 10, y 20, direction 3, quality 12 give bytes 30 0C 0A 14 (hexadecimal).
    const uint32_t word = (static_cast<uint32_t>(m[i].y) << 24) | (static_cast<uint32_t>(m[i].x) << 16) |
                          (static_cast<uint32_t>(m[i].direction & 63) << 10) | ((m[i].quality & 15u) << 2);
    for (int b = 0; b < 4; ++b) out[kFixedMinutiae + 4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
  }
  return out;
}

std::optional<std::vector<SensorMinutia>> ReadFixed(const std::vector<uint8_t>& in, bool marked) {
  if (in.size() != kFixedSize || (in[21] == 0xFF) != marked) return std::nullopt;
  const size_t n = in[16] | (in[17] << 8);
  // With the exact size checked above, this bound keeps the last word inside the 512 bytes.
  if (n > kMaxMinutiae) return std::nullopt;
  std::vector<SensorMinutia> m(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = in.data() + kFixedMinutiae + 4 * i;
    const uint32_t word = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    m[i] = {static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24), static_cast<uint8_t>((word >> 10) & 63),
            static_cast<uint8_t>((word >> 2) & 15)};
  }
  return m;
}

}  // namespace

std::optional<SensorTemplateCode> TemplateCodeForExport(uint8_t exportCode) {
  for (const SensorTemplateCode& code : kCodes) {
    if (code.exportCode == exportCode) return code;
  }
  return std::nullopt;
}

std::optional<SensorTemplateCode> TemplateCodeForItem(uint8_t itemIdentifier) {
  for (const SensorTemplateCode& code : kCodes) {
    if (code.itemIdentifier == itemIdentifier) return code;
  }
  return std::nullopt;
}

std::vector<SensorMinutia> SensorMinutiae(const std::vector<TrueMinutia>& truth) {
  std::vector<SensorMinutia> m;
  for (const TrueMinutia& t : truth) {
    if (m.size() == kMaxMinutiae) break;
    // Positions are halved, then held to one byte; the cast below drops the fraction.
    const double x = std::clamp(t.x / 2.0, 0.0, 255.0), y = std::clamp(t.y / 2.0, 0.0, 255.0);
    // The truth turns counter-clockwise on the screen; the sensor's directions turn from +x
    // towards +y (rows growing downwards), the sense in which its matcher rotates positions.
    const int direction = static_cast<int>(std::lround((360 - t.direction) / 5.625)) % 64;
    // A step is 5.625 degrees: 90 becomes 270 / 5.625 = 48, and 0 becomes 64, which the modulo
    // wraps to 0.
    m.push_back({static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(direction), kQuality});
  }
  return m;
}

std::vector<uint8_t> WriteSensorTemplate(SensorTemplateFormat format, std::vector<SensorMinutia> minutiae) {
  // Cutting before the sort keeps the first 112 in the caller's order, not those with the lowest
  // directions.
  if (minutiae.size() > kMaxMinutiae) minutiae.resize(kMaxMinutiae);
  // Stored in ascending direction, as the compact histogram needs.
  std::stable_sort(minutiae.begin(), minutiae.end(),
                   [](const SensorMinutia& a, const SensorMinutia& b) { return a.direction < b.direction; });
  switch (format) {
    case SensorTemplateFormat::Compact:
      return WriteCompact(minutiae, true);
    case SensorTemplateFormat::CompactPlain:
      return WriteCompact(minutiae, false);
    case SensorTemplateFormat::Fixed:
      return WriteFixed(minutiae, false);
    case SensorTemplateFormat::FixedMarked:
      return WriteFixed(minutiae, true);
  }
  return {};
}

std::optional<std::vector<SensorMinutia>> ReadSensorTemplate(SensorTemplateFormat format,
                                                             const std::vector<uint8_t>& bytes) {
  switch (format) {
    case SensorTemplateFormat::Compact:
      return ReadCompact(bytes, true);
    case SensorTemplateFormat::CompactPlain:
      return ReadCompact(bytes, false);
    case SensorTemplateFormat::Fixed:
      return ReadFixed(bytes, false);
    case SensorTemplateFormat::FixedMarked:
      return ReadFixed(bytes, true);
  }
  return std::nullopt;
}

// Pairs greedily, without aligning the sets first: each minutia of `a` takes the first free one of
// `b` within 2 in x and y and 1 direction step. The score runs from 0 to 10000.
uint32_t SensorMatchScore(const std::vector<SensorMinutia>& a, const std::vector<SensorMinutia>& b) {
  const size_t larger = std::max(a.size(), b.size());
  if (larger == 0) return 0;
  std::vector<bool> used(b.size(), false);
  size_t paired = 0;
  for (const SensorMinutia& m : a) {
    for (size_t j = 0; j < b.size(); ++j) {
      const int turn = std::abs(m.direction - b[j].direction);
      // Directions wrap around, so 63 and 0 are one step apart: min(63, 64 - 63) = 1.
      if (used[j] || std::abs(m.x - b[j].x) > 2 || std::abs(m.y - b[j].y) > 2 || std::min(turn, 64 - turn) > 1) {
        continue;
      }
      used[j] = true;
      ++paired;
      break;
    }
  }
  // Dividing by the larger set makes unpaired minutiae on either side lower the score: 30 pairs
  // between sets of 30 and 40 give 7500.
  return static_cast<uint32_t>(paired * 10000 / larger);
}

}  // namespace simulators
