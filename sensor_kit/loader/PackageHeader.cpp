#include "sensor_kit/loader/PackageHeader.h"

#include <cstring>

namespace kpt_loader {

uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool ReadPackageHeader(const uint8_t* package, size_t size, PackageHeaderFields* fields) {
  namespace h = package_header;
  if (package == nullptr || size < h::kFixedSize) return false;
  const uint64_t a = ReadLe32(package + h::kStepA);
  const uint64_t bAt = 19 + a;
  if (bAt + 4 > size) return false;
  const uint64_t nameAt = bAt + ReadLe32(package + bAt);
  if (nameAt >= size) return false;
  const void* zero = std::memchr(package + nameAt, 0, size - nameAt);
  if (zero == nullptr) return false;
  fields->identifier = package[h::kIdentifier];
  fields->kind = package[h::kKind];
  fields->erasable = package[h::kErasable];
  fields->day = package[h::kDay];
  fields->month = package[h::kMonth];
  fields->year = package[h::kYear];
  fields->flags = package[h::kFlags];
  fields->codeSize = ReadLe32(package + h::kCodeSize);
  fields->check[0] = package[h::kCheck];
  fields->check[1] = package[h::kCheck + 1];
  fields->nameOffset = static_cast<size_t>(nameAt);
  fields->nameLength = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (package + nameAt));
  return true;
}

}  // namespace kpt_loader
