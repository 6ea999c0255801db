// Arbitrary bytes as a bundle file; when the CRC happens to hold, every record must lie inside the
// tail the loader kept.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sensor_kit/loader/QL_Loader.h"
#include "sensor_kit/serial/SerialPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Half the inputs get a correct CRC appended, so the reader goes past its first check.
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 0 && (data[0] & 1) != 0) {
    const uint16_t crc = kpt_tlrs232::Crc16(bytes.data(), bytes.size());
    bytes.push_back(static_cast<uint8_t>(crc >> 8));
    bytes.push_back(static_cast<uint8_t>(crc));
  }
  kpt_loader::QL_Loader loader;
  loader.Init(kpt_loader::QL_FLAG_REPORT, nullptr);
  if (kpt_loader::QL_ReadBundle(bytes.data(), bytes.size(), &loader) == kpt_loader::QL_OK) {
    const uint8_t* begin = loader.tail.data();
    const uint8_t* end = begin + loader.tail.size();
    for (const auto& record : loader.records) {
      if (record.data < begin || record.data + record.size > end) std::abort();
    }
  }
  kpt_loader::KPT_QL_CloseLoader(&loader);
  return 0;
}
