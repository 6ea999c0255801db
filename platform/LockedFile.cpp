#include "platform/LockedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

class SharedFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "shared file"; }
  std::string message(int value) const override {
    switch (static_cast<SharedFileRefusal>(value)) {
      case SharedFileRefusal::NotRegularFile:
        return "not a regular file";
      case SharedFileRefusal::TooLarge:
        return "larger than such a file can be";
    }
    return "refused";
  }
};

// The file that `fd` opened is one that these functions read: a regular file of a size they take.
std::error_code CheckSharedFile(int fd, std::size_t sizeLimit, struct stat& status) {
  if (::fstat(fd, &status) != 0) return LastError();
  if (!S_ISREG(status.st_mode)) return MakeErrorCode(SharedFileRefusal::NotRegularFile);
  if (static_cast<uintmax_t>(status.st_size) > sizeLimit) return MakeErrorCode(SharedFileRefusal::TooLarge);
  return {};
}

// Reads to the end, but no more than the limit: a file that grows past it while it is read is
// refused as well.
std::error_code ReadAll(int fd, std::size_t sizeLimit, std::string& content) {
  content.clear();
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (static_cast<size_t>(got) > sizeLimit - content.size()) return MakeErrorCode(SharedFileRefusal::TooLarge);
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
std::error_code LockCurrentFile(const std::string& path, std::size_t sizeLimit, FileHandle& file, struct stat& locked) {
  for (;;) {
    // Not blocking, so that a FIFO at the path is refused rather than waited on.
    file.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600));
    if (file.Get() < 0) return LastError();
    while (::flock(file.Get(), LOCK_EX) != 0)
      if (errno != EINTR) return LastError();
    if (std::error_code error = CheckSharedFile(file.Get(), sizeLimit, locked)) return error;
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

std::error_code MakeErrorCode(SharedFileRefusal refusal) {
  static const SharedFileCategory category;
  return {static_cast<int>(refusal), category};
}

std::error_code ReadWholeFile(const std::string& path, std::string& content, std::size_t sizeLimit) {
  content.clear();
  // Not blocking, so that opening a FIFO does not wait for a writer.
  FileHandle file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (file.Get() < 0) return LastError();
  struct stat status {};
  if (std::error_code error = CheckSharedFile(file.Get(), sizeLimit, status)) return error;
  return ReadAll(file.Get(), sizeLimit, content);
}

std::error_code RewriteFileLocked(const std::string& path, const std::function<bool(std::string& content)>& edit,
                                  FileMode mode, std::size_t sizeLimit) {
  FileHandle file;  // holds the lock until the new file is in place
  struct stat locked {};
  if (std::error_code error = LockCurrentFile(path, sizeLimit, file, locked)) return error;
  std::string content;
  if (std::error_code error = ReadAll(file.Get(), sizeLimit, content)) return error;
  if (!edit(content)) return {};
  return ReplaceFile(path, content, mode == FileMode::Private ? 0600 : locked.st_mode & 07777);
}

}  // namespace platform
