// One-to-one comparison of two templates (imaging/TemplateFormat.h) and of two single-finger
// images, with the same-finger decision taken at a security level from 1 (lenient) to 7 (strict).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/TemplateExtraction.h"

namespace imaging {

enum MatchResult : int {
  kMatchDone = 0,
  kMatchBadTemplate = -1,   // a template fails the header check or is cut short; a format other than 0
  kMatchNullArgument = -10  // no context, template or `matched`
};

enum FingerPairResult : int {
  kPairMatched = 0,
  kPairNoMemory = -14,       // "Memory is full"
  kPairNotExtracted = -219,  // "Cannot extract a fingerprint template from the image"
  kPairNoMatch = -220,       // "Two images do not match"
};

inline constexpr int kTemplateFormat = 0;
inline constexpr int kLowestSecurityLevel = 1;
inline constexpr int kHighestSecurityLevel = 7;
inline constexpr int kDefaultSecurityLevel = 2;

// The least score of a match at `level`, brought into 1..7.
int securityThreshold(int level);
inline bool reachesLevel(int score, int level) { return score >= securityThreshold(level); }

// Compares template1 (size1 bytes) with template2 (size2 bytes), read into the context's two
// feature sets. `matched` receives 1 when the score reaches the level's threshold, `score` (may
// be null) the score 0..9999; both are 0 on failure.
int matchTemplates(TemplateContext* context, const std::uint8_t* template1, std::size_t size1,
                   const std::uint8_t* template2, std::size_t size2, int format, int securityLevel, int* matched,
                   int* score);

// A template read and related once, to be matched against many others without reading it again.
struct PreparedTemplate {
  FeatureSet features;
  MatchRelations relations;
};

// Reads a template of `format` for matching with the context's settings: kMatchDone, or the
// result matchTemplates gives for such a template.
int prepareTemplate(const TemplateContext* context, const std::uint8_t* data, std::size_t size, int format,
                    PreparedTemplate& prepared);
// matchTemplates of two prepared templates, with the same results; the context's feature sets
// are not read.
int matchPreparedTemplates(TemplateContext* context, const PreparedTemplate& first, const PreparedTemplate& second,
                           int securityLevel, int* matched, int* score);

// A finger image's template made once for several finger pairs: `result` is what a finger pair
// with this image gives before matching (kPairNotExtracted, kPairNoMemory), kPairMatched when it
// can be matched; `readable` is false when its template cannot be read back (it matches nothing).
struct FingerTemplate {
  int result = kPairNotExtracted;
  bool readable = false;
  PreparedTemplate prepared;
};

// Extracts the 500 ppi image (rows back to back; not changed) into `finger`.
void prepareFingerTemplate(const std::uint8_t* image, int width, int height, FingerTemplate& finger);
// The finger pair of two prepared images at `securityLevel` (outside 1..7: level 2), with the
// context's workspace: what verifyFingerPair of the two images gives. `score` (may be null)
// receives the pair's score, 0 where they were not compared.
int matchFingerTemplates(TemplateContext& context, const FingerTemplate& first, const FingerTemplate& second,
                         int securityLevel, int* score = nullptr);

// Extracts both 500 ppi images (rows back to back; neither is changed) and matches them at
// `securityLevel` (outside 1..7: level 2).
int verifyFingerPair(const std::uint8_t* image1, int width1, int height1, const std::uint8_t* image2, int width2,
                     int height2, int securityLevel);

}  // namespace imaging
