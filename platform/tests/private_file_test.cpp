// Files with personal data: private to the user, never through a link, and never overwriting
// a file of the same name unless asked to.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/PrivateFile.h"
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

  EXPECT_FALSE(WritePrivateFile(victim + "/sub", "x", ".pac", one, ExistingFile::KeepBoth, path, error))
      << "a folder that cannot be made";
  EXPECT_FALSE(error.empty());
}
