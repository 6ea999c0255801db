#include "scanner_sdk/ScannerBus.h"

#include <cstdlib>
#include <string_view>

#include "platform/IniFile.h"
#include "scanner_sdk/SocketScannerBus.h"
#include "scanner_sdk/UsbScannerBus.h"

namespace wx_sdk {

namespace {

constexpr std::string_view kSimulatorPrefix = "sim:";

// "0x1027, 0x1010" -> the numbers; nothing when an entry is no 16-bit number.
std::vector<uint16_t> parseProductIds(std::string_view text) {
  std::vector<uint16_t> ids;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    std::optional<int32_t> id = platform::ParseIniInteger(entry);
    if (!id || *id < 0 || *id > 0xFFFF) return {};
    ids.push_back(static_cast<uint16_t>(*id));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace

std::unique_ptr<ScannerBus> makeScannerBus(const std::string& iniFile, const platform::DeviceClock& clock) {
  platform::IniFile settings(iniFile);
  const char* fromEnvironment = std::getenv("WX_SCANNER_BUS");
  std::string choice = fromEnvironment != nullptr ? fromEnvironment : settings.ReadString("USB", "ScannerBus", "usb");
  if (std::string_view(choice).starts_with(kSimulatorPrefix)) {
    return std::make_unique<SocketScannerBus>(choice.substr(kSimulatorPrefix.size()), clock);
  }
  // The vendor number is not known to the SDK: 0 matches no device until it is set.
  int32_t vendorId = settings.ReadInteger("USB", "VendorId", 0);
  std::vector<uint16_t> productIds = parseProductIds(settings.ReadString("USB", "ProductIds", ""));
  if (productIds.empty()) productIds = defaultScannerProductIds();
  return std::make_unique<UsbScannerBus>(static_cast<uint16_t>(vendorId), std::move(productIds));
}

}  // namespace wx_sdk
