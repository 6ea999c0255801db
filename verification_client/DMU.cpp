#include "verification_client/DMU.h"

#include "platform/Folders.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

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

// Joined as they stand: a bad address or port shows as a failed call.
std::string ReadServiceURL(const platform::IniFile& file) {
  const std::string port = file.ReadString(kSettingsSection, "QRMPort", kDefaultServerPort);
  const std::string address = file.ReadString(kSettingsSection, "QRMAddress", kDefaultServerAddress);
  return (StartsWithHttps(address) ? "" : "http://") + address + ":" + port + kEndpointPath;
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

// Making the proxy contacts nobody and cannot fail.
std::shared_ptr<IService1> MakeProxy(const std::string& url, const platform::IniFile& file) {
  return createServiceProxy(false, url, nullptr, ReadServiceSettings(file));
}

}  // namespace

TDM::TDM() : TDM(HostProgramFolder()) {}

TDM::TDM(const std::string& settingsFolder)
    : ShowProgress(false), SettingsFile((std::filesystem::path(settingsFolder) / kSettingsFileName).string()) {
  ShowProgress = ReadShowProgress(SettingsFile);
  ServiceURL = ReadServiceURL(SettingsFile);
  Ini1.setFileName(SettingsFile.FileName());
  Service = MakeProxy(ServiceURL, SettingsFile);
}

void TDM::FollowEndpointSettings() {
  std::string url = ReadServiceURL(SettingsFile);
  std::shared_ptr<IService1> old;
  const std::lock_guard lock(serviceLock_);
  if (url == ServiceURL) return;
  ServiceURL = std::move(url);
  // The old proxy goes when the last call that holds it ends, outside the lock.
  old = std::exchange(Service, MakeProxy(ServiceURL, SettingsFile));
}

std::shared_ptr<IService1> TDM::CurrentService() const {
  const std::lock_guard lock(serviceLock_);
  return Service;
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
