#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "components/OS.h"
#include "components/Version.h"
#include "testing/TempFolder.h"

namespace components {
namespace {

namespace fs = std::filesystem;
using qvtesting::TempFolder;
using qvtesting::WriteText;

TEST(CVersionInfoTest, StartsAtTheProgramFileWhichIsNotOneOfOurs) {
  CVersionInfo info;
  EXPECT_EQ(info.FileName(), fs::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(info.FileFound());
  EXPECT_FALSE(info.VersionInfoPresent());
  EXPECT_EQ(info.TranslationCount(), 0);
  EXPECT_EQ(info.GetCompanyName(), "");
  EXPECT_EQ(info.GetFileVersion(), "");
}

TEST(CVersionInfoTest, OwnLibrariesCarryTheirBuildTimeVersionInformation) {
  TempFolder folder;
  WriteText(folder.File("libVQT_Segment.so"), "");
  WriteText(folder.File("libQVIntegrationDLL.so"), "");
  CVersionInfo info;

  info.SetFileName(folder.File("libVQT_Segment.so"));
  EXPECT_TRUE(info.FileFound());
  EXPECT_TRUE(info.VersionInfoPresent());
  EXPECT_EQ(info.TranslationCount(), 1);
  ASSERT_EQ(info.TranslationPrefixes().size(), 1u);
  EXPECT_EQ(info.TranslationPrefixes()[0], "\\StringFileInfo\\040904e4\\");
  EXPECT_EQ(info.TranslationPrefixes()[0].size(), 25u);
  EXPECT_EQ(info.GetCompanyName(), "Vandrel");
  EXPECT_EQ(info.GetProductName(), "VQT_Segment");
  EXPECT_EQ(info.GetFileVersion(), "1.0.1.55");
  EXPECT_EQ(info.GetProductVersion(), "1.0.1.55");
  EXPECT_EQ(info.GetFileDescription(), "Slap segmentation library");
  EXPECT_EQ(info.GetValue("Comments"), "");
  EXPECT_EQ(info.GetValue("companyname"), "") << "value names are exact";

  info.SetFileName(folder.File("libQVIntegrationDLL.so"));
  EXPECT_EQ(info.GetFileVersion(), "4.0.0.10");

  info.SetFileName(folder.File("libQVIntegrationDLL.so.bak"));
  EXPECT_FALSE(info.FileFound());
  EXPECT_EQ(info.GetCompanyName(), "");
}

TEST(CVersionInfoTest, TOSReadsTheFiveValuesOnlyOfFilesThatExist) {
  TempFolder folder;
  WriteText(folder.File("libVandrelSlapScan.so"), "");
  WriteText(folder.File("other.so"), "");
  fs::create_directory(folder.File("libWX_SDK.so"));
  TOS os;

  std::string company = "untouched", product = "untouched", productVersion = "untouched", fileVersion = "untouched",
              description = "untouched";
  for (const std::string& missing : {folder.File("libKPT100.so"), folder.File("libWX_SDK.so")}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(os.GetFileVersionInfoA(missing, &company, &product, &productVersion, &fileVersion, &description));
    EXPECT_EQ(company + product + productVersion + fileVersion + description,
              "untoucheduntoucheduntoucheduntoucheduntouched");
  }

  EXPECT_TRUE(os.GetFileVersionInfoA(folder.File("libVandrelSlapScan.so"), &company, &product, &productVersion,
                                     &fileVersion, &description));
  EXPECT_EQ(company, "Vandrel");
  EXPECT_EQ(product, "VandrelSlapScan");
  EXPECT_EQ(productVersion, "2.0.0.0");
  EXPECT_EQ(fileVersion, "2.0.0.0");
  EXPECT_EQ(description, "Slap enrolment bridge");

  EXPECT_TRUE(os.GetFileVersionInfoA(folder.File("other.so"), &company, nullptr, nullptr, &fileVersion, nullptr));
  EXPECT_EQ(company, "");
  EXPECT_EQ(fileVersion, "");
}

}  // namespace
}  // namespace components
