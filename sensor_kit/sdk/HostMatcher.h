#pragma once
// The host-side template matcher: a live finger's template, captured on the sensor, is compared
// with every template of a host template list on the host's processor.
//
// Templates of kinds 0..3 (the SDK's template types) are checked and prepared into one record
// form (CheckAndPrepareTemplates); two records are scored by aligning their minutiae by rotation
// and translation (MatchPair); a list is searched for the best score, corrected for its size
// (IdentifyInList). Internal to the SDK.
//
// Where the rules leave a choice, this matcher takes the one that keeps scores deterministic and
// symmetric (MatchPair(a, b) == MatchPair(b, a)):
// - Neighbours are ordered by distance class (city-block distance / 4), then by list order; a
//   neighbour's closeness weight is 80 minus its exact distance.
// - A minutia with more than 12 candidate mates keeps the first 12 in the reference list order.
// - The third refinement rotation is the one before the start when the start scored at least as
//   well as the next direction, else the one after the next.
// - Shared choices are all rated from the residuals before any of them is dropped.
// - A determinant of the residual fit that comes out 0 or negative after normalisation counts
//   as singular (no correction); the fit's sums and its term products are formed in 64 bits and
//   the terms with a negative shift are shifted left, so no step can overflow.
// - A similarity below 0 counts as 0.
// - The record's two header values are source bytes 18 and 19 (fixed format) or 6 and 7 (compact
//   format), the first cut to 76. The score does not read them.
// - MatchPair's alignment is that of the probe-against-reference direction: its best rotation
//   and the whole translation (start plus fine shift) that rotation used.
// - A template of the list that cannot be read or prepared ends the search with its failure
//   code (never a partial answer); an empty template is skipped but counts in the list size.
// - Both formats refuse more than 112 minutiae, so a template never holds more than the record
//   does and no minutiae are ever dropped while preparing.
//
// Every read is checked against the bytes really given: a template or record that claims more
// than it holds is refused.

#include <cstdint>
#include <mutex>

#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"

