// One template of any bytes (its first byte chooses the template type 0..4) in the middle of a
// fixed list of good templates, searched for a fixed probe: the search reads only the bytes the
// template has, and ends either with the best of the list or with the template refused.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"
#include "sensor_kit/sdk/HostMatcher.h"
#include "simulators/SensorTemplates.h"

namespace {

std::vector<uint8_t> Compact(const std::vector<simulators::SensorMinutia>& minutiae) {
  return simulators::WriteSensorTemplate(simulators::SensorTemplateFormat::Compact, minutiae);
}

const std::vector<uint8_t> kProbe =
    Compact({{40, 60, 3, 12}, {90, 120, 9, 12}, {150, 80, 20, 12}, {70, 170, 41, 12}, {120, 40, 60, 12}});
const std::vector<uint8_t> kOther =
    Compact({{30, 30, 5, 12}, {100, 90, 15, 12}, {160, 150, 33, 12}, {60, 140, 50, 12}});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static std::vector<uint8_t> workspace(lumeri_sdk::kIdentifyWorkspaceSize);
  std::vector<uint8_t> probe = kProbe, prepared(lumeri_sdk::kPreparedTemplateSize);
  if (lumeri_sdk::CheckAndPrepareTemplates(1, 0, {static_cast<uint32_t>(probe.size()), probe.data()},
                                           {static_cast<uint32_t>(prepared.size()), prepared.data()}) != 0) {
    __builtin_trap();
  }
  lumeri_sdk::C_LUMERI_TemplateList list;
  uint8_t index = 0;
  list.PutTemplate(0, static_cast<uint32_t>(kOther.size()), kOther.data(), index);
  // The list keeps an exact-sized copy, so a read past the template's end is caught.
  list.PutTemplate(data[0] % 5, static_cast<uint32_t>(size - 1), size > 1 ? data + 1 : nullptr, index);
  list.PutTemplate(0, static_cast<uint32_t>(kProbe.size()), kProbe.data(), index);
  int32_t record = 0, finger = 0;
  uint16_t score = 0;
  const int result = lumeri_sdk::IdentifyInList(list, prepared.data(), nullptr, &record, &finger, &score, 65535,
                                                workspace.data(), static_cast<uint32_t>(workspace.size()));
  if (result != 0 && result != -1 && result != -5) __builtin_trap();
  if (result == 0 && (record < 0 || record > 2 || score > 32767)) __builtin_trap();
  return 0;
}
