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
      fFileName(kNoFileName),
      fStrValue(kNoData),
      fIntValue(kNoInteger),
      fServerName(LocalServerName()),
      fSystemFolder(platform::ConfigFolder()),
      fRegistryStore(platform::RegistryStore::InFolder(platform::DefaultRegistryFolder())) {}

std::string TIni::getVersion() const { return kVersion; }
void TIni::setVersion(const std::string&) {}
KS TIni::getKey() const { return fKey; }
void TIni::setKey(KS Value) { fKey = Value; }
std::string TIni::getFileName() const { return fFileName; }
void TIni::setFileName(const std::string& Value) { fFileName = Value; }
std::string TIni::getSection() const { return fSection; }
void TIni::setSection(const std::string& Value) { fSection = Value; }
std::string TIni::getIdent() const { return fIdent; }
void TIni::setIdent(const std::string& Value) { fIdent = Value; }
std::string TIni::getServerName() const { return fServerName; }
void TIni::setServerName(const std::string& Value) { fServerName = Value; }
bool TIni::getSystemPath() const { return fUseSystemPath; }
void TIni::setSystemPath(bool Value) { fUseSystemPath = Value; }
bool TIni::getUseRegistry() const { return fUseRegistry; }
void TIni::setUseRegistry(bool Value) { fUseRegistry = Value; }
bool TIni::getSetServer() const { return fSetServer; }

void TIni::setSystemFolder(const std::string& Folder) { fSystemFolder = Folder; }
void TIni::setRegistryStore(std::shared_ptr<platform::RegistryStore> Store) { fRegistryStore = std::move(Store); }

std::string TIni::WinSysDir() const { return fSystemFolder; }

std::string TIni::GetFileName() {
  if (fFileName == kNoFileName && fUseSystemPath) fFileName = WinSysDir() + "/Default.ini";
  return fFileName;
}

void TIni::SetServer(bool On) {
  fSetServer = On;
  if (!On) fServerName = "\\\\";
}

bool TIni::FileNameUnset() { return GetFileName() == kNoFileName; }

void TIni::MakeCurrent(const std::string& Section, const std::string& Ident) {
  fSection = Section;
  fIdent = Ident;
}

platform::Registry TIni::OpenRegistry() const {
  platform::Registry registry(fRegistryStore);
  if (fSetServer) {
    registry.SetRootKey(platform::RegRootKey::LocalMachine);
    // The outcome is not looked at: a failed connection leaves the local root key in use.
    registry.RegistryConnect("\\\\" + fServerName);
  } else {
    registry.SetRootKey(RootOf(fKey));
  }
  return registry;
}

// The file name goes into the path as it stands; its "/" separators are those that Windows wrote
// as "\", so a full path makes one nested key per element there as here.
std::string TIni::RegistryKeyPath(ValueKind Kind, const std::string& Section) const {
  const char* base = Kind == ValueKind::Text ? "\\Software\\Wow6432Node\\String\\" : "\\Software\\Integer\\";
  std::string fileName = fFileName;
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
  if (!fUseRegistry) {
    fStrValue = platform::IniFile(fFileName).ReadString(Section, Ident, kNoData);
    return true;
  }
  const bool read = WithRegistry([&](platform::Registry& registry) {
    fStrValue =
        registry.OpenKeyReadOnly(RegistryKeyPath(ValueKind::Text, Section)) ? registry.ReadString(Ident) : kNoData;
  });
  if (!read) fStrValue = kNoData;
  return read;
}

bool TIni::ReadNumber(const std::string& Section, const std::string& Ident) {
  if (!fUseRegistry) {
    fIntValue = platform::IniFile(fFileName).ReadInteger(Section, Ident, kNoInteger);
    return true;
  }
  const bool read = WithRegistry([&](platform::Registry& registry) {
    fIntValue = registry.OpenKeyReadOnly(RegistryKeyPath(ValueKind::Integer, Section)) ? registry.ReadInteger(Ident)
                                                                                       : kNoInteger;
  });
  if (!read) fIntValue = kNoInteger;
  return read;
}

bool TIni::WriteText(const std::string& Section, const std::string& Ident, const std::string& Value,
                     bool NoticeOpenFailure) {
  if (!fUseRegistry) {
    platform::IniFile(fFileName).WriteString(Section, Ident, Value);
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
  if (!fUseRegistry) {
    platform::IniFile(fFileName).WriteInteger(Section, Ident, Value);
    return true;
  }
  return WithRegistry([&](platform::Registry& registry) {
    if (registry.OpenKey(RegistryKeyPath(ValueKind::Integer, Section), true)) registry.WriteInteger(Ident, Value);
  });
}

void TIni::StrWriteIni(const std::string& Value) {
  if (!FileNameUnset()) WriteText(fSection, fIdent, Value, true);
}

std::string TIni::StrReadIni() {
  if (!FileNameUnset()) ReadText(fSection, fIdent);
  return fStrValue;
}

void TIni::IntWriteIni(int32_t Value) {
  if (!FileNameUnset()) WriteNumber(fSection, fIdent, Value);
}

int32_t TIni::IntReadIni() {
  if (!FileNameUnset()) ReadNumber(fSection, fIdent);
  return fIntValue;
}

std::string TIni::ReadString(const std::string& Section, const std::string& Ident) {
  if (!FileNameUnset() && ReadText(Section, Ident)) MakeCurrent(Section, Ident);
  return fStrValue;
}

void TIni::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  if (!FileNameUnset() && WriteText(Section, Ident, Value, false)) MakeCurrent(Section, Ident);
}

int32_t TIni::ReadInteger(const std::string& Section, const std::string& Ident) {
  if (!FileNameUnset() && ReadNumber(Section, Ident)) MakeCurrent(Section, Ident);
  return fIntValue;
}

void TIni::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  if (!FileNameUnset() && WriteNumber(Section, Ident, Value)) MakeCurrent(Section, Ident);
}

}  // namespace components
