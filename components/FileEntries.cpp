#include "components/FileEntries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "components/WildcardMatch.h"

namespace components {

FolderEntries::FolderEntries(const std::string& Pattern) {
  const size_t slash = Pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : Pattern.substr(0, slash + 1);
  mask_ = slash == std::string::npos ? Pattern : Pattern.substr(slash + 1);
  folder_ = ::opendir(folder.c_str());
}

FolderEntries::~FolderEntries() {
  if (folder_ != nullptr) ::closedir(folder_);
}

bool FolderEntries::Next(std::string& Name) {
  if (folder_ == nullptr) return false;
  while (const dirent* entry = ::readdir(folder_)) {
    if (MatchesWildcard(entry->d_name, mask_)) {
      Name = entry->d_name;
      return true;
    }
  }
  return false;
}

int32_t FileAge(const std::string& Path) {
  struct stat info {};
  if (::stat(Path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
  std::tm local{};
  if (::localtime_r(&info.st_mtime, &local) == nullptr) return -1;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  const uint32_t time = static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return static_cast<int32_t>(date << 16 | time);
}

TDateTime FileDateToDateTime(int32_t DosDateTime) {
  const uint32_t value = static_cast<uint32_t>(DosDateTime);
  DateTimeParts parts;
  parts.Year = static_cast<int>((value >> 25) + 1980);
  parts.Month = static_cast<int>(value >> 21 & 0x0F);
  parts.Day = static_cast<int>(value >> 16 & 0x1F);
  parts.Hour = static_cast<int>(value >> 11 & 0x1F);
  parts.Minute = static_cast<int>(value >> 5 & 0x3F);
  parts.Second = static_cast<int>((value & 0x1F) * 2);
  return EncodeDateTime(parts);
}

int32_t FileSizeLow32(const std::string& Path) {
  // Non-blocking, so that a pipe without a writer does not hold the caller.
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!plain) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(info.st_size)));
}

FolderChain::Inside::Inside(FolderChain& Chain, const std::string& Folder) : chain_(Chain) {
  struct stat info {};
  if (::stat(Folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  const std::pair<dev_t, ino_t> identity{info.st_dev, info.st_ino};
  auto& folders = chain_.folders_;
  loop_ = std::find(folders.begin(), folders.end(), identity) != folders.end();
  if (loop_) return;
  folders.push_back(identity);
  added_ = true;
}

FolderChain::Inside::~Inside() {
  if (added_) chain_.folders_.pop_back();
}

}  // namespace components
