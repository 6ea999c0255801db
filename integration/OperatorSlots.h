#pragma once
// The list of signed-on operators that the sign-on form holds: ten slots, each one operator with
// the finger records it verifies against. Identifiers are kept in upper case; an empty
// identifier marks a free slot.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "integration/TextCase.h"
#include "integration/UserProfilePackage.h"

namespace qvi {

inline constexpr std::size_t kOperatorSlotCount = 10;

struct SignedOnOperator {
  std::string UserIdentifier;
  // The password hash of an operator loaded from a user profile package (OperatorPassword.h);
  // never the password itself.
  std::string Password;
  uint32_t UserReference = 0;
  // By finger number - 1.
  std::array<std::array<uint8_t, UserProfileLayout::MaxFingerData>, UserProfileLayout::MaxFingers> Templates{};
  std::array<uint16_t, UserProfileLayout::MaxFingers> TemplateSize{};
  uint16_t FingersDownloaded = 0;
  uint16_t VerifiedFinger = 0;
  uint16_t PasswordFinger = 0;
  uint8_t AccessRight = 0;
  uint8_t Verified = 0;
  uint8_t FromProfile = 0;
  uint8_t PasswordRequired = 0;
};

using OperatorSlotList = std::array<SignedOnOperator, kOperatorSlotCount>;

// An operator's identifier as the library keeps it: the characters up to the first zero byte, at
// most 20, in upper case.
inline std::string OperatorIdentifier(std::string_view text) {
  const std::string_view cut = text.substr(0, std::min(text.find('\0'), std::size_t{20}));
  return UpperCaseText(cut);
}

// The slot of the operator with this (upper-case) identifier, else the first free slot, else
// slot 0.
inline uint16_t SlotForOperator(const OperatorSlotList& list, const std::string& identifier) {
  for (uint16_t i = 0; i < list.size(); ++i)
    if (list[i].UserIdentifier == identifier) return i;
  for (uint16_t i = 0; i < list.size(); ++i)
    if (list[i].UserIdentifier.empty()) return i;
  return 0;
}

}  // namespace qvi
