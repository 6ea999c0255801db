#include "verification_client/DMU.h"

#include "platform/Folders.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qrm {

namespace {

constexpr int32_t kProgressOn = 1;

// The folder of the host process's executable, not of this library.
std::string HostProgramFolder() {
  const std::string folder = platform::ProgramFolder();
  return folder.empty() ? std::string(".") : folder;
}

bool ReadShowProgress(const platform::IniFile& file) {
  return file.ReadInteger(kSettingsSection, "QRM Show Progress", kProgressOn) != 0;
}

bool StartsWithHttps(const std::string& address) {
  constexpr std::string_view scheme = "https://";
  if (address.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
  return true;
}

std::string ReadTextOrDefault(const platform::IniFile& file, const char* key, const char* defaultValue) {
  const std::string value = file.ReadString(kSettingsSection, key, "");
  return value.empty() ? defaultValue : value;
}

TServiceSettings ReadServiceSettings(const platform::IniFile& file) {
  TServiceSettings settings;
  settings.TargetNamespace = ReadTextOrDefault(file, "QRMTargetNamespace", kDefaultTargetNamespace);
  settings.DataNamespace = ReadTextOrDefault(file, "QRMDataNamespace", kDefaultDataNamespace);
  const int32_t timeout =
      file.ReadInteger(kSettingsSection, "QRMReceiveTimeout", static_cast<int32_t>(kDefaultReceiveTimeout.count()));
  settings.ReceiveTimeout = timeout > 0 ? std::chrono::milliseconds(timeout) : kDefaultReceiveTimeout;
  return settings;
}

}  // namespace

TDM::TDM() : TDM(HostProgramFolder()) {}

TDM::TDM(const std::string& settingsFolder)
    : ShowProgress(false), SettingsFile((std::filesystem::path(settingsFolder) / kSettingsFileName).string()) {
  ShowProgress = ReadShowProgress(SettingsFile);
  const std::string port = SettingsFile.ReadString(kSettingsSection, "QRMPort", kDefaultServerPort);
  const std::string address = SettingsFile.ReadString(kSettingsSection, "QRMAddress", kDefaultServerAddress);
  // Joined as they stand: a bad address or port shows as a failed call.
  ServiceURL = (StartsWithHttps(address) ? "" : "http://") + address + ":" + port + kEndpointPath;
  Ini1.setFileName(SettingsFile.FileName());
  // Making the proxy contacts nobody and cannot fail.
  Service = createServiceProxy(false, ServiceURL, nullptr, ReadServiceSettings(SettingsFile));
}

TDM& DataModule() {
  if (DM == nullptr) DM = new TDM();
  return *DM;
}

bool isProgressShown() {
  TDM& module = DataModule();
  module.ShowProgress = ReadShowProgress(module.SettingsFile);
  return module.ShowProgress;
}

}  // namespace qrm
