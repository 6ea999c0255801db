#pragma once
// The per-model sensor parameter table the whole SDK reads: frame sizes, sensor origins, the
// default capture, preview and roll windows, the finished image sizes and the mode windows.

#include <cstdint>

namespace wx_sdk {

inline constexpr int32_t kCapabilityCount = 42;

// Entry `index` (0 to 41) for `deviceType`; an unknown type or an index out of range gives 1.
int32_t deviceCapability(int32_t deviceType, int32_t index);

}  // namespace wx_sdk
