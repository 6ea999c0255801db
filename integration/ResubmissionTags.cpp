/*
 * Rewrites bracketed tags inside a text that the caller passes by reference. Each setter searches
 * for its own tag and adds one when none is found, the charges tag at the front and the others at
 * the end. Nothing is kept between calls; the text alone carries the state.
 */
#include "integration/ResubmissionTags.h"

namespace qvi {

namespace {

constexpr const char* kChargesClear = "[C0]";
constexpr const char* kChargesSet = "[C1]";
constexpr const char* kPremiumTag = "[PS";
constexpr std::size_t kPremiumTagLength = 5;
constexpr const char* kContactTag = "[CN:";
constexpr const char* kQRMSearchTypeTag = "[D:";

void ReplaceFirst(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// Removes the tag that starts with `opening` through its closing bracket; where it stood, or
// npos when the text holds none. An opening without a bracket after it stays.
std::size_t RemoveBracketedTag(std::string& text, const std::string& opening) {
  const std::size_t at = text.find(opening);
  if (at == std::string::npos) return at;
  const std::size_t close = text.find(']', at);
  // The added 1 takes the bracket too: "[D:12]" at 0 closes at 5, so 6 characters go.
  if (close != std::string::npos) text.erase(at, close - at + 1);
  return at;
}

}  // namespace

void SetPreviousChargesTag(std::string& text, bool previousCharges) {
  const bool hadTag = text.find(kChargesClear) != std::string::npos || text.find(kChargesSet) != std::string::npos;
  if (!hadTag) {
    text.insert(0, previousCharges ? "[V0][C1]" : "[V0][C0]");
    return;
  }
  // Only the opposite tag is swapped, so a lone tag that already matches stays, and "[V0]" is
  // neither added nor changed here.
  if (previousCharges) ReplaceFirst(text, kChargesClear, kChargesSet);
  if (!previousCharges) ReplaceFirst(text, kChargesSet, kChargesClear);
}

void SetPremiumServiceTag(std::string& text, uint32_t premiumService) {
  const std::string tag = kPremiumTag + std::to_string(premiumService) + "]";
  const std::size_t at = text.find(kPremiumTag);
  if (at == std::string::npos) {
    text += tag;
    return;
  }
  text.erase(at, kPremiumTagLength);
  text.insert(at, tag);
}

void SetContactNumberTag(std::string& text, const std::string& contactNumber, bool inPlace) {
  const std::string tag = kContactTag + contactNumber + "]";
  const std::size_t at = RemoveBracketedTag(text, kContactTag);
  // The erase began at this position, so it still marks the old place: "A[CN:1]B" given 22 becomes
  // "A[CN:22]B" in place, otherwise "AB[CN:22]".
  if (at != std::string::npos && inPlace)
    text.insert(at, tag);
  else
    text += tag;
}

void SetQRMSearchTypeTag(std::string& text, uint32_t qrmSearchType) {
  // The old position is ignored, so "[D:1]X" given 3 becomes "X[D:3]".
  RemoveBracketedTag(text, kQRMSearchTypeTag);
  text += kQRMSearchTypeTag + std::to_string(qrmSearchType) + "]";
}

}  // namespace qvi
