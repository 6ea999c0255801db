// The template record of one finger: an 8-byte header, `count` minutia records of 5 or 4 bytes,
// then the block orientation map in full (a byte per block) or packed (a half-byte per block)
// form. Multi-bit values are packed most significant bits first.
//
//   byte 0   0x40 + record size (0x45 or 0x44); value >> 3 is the header length (8)
//   byte 1   count, 0..255 (written: at most 200)
//   byte 2   bit 7: full map; bits 0..5: block columns
//   byte 3   block rows
//   byte 4   ridge value
//   byte 5   8 x header code high + header code low
//   byte 6,7 header tag ("QZ")
//   5-byte record: x 10 bits, y 10 bits, type 4 bits, angle 9 bits (degrees), quality 7 bits
//   4-byte record: x / 2, y / 2, angle in 256ths of a turn, type bit 7 + quality 7 bits
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/TemplateRecords.h"

namespace imaging {

inline constexpr int kTemplateHeaderSize = 8;

// Clears `limit` bytes of `buffer` and writes the template of featureSet into them (nothing
// more when it has no minutiae); fits the feature set first when no form fits `limit`. Of more
// than 200 minutiae, the most `checkTemplateHeader` accepts, it keeps the 200 most reliable
// (least flow deviation) in their order, and so does the feature set.
void writeTemplate(ExtractionSettings& settings, FeatureSet& featureSet, std::uint8_t ridgeValue, std::uint8_t* buffer,
                   int limit);
// Size of the template whose header starts `buffer`, from the header alone; 0 when fewer than
// the header's bytes are given.
int templateSize(const std::uint8_t* buffer, std::size_t size);
// Crops the block map to the finger and trims the feature set until its template fits `limit`;
// singularPoints may be null.
void fitTemplate(ExtractionSettings& settings, FeatureSet& featureSet, SingularPointList* singularPoints, int limit);
// Reads a template of `size` bytes; false, with nothing read, when the header is not a
// template's or the records and map it announces are not all there.
bool readTemplate(FeatureSet& featureSet, SingularPointList* singularPoints, const std::uint8_t* buffer,
                  std::size_t size);
// True when the header shows 1..200 minutiae and a map of at least one column and row.
bool checkTemplateHeader(const std::uint8_t* buffer, std::size_t size);

}  // namespace imaging
