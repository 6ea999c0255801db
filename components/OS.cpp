#include "components/OS.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>

#include "components/FileEntries.h"
#include "components/Version.h"
#include "platform/Folders.h"

namespace components {

namespace {

constexpr const char* kVersion = "OS component V01.01.00.02";

class LinuxSystemControl : public SystemControl {
 public:
  bool SetLocalTime(const DateTimeParts& When) override {
    std::tm local{};
    local.tm_year = When.Year - 1900;
    local.tm_mon = When.Month - 1;
    local.tm_mday = When.Day;
    local.tm_hour = When.Hour;
    local.tm_min = When.Minute;
    local.tm_sec = When.Second;
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == static_cast<std::time_t>(-1)) return false;
    const timespec now{seconds, static_cast<long>(When.Millisecond) * 1'000'000};
    return ::clock_settime(CLOCK_REALTIME, &now) == 0;
  }

  // Linux names no volume by a drive letter.
  std::unique_ptr<Volume> OpenVolume(char) override { return nullptr; }
};

struct PathParts {
  char Drive = '\0';
  std::string Folder;
  std::string File;
};

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string CurrentFolder() {
  std::string folder(PATH_MAX, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) throw EPathSplitError("The current folder cannot be read");
    folder.resize(folder.size() * 2);
  }
  folder.resize(folder.find('\0'));
  return folder;
}

// Splits a path into drive, folder part and file part; a last element that names a folder
// moves to the folder part. Relative paths are taken from the current folder.
PathParts SplitPath(const std::string& path) {
  PathParts parts;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    parts.Folder = CurrentFolder();
    parts.File = path;
  } else {
    parts.Folder = slash == 0 ? "/" : path.substr(0, slash);
    parts.File = path.substr(slash + 1);
    if (parts.Folder.front() != '/') parts.Folder = Join(CurrentFolder(), parts.Folder);
  }
  if (!IsFolder(parts.Folder)) throw EPathSplitError("Folder not found: " + parts.Folder);
  const bool wildcard = parts.File.find_first_of("*?") != std::string::npos;
  if (!parts.File.empty() && !wildcard && !IsFile(Join(parts.Folder, parts.File))) {
    const std::string folder = Join(parts.Folder, parts.File);
    if (!IsFolder(folder)) throw EPathSplitError("Neither file nor folder: " + folder);
    parts.Folder = folder;
    parts.File.clear();
  }
  return parts;
}

void Put(std::string* out, const std::string& value) {
  if (out != nullptr) *out = value;
}

}  // namespace

TOS::TOS() : system_control_(std::make_shared<LinuxSystemControl>()) {}

std::string TOS::getVersion() const { return kVersion; }

void TOS::setSystemControl(std::shared_ptr<SystemControl> Control) { system_control_ = std::move(Control); }

void TOS::GetApplicationDrive(std::string* Out) {
  const PathParts parts = SplitPath(platform::ProgramFile());
  Put(Out, std::string(1, parts.Drive));
}

void TOS::GetApplicationName(std::string* Out) { Put(Out, SplitPath(platform::ProgramFile()).File); }

bool TOS::GetFilePathInfo(const std::string& Path, std::string* Dir, std::string* File) {
  PathParts parts;
  try {
    parts = SplitPath(Path);
  } catch (const EPathSplitError&) {
    return false;
  }
  Put(Dir, parts.Folder);
  Put(File, parts.File);
  return true;
}

bool TOS::GetWorkstationName(std::string* Out) {
  char name[81] = {};
  const bool read = ::gethostname(name, 80) == 0;
  Put(Out, read ? std::string(name) : std::string("Unknown"));
  return read;
}

int32_t TOS::GetDriveInfo(const std::string&, std::string* Kind, double* Size, uint32_t* Serial,
                          std::string* SerialText, std::string* VolumeName) {
  Put(Kind, "Unknown");
  if (Size != nullptr) *Size = 0;
  if (Serial != nullptr) *Serial = 0;
  Put(SerialText, "0000");
  Put(VolumeName, "Unknown");
  return DriveKindUnknown;
}

int32_t TOS::GetFilesize(const std::string& File) { return FileSizeLow32(File); }

int32_t TOS::GetOSType(std::string* Out) {
  Put(Out, "Unknown");
  return OSFamilyUnknown;
}

bool TOS::SetSystemDateTime(TDateTime When) { return system_control_->SetLocalTime(DecodeDateTime(When)); }

bool TOS::EjectDrive(const std::string& Drive) {
  if (Drive.empty()) return false;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(Drive[0])));
  if (letter < 'A' || letter > 'Z') return false;
  const std::unique_ptr<Volume> volume = system_control_->OpenVolume(letter);
  if (volume == nullptr) return false;
  // Dismounting a volume that others still use would lose their unwritten data.
  if (!volume->Lock()) return false;
  volume->Dismount();  // the eject that follows tells whether the medium could go
  return volume->Eject();
}

bool TOS::GetFileVersionInfoA(const std::string& File, std::string* CompanyName, std::string* ProductName,
                              std::string* ProductVersion, std::string* FileVersion, std::string* FileDescription) {
  if (!IsFile(File)) return false;
  CVersionInfo info;
  info.SetFileName(File);
  Put(CompanyName, info.GetCompanyName());
  Put(ProductName, info.GetProductName());
  Put(ProductVersion, info.GetProductVersion());
  Put(FileVersion, info.GetFileVersion());
  Put(FileDescription, info.GetFileDescription());
  return true;
}

}  // namespace components
