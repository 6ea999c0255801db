// The test host's operators: the encodings kept beside the operator file are what the
// sequence-check library makes of the operators' masters now, and a broken encodings file is
// refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/TempFolder.h"
#include "tools/OperatorFile.h"

namespace afis_host {
namespace {

TEST(OperatorFile, KeptEncodingsAreThoseOfTheMasters) {
  OperatorFile kept;
  std::string error;
  ASSERT_TRUE(kept.Load(OPERATORS, ENCODINGS, error)) << error;
  const Operator* second = kept.ByIdentifier("OPERATOR02");
  ASSERT_NE(second, nullptr);

  // The same operator without kept encodings: its fingers are encoded at loading.
  qvtesting::TempFolder folder;
  qvtesting::WriteText(folder.File("operators.txt"), "1002;OPERATOR02;00000038;20231102;Pieter;Nel;501;2:78,7:75\n");
  OperatorFile encoded;
  ASSERT_TRUE(encoded.Load(folder.File("operators.txt"), "", error)) << error;
  ASSERT_EQ(encoded.all().size(), 1u);
  ASSERT_EQ(second->fingers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(second->fingers[i].encoding.size(), 1200u);
    EXPECT_EQ(second->fingers[i].encoding, encoded.all()[0].fingers[i].encoding) << "finger " << i;
  }
  EXPECT_NE(second->fingers[0].encoding, second->fingers[1].encoding);
  EXPECT_NE(MasterSeed(1002, 2), MasterSeed(1001, 2));

  // What it writes it reads back; the encodings are private to the user under the usual umask.
  const mode_t umask = ::umask(022);
  ASSERT_TRUE(encoded.SaveEncodings(folder.File("encodings.txt"), error)) << error;
  ::umask(umask);
  EXPECT_EQ(std::filesystem::status(folder.File("encodings.txt")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  OperatorFile again;
  ASSERT_TRUE(again.Load(folder.File("operators.txt"), folder.File("encodings.txt"), error)) << error;
  EXPECT_EQ(again.all()[0].fingers[1].encoding, encoded.all()[0].fingers[1].encoding);
}

TEST(OperatorFile, BrokenEncodingsFileIsRefused) {
  qvtesting::TempFolder folder;
  qvtesting::WriteText(folder.File("operators.txt"), "1002;OPERATOR02;00000038;20231102;Pieter;Nel;501;2:78\n");
  const std::string good(2400, 'a');
  struct Row {
    const char* name;
    std::string line;
  };
  const Row rows[] = {
      {"short encoding", "1002;2;" + good.substr(2)},
      {"not hex", "1002;2;" + good.substr(2) + "zz"},
      {"missing field", "1002;" + good},
      {"bad reference", "x;2;" + good},
  };
  for (const Row& row : rows) {
    qvtesting::WriteText(folder.File("encodings.txt"), row.line + "\n");
    OperatorFile operators;
    std::string error;
    EXPECT_FALSE(operators.Load(folder.File("operators.txt"), folder.File("encodings.txt"), error)) << row.name;
    EXPECT_NE(error.find("encodings.txt:1"), std::string::npos) << row.name << ": " << error;
  }
  OperatorFile operators;
  std::string error;
  EXPECT_FALSE(operators.Load(folder.File("operators.txt"), folder.File("absent.txt"), error));
}

}  // namespace
}  // namespace afis_host
