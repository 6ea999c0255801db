#pragma once
// The ceiling of the tests' waits on the event loop.

#include <cstdint>

namespace qvtesting {

// Ten seconds: long enough for anything that works, only a guard against a test that hangs.
constexpr uint32_t kGuardRounds = 1000;

}  // namespace qvtesting
