#pragma once
// The rule every enrolment keeps: at least one thumb, index or middle finger (finger indices 0, 1,
// 2, 5, 6 and 7) must end up enrolled. The wizard forms check it before they let a finger go.

#include <array>
#include <functional>
#include <optional>

#include "enrolment_bridge/SlapGroups.h"

namespace vss {

inline constexpr std::array<int, 6> kKeyFingers{0, 1, 2, 5, 6, 7};

// Asked when letting the fingers go would leave no key finger.
inline constexpr const char* kKeyFingerLostQuestion =
    "At least a thumb, index, or middle finger is required for enrolment to be completed successfully. If you "
    "continue one of these fingers will no longer be available and as a result the enrolment process will be "
    "cancelled. To re-capture the selected fingers and attempt a higher quality capture, click 'No' and re-capture "
    "the slap. Would you like to cancel the enrolment process?";

// Whether a key finger can still be enrolled after the slap of `group`: one is `kept` already, or
// one of the slaps still to come (after the right four: the thumbs and the left index and middle
// fingers; after the left four: the thumbs) has it `toCome`.
bool KeyFingerRemains(std::optional<SlapGroup> group, const std::function<bool(int finger)>& kept,
                      const std::function<bool(int finger)>& toCome);

}  // namespace vss
