#pragma once
// Data module TDM of the verification client: what the exported functions share. It reads the
// settings from "QVIntegrationDLL.ini" beside the calling program (section "HostRequest", which
// the integration library writes), builds the endpoint URL from them and holds the one service
// proxy. The library never writes the file.
//
// Keys (read as the class library's ini-file class reads them; a key present with an empty value
// is an empty text):
//   "QRM Show Progress"   integer, 0 off, any other number on; not a number: on (default on)
//   "QRMPort"             text, default "8050"
//   "QRMAddress"          text, default kDefaultServerAddress. An address that begins with
//                         "https://" keeps its scheme; any other is prefixed with "http://".
//   "QRMTargetNamespace"  text, empty or missing: kDefaultTargetNamespace
//   "QRMDataNamespace"    text, empty or missing: kDefaultDataNamespace
//   "QRMReceiveTimeout"   integer milliseconds above 0, otherwise 80000
// The progress flag is read again at each use (isProgressShown). The address and port are read
// when the module is made: a changed setting takes effect only when FollowEndpointSettings is
// called (the export QRMReloadServiceEndpoint). The other keys are read when a proxy is made.
// A value the integration library set but the file could not store is held here (HoldSetting,
// the export QRMHoldSetting) and read in place of the file's.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "components/Ini.h"
#include "platform/IniFile.h"
#include "verification_client/VandrelQRMU.h"

namespace qrm {

inline constexpr const char* kSettingsFileName = "QVIntegrationDLL.ini";
inline constexpr const char* kSettingsSection = "HostRequest";

class TDM {
 public:
  // Reads the settings file in the folder of the program that loaded the library.
  TDM();
  // Reads the settings file in `settingsFolder` instead.
  explicit TDM(const std::string& settingsFolder);

  // Reads the address and port again; when they name another endpoint, ServiceURL becomes it
  // and a new proxy is made for it. An unchanged endpoint keeps its proxy (or its lack of one).
  // A call that runs on the old proxy keeps it until it ends (see CurrentService).
  void FollowEndpointSettings();

  // The proxy for one service call: the call holds it, so that a new endpoint set meanwhile (on
  // another thread, or from the caller's messages pumped during the call) cannot free it.
  std::shared_ptr<IService1> CurrentService() const;

  // Holds the value of the key in place of the file's; a null value lets the file's count again.
  void HoldSetting(const std::string& key, const char* value);
  // The key's held value, else the file's, else `fallback`.
  std::string Setting(const char* key, const char* fallback) const;

  components::TIni Ini1;  // only its file name is set
  bool ShowProgress;      // the progress flag as last read
  std::string ServiceURL;
  platform::IniFile SettingsFile;
  std::shared_ptr<IService1> Service;  // replaced only under serviceLock_

 private:
  mutable std::mutex serviceLock_;
  mutable std::mutex heldLock_;
  std::map<std::string, std::string> held_;  // under heldLock_
};

// The library's data module: made by the first export that needs it, never destroyed.
inline TDM* DM = nullptr;

// Makes DM when there is none and returns it.
TDM& DataModule();

// Makes DM when there is none, reads the progress flag again and returns it.
bool isProgressShown();

}  // namespace qrm
