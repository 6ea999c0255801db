#include "simulators/SensorRequestItems.h"

#include "simulators/SensorSimulator.h"

namespace simulators {

std::optional<std::vector<SensorItem>> SensorItems(const std::vector<uint8_t>& value, size_t at) {
  std::vector<SensorItem> items;
  while (at < value.size()) {
    if (value.size() - at < 3) return std::nullopt;
    const uint8_t id = value[at];
    uint64_t length = value[at + 1] | (value[at + 2] << 8);
    at += 3;
    if (length == 0xFFFF) {
      if (value.size() - at < 4) return std::nullopt;
      length = SensorU32(value, at);
      at += 4;
    }
    if (value.size() - at < length) return std::nullopt;
    items.push_back({id, std::vector<uint8_t>(value.begin() + static_cast<long>(at),
                                              value.begin() + static_cast<long>(at + length))});
    at += length;
  }
  return items;
}

uint32_t SensorU32(const std::vector<uint8_t>& b, size_t at) {
  if (b.size() < at + 4) return 0;
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void PutSensorU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutSensorItem(std::vector<uint8_t>& out, uint16_t identifier, const std::vector<uint8_t>& value) {
  const std::vector<uint8_t> item = MakeIlvFrame(identifier, value);
  out.insert(out.end(), item.begin(), item.end());
}

std::optional<std::vector<std::vector<SensorMinutia>>> SensorTemplatesOf(const std::vector<SensorItem>& items,
                                                                         bool* foreign) {
  std::vector<std::vector<SensorMinutia>> templates;
  for (const SensorItem& item : items) {
    if (item.identifier == 0x57 || item.identifier == 0x3F || item.identifier == 0x3A) *foreign = true;
    const auto code = TemplateCodeForItem(item.identifier);
    if (!code) continue;
    auto minutiae = ReadSensorTemplate(code->format, item.value);
    if (!minutiae) return std::nullopt;
    templates.push_back(std::move(*minutiae));
  }
  return templates;
}

}  // namespace simulators
