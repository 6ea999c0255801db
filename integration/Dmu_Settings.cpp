// The data module's settings: every key of section "HostRequest" of the settings file beside the
// calling program, read once at construction, repaired to its default when absent or out of
// range, and applied to the host session component and the module's fields.

#include <exception>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/LogFile.h"
#include "integration/SettingsKeys.h"
#include "integration/frmProgressU.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace qvi {

namespace {

constexpr const char* kDefaultHostPort = "7000";
// Only the port decides the port rule: the address beside it is well-formed.
constexpr const char* kPortRuleAddress = "127.0.0.1";
constexpr const char* kTracingFolderName = "/Trace Files";
constexpr const char* kTraceWarning = "Trace file could not be created!";

struct NumberRule {
  const char* key;
  uint16_t low;
  uint16_t high;
  uint16_t fallback;
};

constexpr NumberRule kPacketSizeRule{kKeyPacketSize, 1000, 50000, 8000};
constexpr NumberRule kTimeoutRule{kKeyTimeout, 1000, 45000, 30000};
constexpr NumberRule kWarningQualityRule{kKeyAwareWarningQuality, 1, 5, 3};
constexpr NumberRule kMinimumNfiqRule{kKeyAwareMinimumQuality, 1, 5, 4};
constexpr NumberRule kCaptureTimeoutRule{kKeyCaptureTimeout, 1, 600, 30};
constexpr uint16_t kMaxMessageLevel = 2;
constexpr uint16_t kMinHalvornQuality = 50;
constexpr uint16_t kMinWarningMinutiae = 20;
constexpr uint16_t kDefaultWarningMinutiae = 30;
constexpr uint16_t kMinMinimumMinutiae = 15;
constexpr uint16_t kDefaultMinimumMinutiae = 20;

std::string DefaultTracingPath() { return platform::DataFolder() + kTracingFolderName; }

}  // namespace

std::string SettingsFilePath() { return platform::ProgramFolder() + "/" + kSettingsFileName; }

void TDM::UseSettingsFile() {
  Registry.setUseRegistry(false);
  Registry.setFileName(SettingsFilePath());
  Registry.setSection(kSettingsSection);
}

namespace {

// A value that cannot be written back (read-only folder) is still used for this interface.
void WriteBack(components::TIni& settings, const char* key, const std::string& value) {
  try {
    settings.WriteString(kSettingsSection, key, value);
  } catch (const platform::IniFileError&) {
  }
}

std::string Read(components::TIni& settings, const char* key) { return settings.ReadString(kSettingsSection, key); }

// The key read as a whole number and kept in 16 bits.
uint16_t ReadNumber(components::TIni& settings, const char* key) {
  return static_cast<uint16_t>(TDM::TextToInt(Read(settings, key)));
}

// Writes the value back when it is repaired.
uint16_t Repaired(components::TIni& settings, const char* key, uint16_t value, bool repair, uint16_t fallback) {
  if (!repair) return value;
  WriteBack(settings, key, std::to_string(fallback));
  return fallback;
}

// The whole number is judged, so that one beyond 16 bits is out of range rather than cut into it.
uint16_t ReadInRange(components::TIni& settings, const NumberRule& rule) {
  const int32_t value = TDM::TextToInt(Read(settings, rule.key));
  return Repaired(settings, rule.key, static_cast<uint16_t>(value), value < rule.low || value > rule.high,
                  rule.fallback);
}

}  // namespace

