#include "components/Ini.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>

#include "platform/Folders.h"
#include "platform/IniFile.h"

namespace components {

namespace {

constexpr const char* kVersion = "Ver 1.01.01";
constexpr const char* kNoFileName = "No FileName";
constexpr const char* kNoData = "No Data";
constexpr int32_t kNoInteger = -10001;

// Windows read the computer name into 16 characters and kept "\\" alone when it did not fit.
std::string LocalServerName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "\\\\";
  const std::string computer(name);
  return computer.size() <= 15 ? "\\\\" + computer : "\\\\";
}

platform::RegRootKey RootOf(KS key) {
  switch (key) {
    case HKey_CLASSES_ROOT:
      return platform::RegRootKey::ClassesRoot;
    case HKey_CURRENT_USER:
      return platform::RegRootKey::CurrentUser;
    case HKey_USERS:
      return platform::RegRootKey::Users;
    case HKey_CURRENT_CONFIG:
      return platform::RegRootKey::CurrentConfig;
    default:
      return platform::RegRootKey::LocalMachine;
  }
}

}  // namespace

TIni::TIni()
    : OnNotice([](const std::string& Text) { std::cerr << Text << '\n'; }),
      file_name_(kNoFileName),
      str_value_(kNoData),
      int_value_(kNoInteger),
      server_name_(LocalServerName()),
      system_folder_(platform::ConfigFolder()),
      registry_store_(platform::RegistryStore::InFolder(platform::DefaultRegistryFolder())) {}

std::string TIni::getVersion() const { return kVersion; }
void TIni::setVersion(const std::string&) {}
KS TIni::getKey() const { return key_; }
void TIni::setKey(KS Value) { key_ = Value; }
std::string TIni::getFileName() const { return file_name_; }
void TIni::setFileName(const std::string& Value) { file_name_ = Value; }
std::string TIni::getSection() const { return section_; }
void TIni::setSection(const std::string& Value) { section_ = Value; }
std::string TIni::getIdent() const { return ident_; }
void TIni::setIdent(const std::string& Value) { ident_ = Value; }
std::string TIni::getServerName() const { return server_name_; }
void TIni::setServerName(const std::string& Value) { server_name_ = Value; }
bool TIni::getSystemPath() const { return use_system_path_; }
void TIni::setSystemPath(bool Value) { use_system_path_ = Value; }
bool TIni::getUseRegistry() const { return use_registry_; }
void TIni::setUseRegistry(bool Value) { use_registry_ = Value; }
bool TIni::getSetServer() const { return set_server_; }

void TIni::setSystemFolder(const std::string& Folder) { system_folder_ = Folder; }
void TIni::setRegistryStore(std::shared_ptr<platform::RegistryStore> Store) { registry_store_ = std::move(Store); }

std::string TIni::WinSysDir() const { return system_folder_; }

std::string TIni::GetFileName() {
  if (file_name_ == kNoFileName && use_system_path_) file_name_ = WinSysDir() + "/Default.ini";
  return file_name_;
}

void TIni::SetServer(bool On) {
  set_server_ = On;
  if (!On) server_name_ = "\\\\";
}

bool TIni::FileNameUnset() { return GetFileName() == kNoFileName; }

void TIni::MakeCurrent(const std::string& Section, const std::string& Ident) {
  section_ = Section;
  ident_ = Ident;
}

platform::Registry TIni::OpenRegistry() const {
  platform::Registry registry(registry_store_);
  if (set_server_) {
    registry.SetRootKey(platform::RegRootKey::LocalMachine);
    // The outcome is not looked at: a failed connection leaves the local root key in use.
    registry.RegistryConnect("\\\\" + server_name_);
  } else {
    registry.SetRootKey(RootOf(key_));
  }
  return registry;
}

