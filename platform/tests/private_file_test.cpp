// Files with personal data: private to the user, never through a link, and never overwriting
// a file of the same name unless asked to.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/stat.h>

#include "platform/IniFile.h"
#include "platform/LockedFile.h"
#include "platform/PrivateFile.h"
#include "platform/Registry.h"
#include "testing/TempFolder.h"

using namespace platform;

TEST(PrivateFile, KeepsBothOrReplacesAndNeverFollowsALink) {
  const qvtesting::TempFolder temp;
  const std::string dir = temp.Path();
  const std::string folder = dir + "/a/b";
  const std::vector<uint8_t> one{1}, two{2, 2};
  std::string first, second, error;
  ASSERT_TRUE(WritePrivateFile(folder, "20261215101010123", ".pac", one, ExistingFile::KeepBoth, first, error));
  ASSERT_TRUE(WritePrivateFile(folder, "20261215101010123", ".pac", two, ExistingFile::KeepBoth, second, error));
  EXPECT_EQ(first, folder + "/20261215101010123.pac");
  EXPECT_EQ(second, folder + "/20261215101010123-1.pac") << "a dump in the same millisecond keeps the first";
  EXPECT_EQ(std::filesystem::file_size(first), 1u);
  EXPECT_EQ(std::filesystem::file_size(second), 2u);
  EXPECT_EQ(std::filesystem::status(second).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A link at the name is replaced by a private file; what it pointed to stays untouched.
  const std::string victim = dir + "/victim", target = folder + "/note.txt";
  { std::ofstream(victim) << "keep"; }
  std::filesystem::create_symlink(victim, target);
  std::string path;
  ASSERT_TRUE(WritePrivateFile(folder, "note", ".txt", two, ExistingFile::Replace, path, error));
  EXPECT_EQ(path, target);
  EXPECT_FALSE(std::filesystem::is_symlink(target));
  EXPECT_EQ(std::filesystem::file_size(target), 2u);
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);
  ASSERT_TRUE(WritePrivateFile(folder, "note", ".txt", one, ExistingFile::Replace, path, error));
  EXPECT_EQ(std::filesystem::file_size(target), 1u);
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3) << "no part-written file is left";
  const std::string appendLink = folder + "/append.log";
  std::filesystem::create_symlink(victim, appendLink);
  EXPECT_EQ(OpenPrivateAppend(appendLink), nullptr) << "a file kept open to append is never a link's target";
  EXPECT_EQ(std::filesystem::file_size(victim), 4u);

  EXPECT_FALSE(WritePrivateFile(victim + "/sub", "x", ".pac", one, ExistingFile::KeepBoth, path, error))
      << "a folder that cannot be made";
  EXPECT_FALSE(error.empty());
}

// Every writer of files that may hold operator, applicant or device data makes its files 0600
// and its folders 0700 even under the usual umask of 022, which leaves others the right to read.
TEST(PrivateFile, EveryWriterMakesPrivateFilesAndFoldersUnderUmask022) {
  using std::filesystem::perms;
  const perms file = perms::owner_read | perms::owner_write;
  const perms folder = perms::owner_all;
  const mode_t umask = ::umask(022);
  const qvtesting::TempFolder temp;
  const std::string root = temp.Path();
  const auto mode = [](const std::string& path) { return std::filesystem::status(path).permissions() & perms::all; };
  const std::vector<uint8_t> bytes{1, 2, 3};
  std::string path, error;

  ASSERT_TRUE(
      WritePrivateFile(root + "/dumps/day", "20261215101010123", ".pac", bytes, ExistingFile::KeepBoth, path, error));
  ASSERT_TRUE(AppendPrivateFile(root + "/dumps/day/trace.log", bytes, error)) << error;
  std::FILE* kept = OpenPrivateAppend(root + "/dumps/day/kept.log");
  ASSERT_NE(kept, nullptr);
  std::fclose(kept);
  ASSERT_FALSE(CreatePrivateFolders(root + "/traces/port"));
  Registry registry(RegistryStore::InFolder(root + "/config/registry"));
  registry.SetRootKey(RegRootKey::CurrentUser);
  ASSERT_TRUE(registry.OpenKey("\\Software\\Desk", true));
  registry.WriteString("Key", "secret");
  // A store file left readable by an earlier version is made private at its next change.
  { std::ofstream(root + "/config/registry/HKEY_LOCAL_MACHINE.reg") << ""; }
  ::chmod((root + "/config/registry/HKEY_LOCAL_MACHINE.reg").c_str(), 0644);
  registry.SetRootKey(RegRootKey::LocalMachine);
  ASSERT_TRUE(registry.OpenKey("\\Software\\Desk", true));
  registry.WriteInteger("Port", 1);
  IniFile(root + "/settings.ini").WriteString("Host", "Port", "5000");
  ASSERT_FALSE(RewriteFileLocked(root + "/locked.txt", [](std::string& text) {
    text = "new";
    return true;
  }));

  const struct {
    const char* what;
    std::string path;
    perms expected;
  } cases[] = {
      {"dump file", path, file},
      {"dump folder", root + "/dumps/day", folder},
      {"dump folder's new parent", root + "/dumps", folder},
      {"appended file", root + "/dumps/day/trace.log", file},
      {"file kept open to append", root + "/dumps/day/kept.log", file},
      {"made folder", root + "/traces/port", folder},
      {"made folder's new parent", root + "/traces", folder},
      {"registry file", root + "/config/registry/HKEY_CURRENT_USER.reg", file},
      {"registry file made private", root + "/config/registry/HKEY_LOCAL_MACHINE.reg", file},
      {"registry folder", root + "/config/registry", folder},
      {"registry folder's new parent", root + "/config", folder},
      {"new ini file", root + "/settings.ini", file},
      {"new locked file", root + "/locked.txt", file},
  };
  for (const auto& c : cases) EXPECT_EQ(mode(c.path), c.expected) << c.what << " " << c.path;
  ::umask(umask);
}
