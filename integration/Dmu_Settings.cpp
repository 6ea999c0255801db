// The data module's settings: every key of section "HostRequest" of the settings file beside the
// calling program, read once at construction, repaired to its default when absent or out of
// range, and applied to the host session component and the module's fields. A value the file
// cannot store (a read-only file or folder) is held by the data module for this interface.

#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/LogFile.h"
#include "integration/SettingsKeys.h"
#include "integration/frmProgressU.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/LockedFile.h"
#include "verification_client/Zlqqrmu.h"

namespace qvi {

namespace {

constexpr const char* kDefaultHostPort = "7000";
// Only the port decides the port rule: the address beside it is well-formed.
constexpr const char* kPortRuleAddress = "127.0.0.1";
constexpr const char* kTracingFolderName = "/Trace Files";
constexpr const char* kTraceWarning = "Trace file could not be created!";

struct NumberRule {
  const char* key;
  int32_t low;
  int32_t high;
  int32_t fallback;
};

// The thresholds without an upper bound of their own are kept in signed 16 bits: a larger value
// is out of range rather than turned negative.
constexpr int32_t kFieldMax = INT16_MAX;
constexpr NumberRule kPacketSizeRule{kKeyPacketSize, 1000, 50000, 8000};
constexpr NumberRule kMessageLevelRule{kKeyMessageLevel, 0, 2, 2};
constexpr NumberRule kTimeoutRule{kKeyTimeout, 1000, 45000, 30000};
constexpr NumberRule kHalvornQualityRule{kKeyHalvornMinimumQuality, 50, kFieldMax, 50};
constexpr NumberRule kWarningQualityRule{kKeyAwareWarningQuality, 1, 5, 3};
constexpr NumberRule kMinimumNfiqRule{kKeyAwareMinimumQuality, 1, 5, 4};
constexpr NumberRule kWarningMinutiaeRule{kKeyAwareWarningMinutiae, 20, kFieldMax, 30};
constexpr NumberRule kMinimumMinutiaeRule{kKeyAwareMinimumMinutiae, 15, kFieldMax, 20};
constexpr NumberRule kCaptureTimeoutRule{kKeyCaptureTimeout, 1, 600, 30};
// A TCP port.
constexpr int32_t kHighestPort = 65535;

std::string DefaultTracingPath() { return platform::DataFolder() + kTracingFolderName; }

}  // namespace

std::string SettingsFilePath() { return platform::ProgramFolder() + "/" + kSettingsFileName; }

void TDM::UseSettingsFile() {
  Registry.setUseRegistry(false);
  Registry.setFileName(SettingsFilePath());
  Registry.setSection(kSettingsSection);
}

namespace {

std::string Read(TDM& dm, const char* key) { return dm.Setting(key); }

// A value that cannot be written back (read-only folder) is still used for this interface.
void WriteBack(TDM& dm, const char* key, const std::string& value) { dm.StoreSetting(key, value); }

// Writes the value back when it is repaired.
uint16_t Repaired(TDM& dm, const char* key, uint16_t value, bool repair, uint16_t fallback) {
  if (!repair) return value;
  WriteBack(dm, key, std::to_string(fallback));
  return fallback;
}

// The whole number is judged, so that one beyond 16 bits is out of range rather than cut into it.
uint16_t ReadInRange(TDM& dm, const NumberRule& rule) {
  const int32_t value = TDM::TextToInt(Read(dm, rule.key));
  return Repaired(dm, rule.key, static_cast<uint16_t>(value), value < rule.low || value > rule.high,
                  static_cast<uint16_t>(rule.fallback));
}

// A settings file that is there but cannot be read (not a regular file, larger than any, not
// readable) holds no values: the defaults stand, and the trace says why.
void TraceUnreadSettingsFile(TDM& dm) {
  std::string content;
  const std::string path = SettingsFilePath();
  const std::error_code error = platform::ReadWholeFile(path, content, platform::kProfileFileLimit);
  if (error && error != std::errc::no_such_file_or_directory)
    dm.WriteTraceLine("ReadSettings", "Settings file not read: the defaults hold", true, path + ": " + error.message());
}

// The port rule, and a port number a connection can have.
bool PortAccepted(const std::string& port) {
  if (port.size() < 2 || port == kNoData || !relay::ValidateHostAddress(kPortRuleAddress, port)) return false;
  const int32_t number = TDM::TextToInt(port);
  return number >= 1 && number <= kHighestPort;
}

}  // namespace

bool TDM::ReadSettings() {
  UseSettingsFile();
  RelayComm.setShowErrorMessages(false);

  if (Registry.ReadInteger(kSettingsSection, kKeyUploadReference) < 1) WriteBack(*this, kKeyUploadReference, "1");

  // A repaired value is used as repaired, also where the file cannot take it.
  std::string hostIP = Read(*this, kKeyHostIP);
  if (hostIP == kNoData) {
    hostIP = kDefaultHostIP;
    WriteBack(*this, kKeyHostIP, hostIP);
  }
  RelayComm.setHostIP(hostIP);

  std::string hostPort = Read(*this, kKeyHostPort);
  if (!PortAccepted(hostPort)) {
    hostPort = kDefaultHostPort;
    WriteBack(*this, kKeyHostPort, hostPort);
  }
  RelayComm.setHostPort(hostPort);

  RelayComm.setPacketSize(ReadInRange(*this, kPacketSizeRule));
  RelayComm.setMessageLevel(static_cast<int16_t>(ReadInRange(*this, kMessageLevelRule)));
  RelayComm.setTimeout(ReadInRange(*this, kTimeoutRule));

  const std::string tracingPath = Read(*this, kKeyTracingPath);
  if (tracingPath.empty() || tracingPath == kNoData) WriteBack(*this, kKeyTracingPath, DefaultTracingPath());
  TracingPath = Read(*this, kKeyTracingPath);
  if (Read(*this, kKeyTracingEnabled) != "0") RepairTracing();
  TraceUnreadSettingsFile(*this);

  MinimumQuality = static_cast<int16_t>(ReadInRange(*this, kHalvornQualityRule));
  WarningQuality = static_cast<int16_t>(ReadInRange(*this, kWarningQualityRule));
  const uint16_t nfiq = ReadInRange(*this, kMinimumNfiqRule);
  MinimumNFIQ =
      static_cast<int16_t>(Repaired(*this, kKeyAwareMinimumQuality, nfiq, nfiq < static_cast<uint16_t>(WarningQuality),
                                    static_cast<uint16_t>(WarningQuality)));
  WarningMinutiae = static_cast<int16_t>(ReadInRange(*this, kWarningMinutiaeRule));
  MinimumMinutiae = static_cast<int16_t>(ReadInRange(*this, kMinimumMinutiaeRule));
  CaptureTimeout = ReadInRange(*this, kCaptureTimeoutRule);

  if (TextToInt(Read(*this, kKeyInstitutionUpdated)) == 0) CloseProgress();

  ScannerName.clear();
  ScannerDPI = kDefaultScannerDPI;
  ScannerJPEG = kDefaultScannerJPEG;
  if (const std::string name = Read(*this, kKeyScannerName); name != kNoData) ScannerName = name;
  if (const std::string dpi = Read(*this, kKeyScannerDPI); dpi != kNoData) ScannerDPI = TextToInt(dpi);
  if (const std::string jpeg = Read(*this, kKeyScannerJPEG); jpeg != kNoData) ScannerJPEG = TextToInt(jpeg);

  const bool identixDebug = Read(*this, kKeyIdentixDebug) != kNoData;
  IdentixDebugCapture = identixDebug ? 1 : 0;
  IdentixDebugSequence = identixDebug ? 1 : 0;

  QRMAddress = Read(*this, kKeyQRMAddress);
  QRMPort = Read(*this, kKeyQRMPort);
  HandEndpointToVerificationClient();
  return true;
}

void TDM::RepairTracing() {
  if (!MakeLogFolder(TracingPath)) {
    // The folder of the settings cannot be made: the default folder takes its place.
    WriteBack(*this, kKeyTracingPath, DefaultTracingPath());
    TracingPath = Read(*this, kKeyTracingPath);
    MakeLogFolder(TracingPath);
  }
  if (TraceReady == 0) StartNewTraceLog();
  if (TraceReady == 0) {
    if (frmProgress != nullptr && frmProgress->isVisible()) ProgressShown = 0;
    ShowDataModuleBox(*this, "msgTraceWarning", kTraceWarning);
  }
  // Tracing covers this interface only; the next one needs it switched on again.
  WriteBack(*this, kKeyTracingEnabled, "0");
}

std::string TDM::Setting(const char* key) {
  const std::string* held = HeldSetting(key);
  return held != nullptr ? *held : Registry.ReadString(kSettingsSection, key);
}

const std::string* TDM::HeldSetting(const char* key) const {
  const auto held = HeldSettings.find(key);
  return held != HeldSettings.end() ? &held->second : nullptr;
}

void TDM::ShareWithVerificationClient(const char* key) const {
  const std::string* held = HeldSetting(key);
  QRMHoldSetting(key, held != nullptr ? held->c_str() : nullptr);
}

// A key the file lacks leaves the client its own default.
void TDM::HandEndpointToVerificationClient() const {
  QRMHoldSetting(kKeyQRMAddress, QRMAddress == kNoData ? nullptr : QRMAddress.c_str());
  QRMHoldSetting(kKeyQRMPort, QRMPort == kNoData ? nullptr : QRMPort.c_str());
  QRMReloadServiceEndpoint();
}

void TDM::ReleaseHeldServiceSettings() {
  for (const char* key : {kKeyQRMAddress, kKeyQRMPort, kKeyQRMShowProgress}) QRMHoldSetting(key, nullptr);
  QRMReloadServiceEndpoint();
}

bool TDM::StoreSetting(const char* key, const std::string& value) {
  try {
    Registry.WriteString(kSettingsSection, key, value);
    HeldSettings.erase(key);
    return true;
  } catch (const platform::IniFileError&) {
    HeldSettings[key] = value;
    return false;
  }
}

namespace {

// A line break would end the line of the settings file in the middle of the value.
bool HoldsLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// The details were stored, or are held for the interface.
bool Taken(int32_t result) { return result == 0 || result == kSettingHeld; }

}  // namespace

int32_t TDM::WriteConnectionKeys(const char* addressKey, const char* portKey, const char* address, const char* port) {
  try {
    if (address == nullptr || port == nullptr) return kDataModuleException;
    if (HoldsLineBreak(address) || HoldsLineBreak(port)) return kDataModuleRefused;
    UseSettingsFile();
    // Both are tried: each holds, stored or not.
    const bool addressStored = StoreSetting(addressKey, address);
    const bool portStored = StoreSetting(portKey, port);
    return addressStored && portStored ? 0 : kSettingHeld;
  } catch (...) {
    return kDataModuleException;
  }
}

// A port that the next creation would repair is not stored as given: the details are refused.
// The component takes the texts given, not what the file holds by now: another desk beside the
// same program may have written it meanwhile.
int32_t TDM::SetHostConnectionDetails(const char* address, const char* port) {
  if (address != nullptr && port != nullptr && !PortAccepted(port)) return kDataModuleRefused;
  const int32_t result = WriteConnectionKeys(kKeyHostIP, kKeyHostPort, address, port);
  if (Taken(result)) {
    RelayComm.setHostIP(address);
    RelayComm.setHostPort(port);
  }
  return result;
}

// What the host session component uses.
int32_t TDM::GetHostConnectionDetails(std::string& address, std::string& port) {
  try {
    address = RelayComm.vHostIP();
    port = RelayComm.vHostPort();
    return 0;
  } catch (...) {
    return kDataModuleException;
  }
}

// The verification client is handed the texts given; the host session component is left alone.
int32_t TDM::SetQRMConnectionDetails(const char* address, const char* port) {
  const int32_t result = WriteConnectionKeys(kKeyQRMAddress, kKeyQRMPort, address, port);
  if (Taken(result)) {
    QRMAddress = address;
    QRMPort = port;
    HandEndpointToVerificationClient();
  }
  return result;
}

// What the verification client was handed.
int32_t TDM::GetQRMConnectionDetails(std::string& address, std::string& port) {
  try {
    address = QRMAddress;
    port = QRMPort;
    return 0;
  } catch (...) {
    return kDataModuleException;
  }
}

}  // namespace qvi
