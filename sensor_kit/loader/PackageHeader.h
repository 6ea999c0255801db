#pragma once
// The header at the start of a firmware package, as a bundle carries it and as the sensor reports
// its installed packages. Offsets from the package start; integers little-endian.
//   1, 2   check bytes (equal bytes: the same package)
//   4      u32 code size (free-space budget)
//   10     identifier        11 kind byte        12 erasable flag (1 = may be erased)
//   13     day   14 month   15 year (two digits)
//   17     flags, bit 1 (value 2): an RL2 package that the device replaces itself
//   18     u32 A;  19+A: u32 B;  19+A+B: name, zero-terminated
//
// An entry of the sensor's installed-package list starts with that header and goes on with its
// sub-items: at offset 26 a u32 S; at 26+S the sub-item count (u8); 5 bytes later the 13-byte
// sub-items, each a byte, a u16, a byte and at its offset 5 a u32 T, the sub-item's name standing
// zero-terminated at the sub-item's position plus T.

#include <cstddef>
#include <cstdint>

namespace kpt_loader {

namespace package_header {
constexpr size_t kCheck = 1;
constexpr size_t kCodeSize = 4;
constexpr size_t kIdentifier = 10;
constexpr size_t kKind = 11;
constexpr size_t kErasable = 12;
constexpr size_t kDay = 13;
constexpr size_t kMonth = 14;
constexpr size_t kYear = 15;
constexpr size_t kFlags = 17;
constexpr size_t kStepA = 18;
// The fixed part: everything up to and including A.
constexpr size_t kFixedSize = kStepA + 4;
constexpr uint8_t kFlagRl2 = 0x02;
constexpr size_t kSubItemStep = 26;
constexpr size_t kSubItemsAfterCount = 5;
constexpr size_t kSubItemSize = 13;
constexpr size_t kSubItemNameStep = 5;
}  // namespace package_header

struct PackageHeaderFields {
  uint8_t identifier = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint8_t year = 0;
  uint8_t erasable = 0;  // the header's byte as it stands
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint32_t codeSize = 0;
  uint8_t check[2] = {};
  size_t nameOffset = 0;  // from the package start
  size_t nameLength = 0;  // bytes before the zero
};

// Reads the header of a package of size bytes. False when a field, the two offset steps or the
// name's zero lie outside the package.
bool ReadPackageHeader(const uint8_t* package, size_t size, PackageHeaderFields* fields);

uint32_t ReadLe32(const uint8_t* p);
uint16_t ReadLe16(const uint8_t* p);

}  // namespace kpt_loader
