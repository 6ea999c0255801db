#pragma once
// Types shared by the SDK's exported classes, and the translation of the SDK's template types
// into the codes of the sensor's commands.

#include <cstdint>

#define LUMERI_SDK_EXPORT __attribute__((visibility("default")))

namespace lumeri_sdk {

// A template type of the SDK: 0 to 9; other values travel as type 0.
using T_LUMERI_TYPE_TEMPLATE = int32_t;

// The code sent with a stored template of that type.
inline uint8_t TemplateTypeToIlv(T_LUMERI_TYPE_TEMPLATE type) {
  static constexpr uint8_t kCodes[] = {0x02, 0x35, 0x37, 0x03, 0x41, 0x6F, 0x6E, 0x6D, 0x6C, 0x6B};
  return type >= 0 && type < 10 ? kCodes[type] : kCodes[0];
}

// The code of the template format asked of the sensor for that type.
inline uint8_t TemplateTypeToExportIlv(T_LUMERI_TYPE_TEMPLATE type) {
  static constexpr uint8_t kCodes[] = {0x00, 0x03, 0x01, 0x02, 0x41, 0x6F, 0x6E, 0x6D, 0x6C, 0x6B};
  return type >= 0 && type < 10 ? kCodes[type] : kCodes[0];
}

}  // namespace lumeri_sdk
