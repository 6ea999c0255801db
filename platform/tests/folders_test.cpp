#include <dlfcn.h>
#include <gtest/gtest.h>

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

}  // namespace
