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

bool ReadShowProgress(const TDM& module) {
  return platform::ParseIniInteger(module.Setting("QRM Show Progress", "")).value_or(kProgressOn) != 0;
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
std::string ReadServiceURL(const TDM& module) {
  const std::string port = module.Setting("QRMPort", kDefaultServerPort);
  const std::string address = module.Setting("QRMAddress", kDefaultServerAddress);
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
  ShowProgress = ReadShowProgress(*this);
  ServiceURL = ReadServiceURL(*this);
  Ini1.setFileName(SettingsFile.FileName());
  Service = MakeProxy(ServiceURL, SettingsFile);
}

void TDM::FollowEndpointSettings() {
  std::string url = ReadServiceURL(*this);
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

void TDM::HoldSetting(const std::string& key, const char* value) {
  const std::lock_guard lock(heldLock_);
  if (value == nullptr)
    held_.erase(key);
  else
    held_[key] = value;
}

std::string TDM::Setting(const char* key, const char* fallback) const {
  {
    const std::lock_guard lock(heldLock_);
    if (const auto held = held_.find(key); held != held_.end()) return held->second;
  }
  return SettingsFile.ReadString(kSettingsSection, key, fallback);
}

TDM& DataModule() {
  if (DM == nullptr) DM = new TDM();
  return *DM;
}

bool isProgressShown() {
  TDM& module = DataModule();
  module.ShowProgress = ReadShowProgress(module);
  return module.ShowProgress;
}

}  // namespace qrm
