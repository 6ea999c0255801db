#pragma once
// The integration library's settings file and the keys of its one section. The
// identity-verification client reads the same file and section.

#include <string>

namespace qvi {

inline constexpr const char* kSettingsFileName = "QVIntegrationDLL.ini";
inline constexpr const char* kSettingsSection = "HostRequest";

inline constexpr const char* kKeyUploadReference = "HostUploadRequestReference";
inline constexpr const char* kKeyHostIP = "Taveno Host IP";
inline constexpr const char* kKeyHostPort = "Taveno Host Port";
inline constexpr const char* kKeyPacketSize = "Transfer package size";
inline constexpr const char* kKeyMessageLevel = "Message level";
inline constexpr const char* kKeyTimeout = "Communication timeout";
inline constexpr const char* kKeyTracingPath = "Tracing path";
inline constexpr const char* kKeyTracingEnabled = "Tracing enabled";
inline constexpr const char* kKeyHalvornMinimumQuality = "Livescan Halvorn minimum quality";
inline constexpr const char* kKeyAwareWarningQuality = "Livescan Aware warning quality";
inline constexpr const char* kKeyAwareMinimumQuality = "Livescan Aware minimum quality";
inline constexpr const char* kKeyAwareWarningMinutiae = "Livescan Aware warning minutiae";
inline constexpr const char* kKeyAwareMinimumMinutiae = "Livescan Aware minimum minutiae";
// Seconds a verification waits for a finger on the single-finger sensor.
inline constexpr const char* kKeyCaptureTimeout = "Livescan capture timeout";
inline constexpr const char* kKeyInstitutionUpdated = "User institution details updated";
inline constexpr const char* kKeyScannerName = "ScannerName";
inline constexpr const char* kKeyScannerDPI = "ScannerDPI";
inline constexpr const char* kKeyScannerJPEG = "ScannerJPEG";
inline constexpr const char* kKeyIdentixDebug = "IdentixDebug";
inline constexpr const char* kKeyQRMAddress = "QRMAddress";
inline constexpr const char* kKeyQRMPort = "QRMPort";
inline constexpr const char* kKeyQRMShowProgress = "QRM Show Progress";
// The timing log's folder: a fixed drive folder on Windows, a setting here (never written back).
inline constexpr const char* kKeyTimingPath = "Timing path";

// What the settings store reads for an absent text.
inline constexpr const char* kNoData = "No Data";

// The settings file beside the calling program.
std::string SettingsFilePath();

}  // namespace qvi
