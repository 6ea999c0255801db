#include "platform/LockedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace platform {

namespace {

class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }

  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Get() const { return fd_; }

 private:
  int fd_ = -1;
};

std::error_code LastError() { return {errno, std::system_category()}; }

std::error_code ReadAll(int fd, std::string& content) {
  content.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    content.append(buffer, static_cast<size_t>(got));
  }
}

std::error_code WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

// Opens and locks the file that is at `path` when the lock is granted: a writer that held the
// lock before may have renamed a new file over the one this call opened.
std::error_code LockCurrentFile(const std::string& path, FileHandle& file, struct stat& locked) {
  for (;;) {
    file.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0) return LastError();
    while (::flock(file.Get(), LOCK_EX) != 0)
      if (errno != EINTR) return LastError();
    if (::fstat(file.Get(), &locked) != 0) return LastError();
    struct stat there {};
    if (::lstat(path.c_str(), &there) == 0 && there.st_dev == locked.st_dev && there.st_ino == locked.st_ino) return {};
  }
}

std::error_code ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  FileHandle file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.Get() < 0) return LastError();
  std::error_code error = WriteAll(file.Get(), content);
  if (!error && ::fchmod(file.Get(), mode) != 0) error = LastError();
  if (!error && ::fsync(file.Get()) != 0) error = LastError();
  file.Close();
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = LastError();
  if (error) ::unlink(temporary.c_str());
  return error;
}

}  // namespace

std::error_code ReadWholeFile(const std::string& path, std::string& content) {
  content.clear();
  FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) return LastError();
  return ReadAll(file.Get(), content);
}

std::error_code RewriteFileLocked(const std::string& path, const std::function<bool(std::string& content)>& edit,
                                  FileMode mode) {
  FileHandle file;  // holds the lock until the new file is in place
  struct stat locked {};
  if (std::error_code error = LockCurrentFile(path, file, locked)) return error;
  std::string content;
  if (std::error_code error = ReadAll(file.Get(), content)) return error;
  if (!edit(content)) return {};
  return ReplaceFile(path, content, mode == FileMode::Private ? 0600 : locked.st_mode & 07777);
}

}  // namespace platform