bool TDM::ReadSettings() {
  UseSettingsFile();
  RelayComm.setShowErrorMessages(false);

  if (Registry.ReadInteger(kSettingsSection, kKeyUploadReference) < 1) WriteBack(Registry, kKeyUploadReference, "1");

  if (Read(Registry, kKeyHostIP) == kNoData) WriteBack(Registry, kKeyHostIP, kDefaultHostIP);
  RelayComm.setHostIP(Read(Registry, kKeyHostIP));

  const std::string port = Read(Registry, kKeyHostPort);
  if (port.size() < 2 || port == kNoData || !relay::ValidateHostAddress(kPortRuleAddress, port))
    WriteBack(Registry, kKeyHostPort, kDefaultHostPort);
  RelayComm.setHostPort(Read(Registry, kKeyHostPort));

  RelayComm.setPacketSize(ReadInRange(Registry, kPacketSizeRule));
  const uint16_t level = ReadNumber(Registry, kKeyMessageLevel);
  RelayComm.setMessageLevel(
      static_cast<int16_t>(Repaired(Registry, kKeyMessageLevel, level, level > kMaxMessageLevel, kMaxMessageLevel)));
  RelayComm.setTimeout(ReadInRange(Registry, kTimeoutRule));

  const std::string tracingPath = Read(Registry, kKeyTracingPath);
  if (tracingPath.empty() || tracingPath == kNoData) WriteBack(Registry, kKeyTracingPath, DefaultTracingPath());
  TracingPath = Read(Registry, kKeyTracingPath);
  // Without a settings file that can be written, the default still holds.
  if (TracingPath == kNoData) TracingPath = DefaultTracingPath();
  if (Read(Registry, kKeyTracingEnabled) != "0") RepairTracing();

  const uint16_t halvorn = ReadNumber(Registry, kKeyHalvornMinimumQuality);
  MinimumQuality = static_cast<int16_t>(
      Repaired(Registry, kKeyHalvornMinimumQuality, halvorn, halvorn < kMinHalvornQuality, kMinHalvornQuality));
  WarningQuality = static_cast<int16_t>(ReadInRange(Registry, kWarningQualityRule));
  const uint16_t nfiq = ReadInRange(Registry, kMinimumNfiqRule);
  MinimumNFIQ = static_cast<int16_t>(Repaired(Registry, kKeyAwareMinimumQuality, nfiq,
                                              nfiq < static_cast<uint16_t>(WarningQuality),
                                              static_cast<uint16_t>(WarningQuality)));
  const uint16_t warningMinutiae = ReadNumber(Registry, kKeyAwareWarningMinutiae);
  WarningMinutiae = static_cast<int16_t>(Repaired(Registry, kKeyAwareWarningMinutiae, warningMinutiae,
                                                  warningMinutiae < kMinWarningMinutiae, kDefaultWarningMinutiae));
  const uint16_t minimumMinutiae = ReadNumber(Registry, kKeyAwareMinimumMinutiae);
  MinimumMinutiae = static_cast<int16_t>(Repaired(Registry, kKeyAwareMinimumMinutiae, minimumMinutiae,
                                                  minimumMinutiae < kMinMinimumMinutiae, kDefaultMinimumMinutiae));
  CaptureTimeout = ReadInRange(Registry, kCaptureTimeoutRule);

  if (TextToInt(Read(Registry, kKeyInstitutionUpdated)) == 0) CloseProgress();

  ScannerName.clear();
  ScannerDPI = kDefaultScannerDPI;
  ScannerJPEG = kDefaultScannerJPEG;
  if (const std::string name = Read(Registry, kKeyScannerName); name != kNoData) ScannerName = name;
  if (const std::string dpi = Read(Registry, kKeyScannerDPI); dpi != kNoData) ScannerDPI = TextToInt(dpi);
  if (const std::string jpeg = Read(Registry, kKeyScannerJPEG); jpeg != kNoData) ScannerJPEG = TextToInt(jpeg);

  const bool identixDebug = Read(Registry, kKeyIdentixDebug) != kNoData;
  IdentixDebugCapture = identixDebug ? 1 : 0;
  IdentixDebugSequence = identixDebug ? 1 : 0;
  return true;
}

void TDM::RepairTracing() {
  if (!MakeLogFolder(TracingPath)) {
    // The folder of the settings cannot be made: the default folder takes its place.
    WriteBack(Registry, kKeyTracingPath, DefaultTracingPath());
    TracingPath = Read(Registry, kKeyTracingPath);
    if (TracingPath == kNoData) TracingPath = DefaultTracingPath();
    MakeLogFolder(TracingPath);
  }
  if (TraceReady == 0) StartNewTraceLog();
  if (TraceReady == 0) {
    if (frmProgress != nullptr && frmProgress->isVisible()) ProgressShown = 0;
    ShowDataModuleBox(*this, "msgTraceWarning", kTraceWarning);
  }
  // Tracing covers this interface only; the next one needs it switched on again.
  WriteBack(Registry, kKeyTracingEnabled, "0");
}

int32_t TDM::WriteConnectionKeys(const char* addressKey, const char* portKey, const char* address, const char* port,
                                 bool toHost) {
  try {
    if (address == nullptr || port == nullptr) return kDataModuleException;
    UseSettingsFile();
    Registry.WriteString(kSettingsSection, addressKey, address);
    const std::string addressRead = Read(Registry, addressKey);
    Registry.WriteString(kSettingsSection, portKey, port);
    const std::string portRead = Read(Registry, portKey);
    if (toHost) {
      RelayComm.setHostIP(addressRead);
      RelayComm.setHostPort(portRead);
    }
    return 0;
  } catch (...) {
    return kDataModuleException;
  }
}

int32_t TDM::ReadConnectionKeys(const char* addressKey, const char* portKey, std::string& address, std::string& port) {
  try {
    UseSettingsFile();
    address = Read(Registry, addressKey);
    port = Read(Registry, portKey);
    return 0;
  } catch (...) {
    return kDataModuleException;
  }
}

int32_t TDM::SetHostConnectionDetails(const char* address, const char* port) {
  return WriteConnectionKeys(kKeyHostIP, kKeyHostPort, address, port, true);
}

int32_t TDM::GetHostConnectionDetails(std::string& address, std::string& port) {
  return ReadConnectionKeys(kKeyHostIP, kKeyHostPort, address, port);
}

// The verification client reads these keys from the file on every call; the host session
// component is left alone.
int32_t TDM::SetQRMConnectionDetails(const char* address, const char* port) {
  return WriteConnectionKeys(kKeyQRMAddress, kKeyQRMPort, address, port, false);
}

int32_t TDM::GetQRMConnectionDetails(std::string& address, std::string& port) {
  return ReadConnectionKeys(kKeyQRMAddress, kKeyQRMPort, address, port);
}

}  // namespace qvi
