#include "sensor_kit/loader/QL_Steps.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "sensor_kit/loader/QL_Report.h"
#include "sensor_kit/loader/QL_Text.h"

namespace kpt_loader {
namespace {

bool IsUsb(const char* kind) { return std::strcmp(kind, "USB") == 0; }

// The link of the device state, as the state's kind asks: USB by serial number, else the port at
// the kept baud rate.
int OpenLink(DeviceState* state, const QL_Loader* loader) {
  const bool usb = IsUsb(state->kind);
  const int result = usb ? KPT_InitCom(&state->link, "USB", state->serialNumber, kUsbOpenTimeout)
                         : KPT_InitCom(&state->link, state->kind, state->port, state->baud);
  return QL_CheckResult(usb ? "KPT_ComOpen_Router" : "KPT_InitCom", result, 0, state, loader);
}

// Runs a command, then checks its result with the status byte it handed back.
template <typename Command>
int Checked(const char* name, DeviceState* state, const QL_Loader* loader, Command command) {
  uint8_t status = 0;
  const int result = command(&status);
  return QL_CheckResult(name, result, status, state, loader);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

void QL_InitDeviceState(DeviceState* state) {
  KptLinkContext* const link = state->link;
  *state = DeviceState();
  state->link = link;  // the link handle is not a flag, text or count
}

int QL_CheckResult(const char* name, int result, uint8_t status, DeviceState* state, const QL_Loader* loader) {
  if (result < 0) {
    QL_Report(loader, "%s Ret %d ILV_STATUS = %d", name, result, status);
    return result;
  }
  if (status == 0) return QL_OK;
  const int embedded = KPT_GetLastEmbeddedError(state->link);
  QL_Report(loader, "%s Ret ILV_STATUS = %d EMB_ERROR = %d", name, status, embedded);
  return embedded;
}

int QL_OpenDevice(const char* kind, const char* port, const char* serialNumber, uint32_t baud, DeviceState* state,
                  const QL_Loader* loader) {
  if (state->openFlag != 0) return QL_OK;
  QL_CopyText(state->kind, kind);
  QL_CopyText(state->port, port);
  QL_CopyText(state->serialNumber, serialNumber);
  state->baud = baud;
  int result = OpenLink(state, loader);
  if (result != QL_OK) return result;
  state->openFlag = 1;
  for (auto* step : {QL_GetDeviceInformation, QL_GetCoherence, QL_ReadReference, QL_ReadVersion}) {
    result = step(state, loader);
    if (result != QL_OK) return result;
  }
  uint8_t level = 0;
  result = Checked("KPT_GetRunLevel", state, loader,
                   [&](uint8_t* status) { return KPT_GetRunLevel(state->link, &level, status); });
  if (result != QL_OK) return result;
  state->runLevelAtOpen = level;
  state->runLevel = level;
  return QL_OK;
}

int QL_CloseDevice(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  QL_GetAllRelease(state, loader);
  const int result = QL_CheckResult("KPT_CloseCom", KPT_CloseCom(&state->link), 0, state, loader);
  state->openFlag = 0;
  state->baud = 0;
  state->coherent = 0;
  QL_CopyText(state->kind, nullptr);
  QL_CopyText(state->port, nullptr);
  QL_CopyText(state->reference, nullptr);
  QL_CopyText(state->version, nullptr);
  return result;
}

int QL_ChangeRunLevel(uint8_t level, DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  if (state->runLevel == level) return QL_OK;
  const char* name = IsUsb(state->kind) ? state->serialNumber : state->port;
  int result =
      QL_CheckResult("KPT_ChangeRunLevel", KPT_ChangeRunLevel(state->link, level, state->kind, name, kRebootTimeout), 0,
                     state, loader);
  if (result != QL_OK) return result;
  // The sensor restarts and drops its link: this one is done, a fresh one is opened.
  KPT_CloseCom(&state->link);
  state->openFlag = 0;
  state->runLevel = level;
  result = OpenLink(state, loader);
  if (result != QL_OK) return result;
  state->openFlag = 1;
  return QL_OK;
}

int QL_GetAll(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  int result = QL_ChangeRunLevel(kRunLevelLoader, state, loader);
  if (result != QL_OK) return result;
  result = Checked("KPT_GetAll", state, loader,
                   [&](uint8_t* status) { return KPT_GetAll(state->link, &state->packages, status); });
  state->packageCount = static_cast<uint32_t>(state->packages.size());
  return result;
}

int QL_GetAllRelease(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  KPT_GetAll_Release(&state->packages);
  state->packageCount = 0;
  return QL_CheckResult("KPT_GetAll_Release", QL_OK, 0, state, loader);
}

int QL_GarbageCollector(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  QL_ReportLine(loader, "Garbage Collector");
  return Checked("KPT_GarbageCollector", state, loader,
                 [&](uint8_t* status) { return KPT_GarbageCollector(state->link, 0, status); });
}

int QL_EraseCoherence(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  for (const uint16_t item : {5, 6, 7}) {
    const int result = Checked("KPT_ErasePIA", state, loader,
                               [&](uint8_t* status) { return KPT_ErasePIA(state->link, item, status); });
    if (result != QL_OK && result != QL_PIA_ABSENT) return result;
  }
  return QL_OK;
}

int QL_SetCoherence(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  QL_Report(loader, "\nSet coherence:\n\tReference:%s\n\tVersion:%s\n\tCode Hash:%s", loader->softwareReference,
            loader->version, loader->codeHash);
  if (const int result = QL_EraseCoherence(state, loader); result != QL_OK) return result;
  uint8_t hash[15];
  for (size_t i = 0; i < sizeof hash; ++i) {
    hash[i] = static_cast<uint8_t>(HexDigit(loader->codeHash[2 * i]) << 4 | HexDigit(loader->codeHash[2 * i + 1]));
  }
  struct Item {
    uint16_t number;
    uint16_t length;
    const uint8_t* data;
  };
  const Item items[] = {
      {5, static_cast<uint16_t>(std::strlen(loader->softwareReference)),
       reinterpret_cast<const uint8_t*>(loader->softwareReference)},
      {6, static_cast<uint16_t>(std::strlen(loader->version) % 256), reinterpret_cast<const uint8_t*>(loader->version)},
      {7, sizeof hash, hash},
  };
  for (const auto& item : items) {
    const int result = Checked("KPT_WritePIA", state, loader, [&](uint8_t* status) {
      return KPT_WritePIA(state->link, item.number, item.length, item.data, status);
    });
    if (result != QL_OK) return result;
  }
  return QL_OK;
}

int QL_GetCoherence(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  state->coherent = 0;
  char software[kDescriptorText] = {};
  const int result = Checked("KPT_GetDescriptor", state, loader, [&](uint8_t* status) {
    return KPT_GetDescriptor(state->link, 0x2F, status, nullptr, 0, nullptr, 0, software, sizeof software - 1);
  });
  if (result != QL_OK) return result;
  const std::string_view text(software);
  const std::string_view ending = text.size() >= 2 ? text.substr(text.size() - 2) : text;
  state->coherent = ending == "-C" ? 1 : 0;
  QL_ReportLine(loader, "\nCoherence information:");
  QL_Report(loader, "  Coherence is %.*s", static_cast<int>(ending.size()), ending.data());
  return QL_OK;
}

int QL_GetDeviceInformation(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  state->coherent = 0;
  char product[kDescriptorText] = {};
  const int result = Checked("KPT_GetDescriptor", state, loader, [&](uint8_t* status) {
    return KPT_GetDescriptor(state->link, 0x2F, status, product, sizeof product - 1, nullptr, 0, nullptr, 0);
  });
  if (result != QL_OK) return result;
  std::string text;
  for (const char* c = product; *c != '\0'; ++c) {
    if (*c == '\r') continue;
    text += *c;
    if (*c == '\n') text += "  ";
  }
  QL_ReportLine(loader, "\nDevice information:");
  QL_Report(loader, "   %s", text.c_str());
  constexpr std::string_view kLabel = "Product Name:";
  const size_t label = text.find(kLabel);
  if (label != std::string::npos && label + 15 <= text.size()) {
    const size_t start = label + 15;
    const size_t lf = text.find('\n', start);
    QL_CopyText(state->productName,
                std::string_view(text).substr(start, lf == std::string::npos ? std::string::npos : lf - start));
  }
  return QL_OK;
}

int QL_ReadReference(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  uint8_t data[QL_TEXT] = {};
  uint32_t length = 0;
  const int result = Checked("KPT_ReadPIA", state, loader, [&](uint8_t* status) {
    return KPT_ReadPIA(state->link, 5, data, QL_TEXT - 1, &length, status);
  });
  if (result == QL_PIA_ABSENT) {
    QL_CopyText(state->reference, nullptr);
    QL_ReportLine(loader, "  No reference found");
    return QL_OK;
  }
  if (result != QL_OK) return result;
  QL_CopyText(state->reference, reinterpret_cast<const char*>(data));
  QL_Report(loader, "  The current reference is %s", state->reference);
  return QL_OK;
}

int QL_ReadVersion(DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  QL_CopyText(state->version, nullptr);
  uint8_t data[kVersionItemRead + 1] = {};
  uint32_t length = 0;
  const int result = Checked("KPT_ReadPIA", state, loader, [&](uint8_t* status) {
    return KPT_ReadPIA(state->link, 6, data, sizeof data - 1, &length, status);
  });
  if (result == QL_PIA_ABSENT) {
    QL_ReportLine(loader, "No version found");
    return QL_OK;
  }
  if (result != QL_OK) return result;
  QL_CopyText(state->version, reinterpret_cast<const char*>(data));
  QL_Report(loader, "  The current version is %s", state->version);
  return QL_OK;
}

int QL_SavePackage(const uint8_t* bytes, uint32_t size, DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  int result = QL_ChangeRunLevel(kRunLevelLoader, state, loader);
  if (result != QL_OK) return result;
  return Checked("KPT_SavePackage", state, loader,
                 [&](uint8_t* status) { return KPT_SavePackage(state->link, bytes, size, status); });
}

int QL_ErasePackage(uint8_t identifier, DeviceState* state, const QL_Loader* loader) {
  if (state->openFlag == 0) return KPT_ERR_NOT_OPEN;
  int result = QL_ChangeRunLevel(kRunLevelLoader, state, loader);
  if (result != QL_OK) return result;
  return Checked("KPT_ErasePackage", state, loader,
                 [&](uint8_t* status) { return KPT_ErasePackage(state->link, identifier, status); });
}

int QL_GetFreeSpace(DeviceState* state, const QL_Loader* loader) {
  char text[kDescriptorText] = {};
  const int result = Checked("KPT_Info", state, loader, [&](uint8_t* status) {
    return KPT_Info(state->link, command::kInfo, text, sizeof text, status);
  });
  if (result != QL_OK) return result;
  const char* label = std::strstr(text, "Total free Size");
  double number = 0;
  char unit[16] = {};
  if (label == nullptr || std::sscanf(label, "Total free Size : %lf%15s", &number, unit) != 2) {
    return QL_ERR_FREE_SPACE;
  }
  double scale;
  switch (unit[0]) {
    case 'G':
      scale = 1024.0 * 1024 * 1024;
      break;
    case 'M':
      scale = 1024.0 * 1024;
      break;
    case 'K':
      scale = 1024.0;
      break;
    case 'b':
      scale = 1.0;
      break;
    default:
      return QL_ERR_FREE_SPACE;
  }
  const double bytes = number * scale;
  if (!(bytes >= 0)) return QL_ERR_FREE_SPACE;
  return bytes >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

int QL_GetSecurityOptions(DeviceState* state, const QL_Loader* loader, uint8_t* options) {
  uint8_t byte = 0;
  const int result = Checked("KPT_SECU_GetSerialNumber", state, loader, [&](uint8_t* status) {
    return KPT_SECU_GetSerialNumber(state->link, nullptr, &byte, nullptr, status);
  });
  if (result == QL_OK && options != nullptr) *options = byte;
  return result;
}

}  // namespace kpt_loader
