#pragma once
// Reading and writing the nested items of the simulated sensor's request and reply values.

#include <cstdint>
#include <optional>
#include <vector>

#include "simulators/SensorTemplates.h"

namespace simulators {

struct SensorItem {
  uint8_t identifier;
  std::vector<uint8_t> value;
};

// The nested items of a value from `at` on (u8 identifier, u16 length or 0xFFFF and a u32
// length, value); nullopt when one runs past the end.
std::optional<std::vector<SensorItem>> SensorItems(const std::vector<uint8_t>& value, size_t at);

// A little-endian u32 at `at` (0 when the bytes run short).
uint32_t SensorU32(const std::vector<uint8_t>& bytes, size_t at = 0);
void PutSensorU32(std::vector<uint8_t>& out, uint32_t v);
void PutSensorItem(std::vector<uint8_t>& out, uint16_t identifier, const std::vector<uint8_t>& value);

// The minutiae of the template items among the items, in order; nullopt when one cannot be
// read. Items that are not templates are skipped; X9.84 objects, keyed templates and database
// records set *foreign.
std::optional<std::vector<std::vector<SensorMinutia>>> SensorTemplatesOf(const std::vector<SensorItem>& items,
                                                                         bool* foreign);

}  // namespace simulators
