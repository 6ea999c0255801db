#include "testing/RelocatedHost.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "testing/ChildProcess.h"

namespace qvtesting {

namespace {

constexpr const char* kCopyMarker = "QV_RELOCATED_HOST";

}  // namespace

std::optional<int> RunFromTemporaryCopy(char** argv) {
  if (::getenv(kCopyMarker) != nullptr) return std::nullopt;
  namespace fs = std::filesystem;
  std::string folder = (fs::temp_directory_path() / "qv-host-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path program = fs::read_symlink("/proc/self/exe");
  const std::string copy = (fs::path(folder) / program.filename()).string();
  fs::copy_file(program, copy);
  fs::permissions(copy, fs::perms::owner_all);

  const pid_t host = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    EndWithTheTest(host);
    ::setenv(kCopyMarker, "1", 1);
    ::execv(copy.c_str(), argv);
    std::perror("execv");
    ::_exit(127);
  }
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (child < 0) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ProgramFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

}  // namespace qvtesting
