#pragma once
// The integrity check of the user profile packages: an HMAC-SHA-256 of the package's bytes,
// keyed by a secret of this installation. The secret is 32 random bytes that the library makes
// once, in a file of the user's configuration folder that only the user may read; a package that
// was changed outside the library, or made with another installation's secret, fails the check.

#include <array>
#include <cstdint>
#include <span>

namespace qvi {

inline constexpr std::size_t kProfileIntegritySize = 32;
using ProfileIntegrity = std::array<uint8_t, kProfileIntegritySize>;

// The check value of `content`. Throws std::runtime_error when the installation's secret can be
// neither read nor made.
ProfileIntegrity ProfileIntegrityOf(std::span<const uint8_t> content);

// True when `value` is the check value of `content`; compared in constant time.
bool ProfileIntegrityHolds(std::span<const uint8_t> content, std::span<const uint8_t> value);

}  // namespace qvi
