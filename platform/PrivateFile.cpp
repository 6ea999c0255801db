#include "platform/PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace platform {

namespace {

constexpr int kMaxNameTries = 100;

// A new file under the first free name stem[-n]extension; -1 with errno set when none opens.
int CreateNewFile(const std::string& dir, const std::string& stem, const std::string& extension, std::string& path) {
  int fd = -1;
  for (int n = 0; n < kMaxNameTries && fd < 0; ++n) {
    path = dir + "/" + stem + (n ? "-" + std::to_string(n) : std::string()) + extension;
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::error_code CreatePrivateFolders(const std::string& dir) {
  // Each missing folder from the top down, so that none of those made here is left open.
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string folder = dir.substr(0, end);
    if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return {errno, std::generic_category()};
    if (end == std::string::npos) break;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
  return error;
}

bool AppendPrivateFile(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && WriteAll(fd, bytes);
  int failure = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (!ok) error = std::strerror(failure);
  return ok;
}

std::FILE* OpenPrivateAppend(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  if (file == nullptr) ::close(fd);
  return file;
}

std::FILE* CreatePrivateAppend(const std::string& dir, const std::string& stem, const std::string& extension,
                               std::string& path) {
  const int fd = CreateNewFile(dir, stem, extension, path);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "ab");
  if (file == nullptr) ::close(fd);
  return file;
}

bool WritePrivateFile(const std::string& dir, const std::string& stem, const std::string& extension,
                      std::span<const uint8_t> bytes, ExistingFile existing, std::string& path, std::string& error) {
  CreatePrivateFolders(dir);  // a folder that cannot be made fails the open below
  const bool replace = existing == ExistingFile::Replace;
  const std::string target = dir + "/" + stem + extension;
  // A replacement is written under a hidden name of its own first, so a reader never sees half
  // of it and a link standing at the target is replaced, not followed.
  std::string written;
  const int fd = replace ? CreateNewFile(dir, "." + stem + extension, ".part", written)
                         : CreateNewFile(dir, stem, extension, written);
  path = replace ? target : written;
  bool ok = fd >= 0 && WriteAll(fd, bytes);
  int failure = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && replace && std::rename(written.c_str(), target.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    if (fd >= 0) ::unlink(written.c_str());
    error = std::strerror(failure);
  }
  return ok;
}

}  // namespace platform
