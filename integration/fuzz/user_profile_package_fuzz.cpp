// User profile packages as a calling application hands them back: the package check, and the
// reading of every package whose records are sound whatever its integrity check says.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "integration/HostExchangeCodes.h"
#include "integration/UserProfilePackage.h"

namespace {

// The installation's secret is made in the user's configuration folder: a folder of the run's own.
std::string g_configFolder;

void RemoveConfigFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_configFolder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = (std::filesystem::temp_directory_path() / "profile-fuzz-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 0;
  g_configFolder = folder;
  ::setenv("XDG_CONFIG_HOME", g_configFolder.c_str(), 1);
  std::atexit(RemoveConfigFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> package(data, size);
  const int32_t code = qvi::CheckUserProfilePackage(package);
  if (code == 0 || code == qvi::kProfileIntegrityFailed) {
    const qvi::UserProfile profile = qvi::ReadUserProfilePackage(package);
    if (profile.Fingers.size() > profile.FingerCount) __builtin_trap();
  }
  return 0;
}
