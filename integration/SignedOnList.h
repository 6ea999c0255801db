#pragma once
// Who counts as signed on: an operator whose identifier stands in a slot of the sign-on form's
// list and whose slot completed the sign-on export with result 0 (SignedOnFlags).

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvi {

// The slot of the signed-on operator with this identifier (compared in upper case), or nothing;
// nothing also while the interface is not created.
std::optional<uint16_t> SignedOnSlot(std::string_view userIdentifier);

}  // namespace qvi
