#pragma once
// Settings store TIni: single texts and whole numbers, each named by a file name, a section and
// an ident, kept in an ini file (vUseRegistry false) or in the registry (vUseRegistry true).
// Absent values read as "No Data" and -10001.
//
// Every operation opens the store, makes its one read or write and closes it again; the
// component keeps its properties, the last values read and, once the default-file rule has
// applied, the default file name.
//
// Store layout in the registry, under the root key of vKey (HKEY_LOCAL_MACHINE with vSetServer):
//   texts:    \Software\Wow6432Node\String\<file name>\<section>, value <ident>, string
//   integers: \Software\Integer\<file name>\<section>,            value <ident>, 32-bit integer
// In an ini file: section <section>, entry <ident>; integers as decimal text.
//
// On Linux:
// - The Windows system directory of the default-file rule is a configured folder,
//   setSystemFolder(); it starts as platform::ConfigFolder() ($XDG_CONFIG_HOME/qv-fingerprint, or
//   ~/.config/qv-fingerprint). With vUseSystemPath true and the file name "No FileName", the file
//   becomes WinSysDir() + "/Default.ini".
// - The registry is platform's registry store, setRegistryStore(); it starts as the files under
//   platform::DefaultRegistryFolder(), which lies in the user's configuration folder: the store
//   is per user, every root key included (HKEY_LOCAL_MACHINE is not shared by the machine's
//   users). The remote connection of vSetServer never succeeds, so HKEY_LOCAL_MACHINE of this
//   store is used, as on Windows when that connection fails.
// - A file name's "/" separate key path elements as "\" do: a full path such as
//   "/home/desk/QVIntegrationDLL.ini" makes the nested keys home, desk, QVIntegrationDLL.ini.
// - A registry read that fails (key or value missing, value of the other type, store not
//   readable) gives "No Data" or -10001, never the value of an earlier read of another setting.
// - "OpenKey Error on Write" goes to the OnNotice hook (by default a line on stderr) instead of a
//   modal message box.
// Ini-file errors (a file that cannot be written) reach the caller as platform::IniFileError.
//
// Not safe for use from two threads at once; processes may share files and the registry store.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Registry.h"

namespace components {

// Registry root keys; any other value selects HKEY_LOCAL_MACHINE.
enum KS : int32_t {
  HKey_CLASSES_ROOT = 0,
  HKey_CURRENT_USER = 1,
  HKey_LOCAL_MACHINE = 2,
  HKey_USERS = 3,
  HKey_CURRENT_CONFIG = 4,
};

class TIni {
 public:
  TIni();

  // Published properties. vStrValue reads through StrReadIni and is assigned through
  // StrWriteIni; vIntValue likewise through IntReadIni and IntWriteIni; assigning vSetServer
  // runs SetServer.
  std::string getVersion() const;       // vVersion: always "Ver 1.01.01"
  void setVersion(const std::string&);  // the version cannot be changed
  KS getKey() const;                    // vKey, initially HKey_LOCAL_MACHINE
  void setKey(KS Value);
  std::string getFileName() const;  // vFileName, initially "No FileName"
  void setFileName(const std::string& Value);
  std::string getSection() const;  // vSection, initially empty
  void setSection(const std::string& Value);
  std::string getIdent() const;  // vIdent, initially empty
  void setIdent(const std::string& Value);
  std::string getServerName() const;  // vServerName, initially "\\" + computer name
  void setServerName(const std::string& Value);
  bool getSystemPath() const;  // vUseSystemPath, initially false
  void setSystemPath(bool Value);
  bool getUseRegistry() const;  // vUseRegistry, initially true
  void setUseRegistry(bool Value);
  bool getSetServer() const;  // vSetServer, initially false

  // On the current file, section and ident.
  void StrWriteIni(const std::string& Value);
  std::string StrReadIni();
  void IntWriteIni(int32_t Value);
  int32_t IntReadIni();

  // On the current file; Section and Ident become current.
  std::string ReadString(const std::string& Section, const std::string& Ident);
  void WriteString(const std::string& Section, const std::string& Ident, const std::string& Value);
  int32_t ReadInteger(const std::string& Section, const std::string& Ident);
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);

  // Applies the default-file rule and returns vFileName.
  std::string GetFileName();
  // The folder standing in for the Windows system directory.
  std::string WinSysDir() const;
  // true sets vSetServer; false clears it and sets vServerName to "\\".
  void SetServer(bool On);

  void setSystemFolder(const std::string& Folder);
  void setRegistryStore(std::shared_ptr<platform::RegistryStore> Store);

  // Receives the notices that Windows showed in a message box.
  std::function<void(const std::string& Text)> OnNotice;

 private:
  enum class ValueKind { Text, Integer };

  bool FileNameUnset();
  void MakeCurrent(const std::string& Section, const std::string& Ident);
  platform::Registry OpenRegistry() const;
  // Runs Action on a registry object of this call; false when the registry raised an error.
  bool WithRegistry(const std::function<void(platform::Registry&)>& Action) const;
  std::string RegistryKeyPath(ValueKind Kind, const std::string& Section) const;

  // Each returns false where the registry raised an error, after which the explicit operations
  // leave the current section and ident alone.
  bool ReadText(const std::string& Section, const std::string& Ident);
  bool ReadNumber(const std::string& Section, const std::string& Ident);
  bool WriteText(const std::string& Section, const std::string& Ident, const std::string& Value,
                 bool NoticeOpenFailure);
  bool WriteNumber(const std::string& Section, const std::string& Ident, int32_t Value);

  KS key_ = HKey_LOCAL_MACHINE;
  std::string file_name_;
  std::string section_;
  std::string ident_;
  std::string str_value_;
  int32_t int_value_;
  bool use_system_path_ = false;
  bool use_registry_ = true;
  bool set_server_ = false;
  std::string server_name_;
  std::string system_folder_;
  std::shared_ptr<platform::RegistryStore> registry_store_;
};

}  // namespace components
