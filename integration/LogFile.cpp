#include "integration/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/PrivateFile.h"

namespace qvi {

namespace {

constexpr const char* kLogExtension = ".csv";

// "<yyyy.mm.dd> <hh.mm.ss.mmm>" of one reading of the clock.
std::string StemFromClock(const relay::LocalClock& clock) {
  const relay::LocalDateTime now = clock();
  std::string date;
  std::string time;
  relay::GetCurrentDateTimeTexts(&date, &time, [&now] { return now; });
  char milliseconds[8];
  std::snprintf(milliseconds, sizeof milliseconds, ".%03d", now.millisecond);
  return date + " " + time + milliseconds;
}

}  // namespace

bool MakeLogFolder(const std::string& folder) {
  if (folder.empty()) return false;
  return !platform::CreatePrivateFolders(folder);
}

FILE* OpenNewLogFile(const std::string& folder, const relay::LocalClock& clock, std::string& name) {
  FILE* file = platform::CreatePrivateAppend(folder, StemFromClock(clock), kLogExtension, name);
  if (file == nullptr) name.clear();
  return file;
}

FILE* ReopenLogFile(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a+b");
  if (file == nullptr) ::close(fd);
  return file;
}

long LogFileSize(FILE* file) {
  struct stat info {};
  if (std::fflush(file) != 0 || ::fstat(::fileno(file), &info) != 0) return -1;
  return static_cast<long>(info.st_size);
}

}  // namespace qvi
