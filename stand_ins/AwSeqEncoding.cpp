#include "stand_ins/AwSeqEncoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/MatchScore.h"
#include "imaging/TemplateFormat.h"
#include "imaging/TemplateMatching.h"
#include "stand_ins/AwSequence.h"

namespace awsequence {
namespace {

constexpr std::uint8_t kMagic0 = 'S', kMagic1 = 'Q';
constexpr int kFewestCompared = 4;  // the matcher scores 0 at three minutiae or fewer

void put16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<std::uint8_t>(v & 0xFF);
}
int get16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }
std::uint8_t byteOf(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Circular mean of the angle differences of the pairs the best alignment kept.
int alignmentTurn(const imaging::FeatureSet& a, const imaging::FeatureSet& b, const imaging::MatchWorkspace& w) {
  double sx = 0, sy = 0;
  const int n = std::min({a.count, imaging::kMatchMinutiae, static_cast<int>(w.bestPartner.size())});
  for (int i = 0; i < n; ++i) {
    const int j = w.bestPartner[static_cast<std::size_t>(i)];
    if (j < 0 || j >= b.count) continue;
    const double d = (static_cast<int>(b.angle[j]) - static_cast<int>(a.angle[i])) * M_PI / 180.0;
    sx += std::cos(d);
    sy += std::sin(d);
  }
  if (sx == 0 && sy == 0) return 0;
  return static_cast<int>(std::lround(std::atan2(sy, sx) * 180.0 / M_PI));
}

}  // namespace

std::size_t encodingTemplateRoom() { return AWSEQ_ENCODING_SIZE - AWSEQ_ENCODING_HEADER_SIZE; }

void writeEncoding(const EncodingFields& f, std::uint8_t* out) {
  std::memset(out, 0, AWSEQ_ENCODING_SIZE);
  const std::size_t size = std::min(f.templSize, encodingTemplateRoom());
  out[0] = kMagic0;
  out[1] = kMagic1;
  out[2] = AWSEQ_ENCODING_VERSION;
  out[3] = byteOf(f.nfiq);
  put16(out + 4, std::clamp(f.width, 0, 0xFFFF));
  put16(out + 6, std::clamp(f.height, 0, 0xFFFF));
  out[8] = byteOf(f.qualityScore);
  out[9] = byteOf(f.cores);
  out[10] = byteOf(f.deltas);
  out[11] = byteOf(f.pattern);
  put16(out + 12, static_cast<int>(size));
  if (size) std::memcpy(out + AWSEQ_ENCODING_HEADER_SIZE, f.templ, size);
}

bool readEncoding(const std::uint8_t* b, std::size_t size, EncodingFields& f) {
  if (!b || size < AWSEQ_ENCODING_SIZE) return false;
  if (b[0] != kMagic0 || b[1] != kMagic1 || b[2] != AWSEQ_ENCODING_VERSION) return false;
  const std::size_t length = static_cast<std::size_t>(get16(b + 12));
  if (length < static_cast<std::size_t>(imaging::kTemplateHeaderSize) || length > encodingTemplateRoom()) return false;
  const std::uint8_t* t = b + AWSEQ_ENCODING_HEADER_SIZE;
  if (static_cast<std::size_t>(imaging::templateSize(t, length)) != length) return false;
  if (std::any_of(t + length, b + AWSEQ_ENCODING_SIZE, [](std::uint8_t v) { return v != 0; })) return false;
  f.nfiq = b[3];
  f.width = get16(b + 4);
  f.height = get16(b + 6);
  f.qualityScore = b[8];
  f.cores = b[9];
  f.deltas = b[10];
  f.pattern = b[11];
  f.templ = t;
  f.templSize = length;
  return true;
}

int libraryScore(int matcherScore) {
  const long s = std::clamp<long>(matcherScore, 0, imaging::kHighestScore);
  if (s < kSameFingerLine) return static_cast<int>(s * AWSEQ_MATCH_THRESHOLD / kSameFingerLine);
  const long above = AWSEQ_HIGHEST_SCORE - AWSEQ_MATCH_THRESHOLD - 1;
  return static_cast<int>(AWSEQ_MATCH_THRESHOLD + 1 +
                          (s - kSameFingerLine) * above / (imaging::kHighestScore - kSameFingerLine));
}

int compareTemplates(imaging::TemplateContext& context, const std::uint8_t* first, std::size_t firstSize,
                     const std::uint8_t* second, std::size_t secondSize, int* score, int* orientation) {
  imaging::FeatureSet& a = *context.features[0];
  imaging::FeatureSet& b = *context.features[1];
  // A header announcing no minutiae is a readable template with nothing to compare.
  const bool empty = (firstSize >= 2 && first[1] == 0) || (secondSize >= 2 && second[1] == 0);
  if (empty) return AWSEQ_ERR_NO_MINUTIA;
  int matched = 0, value = 0;
  if (imaging::matchTemplates(&context, first, firstSize, second, secondSize, imaging::kTemplateFormat,
                              imaging::kDefaultSecurityLevel, &matched, &value) != imaging::kMatchDone)
    return AWSEQ_ERR_INVALID_MINUTIA;
  if (a.count < kFewestCompared || b.count < kFewestCompared) return AWSEQ_ERR_NO_MINUTIA;
  *score = libraryScore(value);
  if (orientation) *orientation = alignmentTurn(a, b, *context.workspace);
  return AWSEQ_OK;
}

}  // namespace awsequence
