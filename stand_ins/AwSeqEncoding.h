// The library's 1,200-byte finger encoding (layout in stand_ins/AwSequence.h), written and read
// here only, and the comparison of two encodings' templates on the library's score scale.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/TemplateExtraction.h"

namespace awsequence {

struct EncodingFields {
  int nfiq = 5;
  int width = 0, height = 0;
  int qualityScore = 0;
  int cores = 0, deltas = 0;
  int pattern = 0;
  const std::uint8_t* templ = nullptr;  // into the encoding once read
  std::size_t templSize = 0;
};

// The room an encoding leaves for the template.
std::size_t encodingTemplateRoom();

// Writes all AWSEQ_ENCODING_SIZE bytes; the template must fit the room.
void writeEncoding(const EncodingFields& fields, std::uint8_t* out);
// Reads `size` bytes; false unless they are a whole encoding of this format.
bool readEncoding(const std::uint8_t* bytes, std::size_t size, EncodingFields& fields);

// The matcher's score from which two templates are one finger: the library's threshold. The
// matcher's security levels are made for telling which of four slap fingers a finger is; as a
// decision between people their lines (85 at the default level) let chance alignments through:
// fingers of one pattern, whose minutiae all run with the same ridge flow, pair up by chance.
// On 100 synthetic hands of five fingers, every pattern class, enrolled against later captures
// (bench/stand_ins/awsequence_match_bench), different fingers of one hand or of two people scored
// up to about 1,300 (6.8 % of pairs of two people and 18 % of one hand's at or above 85), while
// every finger captured again, turned, stretched and moderately degraded, scored 2,650 or more,
// and a clean finger as each simulated slap-scanner type captures it 9,000 or more.
// The line lies between, nearer the genuine side: a sign-on tries every enrolled finger of the
// operator, so a chance match there multiplies, while a missed genuine capture is captured again.
inline constexpr int kSameFingerLine = 2000;

// The matcher's 0..9999 on the library's 0..200000: the library's same-finger line in the
// matcher's scores goes just above 50000.
int libraryScore(int matcherScore);

// Scores two templates; the orientation is the turn of the second against the first in
// degrees, counter-clockwise positive. AWSEQ_ERR_INVALID_MINUTIA when one does not read,
// AWSEQ_ERR_NO_MINUTIA when one has too few minutiae to compare.
int compareTemplates(imaging::TemplateContext& context, const std::uint8_t* first, std::size_t firstSize,
                     const std::uint8_t* second, std::size_t secondSize, int* score, int* orientation);

}  // namespace awsequence
