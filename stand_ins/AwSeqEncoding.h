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

// The matcher's 0..9999 on the library's 0..200000, its same-finger threshold just above 50000.
int libraryScore(int matcherScore);

// Scores two templates; the orientation is the turn of the second against the first in
// degrees, counter-clockwise positive. AWSEQ_ERR_INVALID_MINUTIA when one does not read,
// AWSEQ_ERR_NO_MINUTIA when one has too few minutiae to compare.
int compareTemplates(imaging::TemplateContext& context, const std::uint8_t* first, std::size_t firstSize,
                     const std::uint8_t* second, std::size_t secondSize, int* score, int* orientation);

}  // namespace awsequence
