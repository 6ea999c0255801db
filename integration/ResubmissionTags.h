#pragma once
// The tags of an offline package's additional-data text that a re-submission brings up to date:
// the previous-charges flag ("[C0]", "[C1]", after "[V0]" when the text had neither), the premium
// service ("[PS" digit "]"), the contact number ("[CN:" text "]") and the QRM search type ("[D:"
// digit "]"). Every other byte of the text stays where it was.

#include <cstdint>
#include <string>

namespace qvi {

void SetPreviousChargesTag(std::string& text, bool previousCharges);
void SetPremiumServiceTag(std::string& text, uint32_t premiumService);
// The new tag takes the old one's place when inPlace is set, else it goes to the end.
void SetContactNumberTag(std::string& text, const std::string& contactNumber, bool inPlace);
// Always the last tag.
void SetQRMSearchTypeTag(std::string& text, uint32_t qrmSearchType);

}  // namespace qvi
