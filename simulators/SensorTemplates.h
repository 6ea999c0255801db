#pragma once
// The simulated sensor's templates: minutiae of a master finger written in the sensor's two
// template formats (compact, at most 256 bytes; fixed, 512 bytes), read back, and scored
// against each other. Coordinates are stored in units of two pixels so a 416-pixel image fits
// one byte; directions in 64 steps of 5.625 degrees from +x towards +y (rows grow downwards).

#include <cstdint>
#include <optional>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

namespace simulators {

struct SensorMinutia {
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t direction = 0;  // 0..63
  uint8_t quality = 0;    // 0..15
};

// The formats by the export code the host asks for; the item identifier each travels under.
enum class SensorTemplateFormat { Compact, CompactPlain, Fixed, FixedMarked };

struct SensorTemplateCode {
  uint8_t exportCode;
  uint8_t itemIdentifier;
  SensorTemplateFormat format;
};

// The code for an export code or for an item identifier; nullopt when the sensor has none.
std::optional<SensorTemplateCode> TemplateCodeForExport(uint8_t exportCode);
std::optional<SensorTemplateCode> TemplateCodeForItem(uint8_t itemIdentifier);

// At most 112 minutiae of the truth, in the sensor's units.
std::vector<SensorMinutia> SensorMinutiae(const std::vector<TrueMinutia>& truth);

std::vector<uint8_t> WriteSensorTemplate(SensorTemplateFormat format, std::vector<SensorMinutia> minutiae);
// nullopt when the bytes are not a template of that format.
std::optional<std::vector<SensorMinutia>> ReadSensorTemplate(SensorTemplateFormat format,
                                                             const std::vector<uint8_t>& bytes);

// 0..10000: the share of minutiae of the larger set that have a partner in the other (within
// two units of place and one step of direction).
uint32_t SensorMatchScore(const std::vector<SensorMinutia>& a, const std::vector<SensorMinutia>& b);
inline constexpr uint32_t kSensorMatchThreshold = 5000;

}  // namespace simulators
