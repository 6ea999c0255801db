#include "integration/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PrivateFile.h"

namespace qvi {

namespace {

std::string NameFromClock(const std::string& folder, const relay::LocalClock& clock) {
  std::string date;
  std::string time;
  relay::GetCurrentDateTimeTexts(&date, &time, clock);
  return folder + "/" + date + " " + time + ".csv";
}

FILE* OpenForAppend(const std::string& name, int extraFlags) {
  const int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "a+b");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

bool MakeLogFolder(const std::string& folder) {
  if (folder.empty()) return false;
  return !platform::CreatePrivateFolders(folder);
}

FILE* OpenNewLogFile(const std::string& folder, const relay::LocalClock& clock, std::string& name) {
  name = NameFromClock(folder, clock);
  FILE* file = OpenForAppend(name, O_CREAT);
  if (file != nullptr) return file;
  name = NameFromClock(folder, clock);
  file = OpenForAppend(name, O_CREAT);
  if (file == nullptr) name.clear();
  return file;
}

FILE* ReopenLogFile(const std::string& name) { return OpenForAppend(name, 0); }

long LogFileSize(FILE* file) {
  struct stat info {};
  if (std::fflush(file) != 0 || ::fstat(::fileno(file), &info) != 0) return -1;
  return static_cast<long>(info.st_size);
}

}  // namespace qvi
