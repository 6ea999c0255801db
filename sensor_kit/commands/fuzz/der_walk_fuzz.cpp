// Walks arbitrary bytes as a certificate and as an X9.84 object, the way the secure channel and
// the template list read them.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor_kit/commands/KPT_Secure.h"

namespace {

int RefuseAll(uint32_t, uint8_t*, uint32_t, uint8_t*, uint32_t, uint8_t*, int* verified) {
  *verified = 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy: the walk must stay inside exactly these bytes.
  std::vector<uint8_t> bytes(data, data + size);
  const uint32_t available = static_cast<uint32_t>(bytes.size());
  const uint8_t* start = bytes.empty() ? nullptr : bytes.data();
  KptDerItem item{};
  uint8_t header = 0;
  if (start != nullptr) {
    for (uint8_t tag : {0x00, 0x02, 0x03, 0x30}) DerFindItem(tag, 2, available, start, &item, &header);
  }
  CertificateSubject(available, start, &item);
  const KptDerItem object{available, start};
  for (uint8_t index : {1, 2}) {
    KptX984Template decoded{};
    KptDerItem application{}, signer{};
    if (DecodeX984(&object, index, &decoded, &application, &signer) == KPT_OK) FreeTemplate(&decoded);
  }
  KptDerItem signature{}, signedPart{}, algorithm{};
  GetSignX984(&object, &signature, &signedPart, &algorithm);
  int result = 0;
  VerifSignX984_(available, start, available, start, RefuseAll, RefuseAll, &result);
  return 0;
}
