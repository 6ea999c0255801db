#include "sensor_kit/sdk/SdkTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/Folders.h"

namespace lumeri_sdk {
namespace {

namespace fs = std::filesystem;

struct TraceState {
  std::mutex mutex;  // whole lines and the one-time decision
  bool decided = false;
  bool enabled = false;
  std::string path;
};

TraceState& State() {
  static TraceState state;
  return state;
}

// Private to the user and never through a link: the current folder may be shared, so a file
// there that is not our own regular file is not written.
int OpenLog(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  struct stat file {};
  if (fd >= 0 && (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != ::geteuid())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The marker can be opened for reading (a regular file: opening a pipe would wait).
bool MarkerPresent(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat file {};
  const bool regular = ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode);
  ::close(fd);
  return regular;
}

void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string Format(const char* format, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, arguments);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

std::string Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printed(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = Format(format, arguments);
  va_end(arguments);
  return text;
}

// With the state's lock held. The marker and the log are in the current folder; the log keeps
// the folder it was made in when the program changes its folder later.
void Decide(TraceState& state, const std::string& programFile) {
  state.decided = true;
  state.enabled = false;
  std::error_code error;
  const fs::path folder = fs::current_path(error);
  if (error || !MarkerPresent(folder / kTraceMarker)) return;
  const std::string name = TraceProgramName(programFile);
  state.path = (folder / (name + ".log")).string();
  // Emptied only once it is known to be ours.
  const int fd = OpenLog(state.path, O_CREAT);
  if (fd < 0) return;
  if (::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return;
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);  // an older log may have been readable by others
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  WriteAll(fd, Printed("%d/%d/%d - ", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900) +
                   Printed("%02d:%02d:%02d - ", local.tm_hour, local.tm_min, local.tm_sec) +
                   "Log LumeriSmart SDK : " + name + "\r\n\r\n");
  ::close(fd);
  state.enabled = true;
}

uint32_t TickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

std::string TraceProgramName(const std::string& programFile) {
  std::string name = programFile.substr(programFile.find_last_of("/\\") + 1);
  name = name.substr(0, name.find(".exe"));
  return name.size() >= 256 ? std::string() : name;
}

void RestartSdkTrace(const std::string& programFile) {
  TraceState& state = State();
  std::lock_guard hold(state.mutex);
  Decide(state, programFile);
}

void SdkTrace(int kind, const char* function, const char* format, ...) {
  TraceState& state = State();
  std::lock_guard hold(state.mutex);
  if (!state.decided) Decide(state, platform::ProgramFile());
  if (!state.enabled) return;
  std::string line = Printed("[T %08d] ", static_cast<int>(TickCount())) +
                     Printed("[P 0x%08x] ", static_cast<unsigned>(::syscall(SYS_gettid))) +
                     (kind == kTraceEntry    ? ">>I>> "
                      : kind == kTraceReturn ? "<<O<< "
                                             : "----- ") +
                     (function != nullptr ? function : "") + "() ";
  if (format != nullptr) {
    va_list arguments;
    va_start(arguments, format);
    line += Format(format, arguments);
    va_end(arguments);
  }
  line += "\r\n";
  const int fd = OpenLog(state.path, O_APPEND);
  if (fd < 0) return;
  WriteAll(fd, line);
  ::close(fd);
}

}  // namespace lumeri_sdk
