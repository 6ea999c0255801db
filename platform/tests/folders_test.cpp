#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Folders.h"

namespace {

namespace fs = std::filesystem;

TEST(Folders, ProgramAndModuleFoldersOfTheTestProgram) {
  const fs::path program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(platform::ProgramFile(), program.string());
  EXPECT_EQ(platform::ProgramFolder(), program.parent_path().string());
  EXPECT_EQ(platform::ModuleFolder(), program.parent_path().string()) << "the code is linked into the program";
}

TEST(Folders, ALibraryFindsItsOwnFolderNotTheProgramOne) {
  void* library = ::dlopen(FOLDERS_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto probe = reinterpret_cast<void (*)(char*, int)>(::dlsym(library, "ProbeModuleFolder"));
  ASSERT_NE(probe, nullptr);
  char folder[4096];
  probe(folder, sizeof folder);
  EXPECT_EQ(std::string(folder), fs::canonical(FOLDERS_PROBE_PATH).parent_path().string());
  EXPECT_NE(std::string(folder), platform::ProgramFolder());
  ::dlclose(library);
}

// The data folder follows XDG_DATA_HOME only when it is an absolute path.
TEST(Folders, DataFolderFollowsTheXdgRule) {
  const char* savedData = std::getenv("XDG_DATA_HOME");
  const std::string saved = savedData != nullptr ? savedData : "";
  const char* home = std::getenv("HOME");
  const std::string fallback = std::string(home != nullptr ? home : "") + "/.local/share/qv-fingerprint";
  struct Case {
    const char* xdg;
    std::string expected;
  };
  for (const Case& c :
       {Case{"/srv/desk-data", "/srv/desk-data/qv-fingerprint"}, Case{"relative/data", fallback}, Case{"", fallback}}) {
    ::setenv("XDG_DATA_HOME", c.xdg, 1);
    EXPECT_EQ(platform::DataFolder(), c.expected) << "XDG_DATA_HOME=" << c.xdg;
  }
  if (savedData != nullptr) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
