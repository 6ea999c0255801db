#include "enrolment_bridge/SlapGroups.h"

#include <array>

namespace vss {

std::optional<SlapGroup> SlapGroupOfKind(uint8_t kind, bool identixActive, bool velloqConnected) {
  if (velloqConnected) {
    switch (kind) {
      case 5:
        return kRightFourGroup;
      case 4:
        return kLeftFourGroup;
      case 3:
      case 19:
        return kThumbsGroup;
      default:
        break;
    }
  }
  if (identixActive) {
    switch (kind) {
      case 4:
        return kRightFourGroup;
      case 3:
        return kLeftFourGroup;
      case 5:
        return kThumbsGroup;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::span<const int> FingersOfGroup(SlapGroup group) {
  static constexpr std::array<int, 4> kRightFour{1, 2, 3, 4};
  static constexpr std::array<int, 4> kLeftFour{6, 7, 8, 9};
  static constexpr std::array<int, 2> kThumbs{0, 5};
  switch (group) {
    case kRightFourGroup:
      return kRightFour;
    case kLeftFourGroup:
      return kLeftFour;
    case kThumbsGroup:
      break;
  }
  return kThumbs;
}

}  // namespace vss
