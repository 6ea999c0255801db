#include "enrolment_bridge/KeyFingers.h"

#include <algorithm>
#include <span>

namespace vss {

namespace {

constexpr int kKeyFingersAfterRightFour[] = {0, 5, 6, 7};
constexpr int kKeyFingersAfterLeftFour[] = {0, 5};

}  // namespace

bool KeyFingerRemains(std::optional<SlapGroup> group, const std::function<bool(int finger)>& kept,
                      const std::function<bool(int finger)>& toCome) {
  if (std::any_of(kKeyFingers.begin(), kKeyFingers.end(), kept)) return true;
  const std::span<const int> stillToCome = group == kRightFourGroup  ? std::span<const int>(kKeyFingersAfterRightFour)
                                           : group == kLeftFourGroup ? std::span<const int>(kKeyFingersAfterLeftFour)
                                                                     : std::span<const int>();
  return std::any_of(stillToCome.begin(), stillToCome.end(), toCome);
}

}  // namespace vss
