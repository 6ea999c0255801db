#pragma once
// The slap group a wizard form marks for a slap kind code, and the fingers of each group. The kind
// codes differ by scanner: with the Identix scanner 4 right four, 3 left four, 5 thumbs; with the
// slap scanner 5 right four, 4 left four, 3 and 19 thumbs.

#include <cstdint>
#include <optional>
#include <span>

namespace vss {

enum SlapGroup : int32_t { kRightFourGroup = 0, kLeftFourGroup = 1, kThumbsGroup = 2 };

// The group of a kind code for the scanner in use; the slap scanner's reading wins when both
// flags are set. None for a code neither scanner knows.
std::optional<SlapGroup> SlapGroupOfKind(uint8_t kind, bool identixActive, bool velloqConnected);

// The finger indices of a group, in finger order: right four 1 to 4, left four 6 to 9, thumbs 0
// and 5.
std::span<const int> FingersOfGroup(SlapGroup group);

}  // namespace vss
