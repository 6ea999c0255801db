// What the loader reads from the sensors it loads. The input's first byte picks a loader command,
// whose replies are the rest of the input (frames behind 16-bit little-endian lengths), or the
// upgrade slot table, driven by the serial numbers and port names that the rest holds (lines).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sensor_kit/commands/fuzz/InputLink.h"
#include "sensor_kit/loader/QL_Commands.h"
#include "sensor_kit/loader/QL_Text.h"
#include "sensor_kit/loader/UpgradeSlotTable.h"

namespace {

namespace kl = kpt_loader;

void RunCommand(KptLinkContext* link, uint8_t command) {
  uint8_t status = 0;
  switch (command % 6) {
    case 0: {
      char product[32], sensor[32], software[32];
      kl::KPT_GetDescriptor(link, 0, &status, product, sizeof product, sensor, sizeof sensor, software,
                            sizeof software);
      break;
    }
    case 1: {
      std::vector<kl::DevicePackage> packages;
      if (kl::KPT_GetAll(link, &packages, &status) == KPT_OK) kl::KPT_GetAll_Release(&packages);
      break;
    }
    case 2: {
      char text[64];
      kl::KPT_Info(link, kl::command::kInfo, text, sizeof text, &status);
      break;
    }
    case 3: {
      uint8_t item[16];
      uint32_t length = 0;
      kl::KPT_ReadPIA(link, 1, item, sizeof item, &length, &status);
      break;
    }
    case 4: {
      uint8_t level = 0;
      kl::KPT_GetRunLevel(link, &level, &status);
      break;
    }
    default: {
      uint8_t serial[kl::kSerialNumberSize], options = 0;
      uint16_t far = 0;
      kl::KPT_SECU_GetSerialNumber(link, serial, &options, &far, &status);
      break;
    }
  }
}

// Each line a sensor's serial number, then the port it is found on: the jobs are taken, the
// sensors looked up and released again as their ports come and go.
void RunSlotTable(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  kl::UpgradeSlotTable table;
  table.Init();
  size_t looked = 0;
  table.SetPortSearch([&](const std::string&) { return lines[looked++ % lines.size()]; });
  for (size_t i = 0; i + 1 < lines.size(); i += 2) {
    kl::UpgradeSlot job;
    kl::QL_CopyText(job.serialNumber, lines[i]);
    kl::QL_CopyText(job.portName, lines[i + 1]);
    const kl::UpgradeSlot* slot = table.Allocate(job);
    table.SetBusy(table.IndexOf(slot), 0);
    table.FindBySerial(lines[i].c_str());
    table.PortToSerialNumber(lines[i + 1].c_str());
  }
  table.ReleaseUnplugged();
  table.ReleaseIdle();
  table.Destroy();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] >= 0x80) {
    RunSlotTable(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  KptLinkContext* link = fuzz_link::Open(data + 1, size - 1);
  if (link == nullptr) return 0;
  RunCommand(link, data[0]);
  KPT_CloseCom(&link);
  return 0;
}