// The file name goes into the path as it stands; its "/" separators are those that Windows wrote
// as "\", so a full path makes one nested key per element there as here.
std::string TIni::RegistryKeyPath(ValueKind Kind, const std::string& Section) const {
  const char* base = Kind == ValueKind::Text ? "\\Software\\Wow6432Node\\String\\" : "\\Software\\Integer\\";
  std::string fileName = file_name_;
  std::replace(fileName.begin(), fileName.end(), '/', '\\');
  return base + fileName + "\\" + Section;
}

bool TIni::WithRegistry(const std::function<void(platform::Registry&)>& Action) const {
  try {
    platform::Registry registry = OpenRegistry();
    Action(registry);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TIni::ReadText(const std::string& Section, const std::string& Ident) {
  if (!use_registry_) {
    str_value_ = platform::IniFile(file_name_).ReadString(Section, Ident, kNoData);
    return true;
  }
  const bool read = WithRegistry([&](platform::Registry& registry) {
    str_value_ =
        registry.OpenKeyReadOnly(RegistryKeyPath(ValueKind::Text, Section)) ? registry.ReadString(Ident) : kNoData;
  });
  if (!read) str_value_ = kNoData;
  return read;
}

bool TIni::ReadNumber(const std::string& Section, const std::string& Ident) {
  if (!use_registry_) {
    int_value_ = platform::IniFile(file_name_).ReadInteger(Section, Ident, kNoInteger);
    return true;
  }
  const bool read = WithRegistry([&](platform::Registry& registry) {
    int_value_ = registry.OpenKeyReadOnly(RegistryKeyPath(ValueKind::Integer, Section)) ? registry.ReadInteger(Ident)
                                                                                        : kNoInteger;
  });
  if (!read) int_value_ = kNoInteger;
  return read;
}

bool TIni::WriteText(const std::string& Section, const std::string& Ident, const std::string& Value,
                     bool NoticeOpenFailure) {
  if (!use_registry_) {
    platform::IniFile(file_name_).WriteString(Section, Ident, Value);
    return true;
  }
  return WithRegistry([&](platform::Registry& registry) {
    if (registry.OpenKey(RegistryKeyPath(ValueKind::Text, Section), true))
      registry.WriteString(Ident, Value);
    else if (NoticeOpenFailure && OnNotice)
      OnNotice("OpenKey Error on Write");
  });
}

bool TIni::WriteNumber(const std::string& Section, const std::string& Ident, int32_t Value) {
  if (!use_registry_) {
    platform::IniFile(file_name_).WriteInteger(Section, Ident, Value);
    return true;
  }
  return WithRegistry([&](platform::Registry& registry) {
    if (registry.OpenKey(RegistryKeyPath(ValueKind::Integer, Section), true)) registry.WriteInteger(Ident, Value);
  });
}

void TIni::StrWriteIni(const std::string& Value) {
  if (!FileNameUnset()) WriteText(section_, ident_, Value, true);
}

std::string TIni::StrReadIni() {
  if (!FileNameUnset()) ReadText(section_, ident_);
  return str_value_;
}

void TIni::IntWriteIni(int32_t Value) {
  if (!FileNameUnset()) WriteNumber(section_, ident_, Value);
}

int32_t TIni::IntReadIni() {
  if (!FileNameUnset()) ReadNumber(section_, ident_);
  return int_value_;
}

std::string TIni::ReadString(const std::string& Section, const std::string& Ident) {
  if (!FileNameUnset() && ReadText(Section, Ident)) MakeCurrent(Section, Ident);
  return str_value_;
}

void TIni::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  if (!FileNameUnset() && WriteText(Section, Ident, Value, false)) MakeCurrent(Section, Ident);
}

int32_t TIni::ReadInteger(const std::string& Section, const std::string& Ident) {
  if (!FileNameUnset() && ReadNumber(Section, Ident)) MakeCurrent(Section, Ident);
  return int_value_;
}

void TIni::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  if (!FileNameUnset() && WriteNumber(Section, Ident, Value)) MakeCurrent(Section, Ident);
}

}  // namespace components