namespace lumeri_sdk {

// Results of the matcher; the device folds them with ConvertError.
enum MatcherResult : int32_t {
  kMatcherOk = 0,
  kMatcherTooLarge = -1,  // a list of more than 50000 templates, or a workspace too small
  kMatcherReserved = -3,  // the reserved pointer was given
  kMatcherEmptyList = -4,
  kMatcherBadKind = -5,  // a template kind above 3, or a record that cannot be decoded
  kMatcherBadTemplate = -480,
  kMatcherCompactFailed = -487,
  kMatcherBadArgument = -500,  // no template, a bad format flag, or a target below 258 bytes
};

inline constexpr int kMaxMatcherMinutiae = 112;
inline constexpr uint32_t kCompactTemplateLimit = 256;
inline constexpr uint32_t kFixedTemplateSize = 512;
// A prepared template: one header byte, then the record (at most 257 bytes).
inline constexpr uint32_t kPreparedTemplateSize = 258;
inline constexpr uint32_t kMaxListTemplates = 50000;
// What the device gives a search to work in.
inline constexpr uint32_t kIdentifyWorkspaceSize = 500000;
// Below this no pair is scored; the tables need more (MatchPairWorkspaceSize).
inline constexpr uint32_t kMinPairWorkspace = 1980;
inline constexpr int kHighestFarLevel = 10;

struct MatcherSource {
  uint32_t size;
  uint8_t* data;  // a compact template's count byte is rewritten in place (bit 7 cleared)
};

struct MatcherTarget {
  uint32_t capacity;
  uint8_t* data;
};

struct PairAlignment {
  uint16_t rotation;  // 0..63 direction steps
  int16_t dx;
  int16_t dy;
};

// The workspace MatchPair needs (at least kMinPairWorkspace).
uint32_t MatchPairWorkspaceSize();

// Format flag 1 for the compact kinds 0 and 2, 0 for the fixed kinds 1 and 3; marker flag 1 for
// kinds 1 and 2 (marker byte not 0xFF), 0 for kinds 0 and 3 (marker byte 0xFF).
int CheckAndPrepareTemplates(uint8_t formatFlag, uint8_t markerFlag, const MatcherSource& source,
                             const MatcherTarget& target);

// The directions of n minutiae stored in ascending direction, from their unary histogram of
// (n + 71) / 8 bytes (a 0 bit per minutia, a 1 bit closing each of the 64 directions, least
// significant bit first); false unless it holds exactly n values.
bool ReadDirectionHistogram(const uint8_t* histogram, uint32_t n, uint8_t* directions);

// 2000, 2500, 2750, 3000, 3250, 3500, 4000, 4500, 5000, 6000, 10000 for levels 0..10; 65535 else.
uint16_t FarThreshold(int32_t farLevel);

// The list-size correction subtracted from the best score of a list of `templates` templates.
int32_t ListSizeCorrection(uint32_t templates);

// The score 0..32767 of two records (each a prepared template after its header byte, `size`
// bytes available). -1 for a workspace too small, -5 for a record that cannot be decoded (score
// 0); a record of fewer than 2 or more than 112 minutiae scores 0.
int MatchPair(const uint8_t* probe, uint32_t probeSize, const uint8_t* reference, uint32_t referenceSize,
              uint16_t* score, PairAlignment* alignment, uint8_t* workspace, uint32_t workspaceSize);

// MatchPair in two steps, for scoring one probe against many references: PrepareProbeScoring
// decodes the probe into the workspace once, and each ScoreAgainstProbe then scores a reference
// against it exactly as MatchPair scores the two (results and score included), as long as nothing
// else writes to the workspace in between. A workspace too small gives -1 in either.
int PrepareProbeScoring(const uint8_t* probe, uint32_t probeSize, uint8_t* workspace, uint32_t workspaceSize);
int ScoreAgainstProbe(const uint8_t* reference, uint32_t referenceSize, uint16_t* score, PairAlignment* alignment,
                      uint8_t* workspace, uint32_t workspaceSize);

// Template access of a list search. ConvertListTemplate prepares template `index` (kinds above 3:
// -5; a failed check or preparation converted as an SDK code). CountListTemplates gives the count
// and sets the flag to 1. FetchListTemplate prepares template *index into the one buffer the
// library keeps for it and points the output at it (null on failure); it is called by a search,
// which holds SearchLock().
int ConvertListTemplate(C_LUMERI_TemplateList& list, uint8_t index, uint32_t capacity, uint8_t* output);
int CountListTemplates(C_LUMERI_TemplateList& list, uint32_t* count, uint8_t* flag);
int FetchListTemplate(C_LUMERI_TemplateList& list, const uint8_t* index, void* unused, uint8_t** output);

// One search at a time in a process: the list's templates are prepared into one shared buffer.
std::mutex& SearchLock();

// A source of templates for a search: `fetch` prepares template `index` and points `prepared` at
// it (kPreparedTemplateSize bytes), gives kTemplateEmpty for an empty one, or a failure.
inline constexpr int kTemplateEmpty = 1;
struct TemplateSource {
  uint32_t count;
  int (*fetch)(void* context, uint32_t index, const uint8_t** prepared);
  void* context;
};

// The search of IdentifyInList over any source (SearchLock held by the caller).
int SearchTemplates(const TemplateSource& source, const uint8_t* probe, const void* reserved, int32_t* recordIndex,
                    int32_t* fingerIndex, uint16_t* score, uint16_t threshold, uint8_t* workspace,
                    uint32_t workspaceSize);

// The best template of the list for the prepared probe (kPreparedTemplateSize bytes): its index
// (-1 when none scored above 0), finger 0, and the score less the list-size correction. Stops at
// the first template that reaches threshold + correction. `reserved` must be null (-3); a missing
// probe or output is -5.
int IdentifyInList(C_LUMERI_TemplateList& list, const uint8_t* probe, const void* reserved, int32_t* recordIndex,
                   int32_t* fingerIndex, uint16_t* score, uint16_t threshold, uint8_t* workspace,
                   uint32_t workspaceSize);

}  // namespace lumeri_sdk
