#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// A library of the system as the build made it.
const std::string kOwnLibrary = ZLQQRMMAIN_PATH;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CVersionInfoTest, OwnLibrariesCarryTheirVersionInformationInsideTheFile) {
  TempFolder folder;
  fs::copy_file(kOwnLibrary, folder.File("renamed.so"));
  WriteText(folder.File("libVQT_Segment.so"), "");
  CVersionInfo info;

  for (const std::string& file : {kOwnLibrary, folder.File("renamed.so")}) {
    SCOPED_TRACE(file);
    info.SetFileName(file);
    EXPECT_TRUE(info.FileFound());
    EXPECT_TRUE(info.VersionInfoPresent());
    EXPECT_EQ(info.TranslationCount(), 1);
    ASSERT_EQ(info.TranslationPrefixes().size(), 1u);
    EXPECT_EQ(info.TranslationPrefixes()[0], "\\StringFileInfo\\040904e4\\");
    EXPECT_EQ(info.TranslationPrefixes()[0].size(), 25u);
    EXPECT_EQ(info.GetCompanyName(), "Vandrel");
    EXPECT_EQ(info.GetProductName(), "zlqQRMmain");
    EXPECT_EQ(info.GetFileVersion(), "1.0.0.0");
    EXPECT_EQ(info.GetProductVersion(), "1.0.0.0");
    EXPECT_EQ(info.GetFileDescription(), "Identity-verification service client");
    EXPECT_EQ(info.GetValue("Comments"), "");
    EXPECT_EQ(info.GetValue("companyname"), "") << "value names are exact";
  }

  info.SetFileName(folder.File("libVQT_Segment.so"));
  EXPECT_TRUE(info.FileFound());
  EXPECT_FALSE(info.VersionInfoPresent()) << "a name alone carries nothing";
  EXPECT_EQ(info.GetCompanyName(), "");

  info.SetFileName(folder.File("missing.so"));
  EXPECT_FALSE(info.FileFound());
  EXPECT_FALSE(info.VersionInfoPresent());
  EXPECT_EQ(info.GetCompanyName(), "");
}

TEST(CVersionInfoTest, DamagedFilesNeverReadOutsideTheirBytes) {
  const std::string library = FileBytes(kOwnLibrary);
  ASSERT_TRUE(ParseVersionSection(library).has_value());
  // Cut anywhere, the file has no section or the whole one; under the sanitizers a read past
  // the bytes would stop the test.
  for (std::size_t length :
       {std::size_t{0}, std::size_t{4}, std::size_t{63}, std::size_t{64}, library.size() / 2, library.size() - 1}) {
    const std::string cut = library.substr(0, length);
    const auto section = ParseVersionSection(std::string_view(cut.data(), cut.size()));
    if (section) {
      EXPECT_EQ(section->translation, "040904e4");
    }
  }
  // Section headers said to lie near the end of the address space (e_shoff of a 64-bit file).
  std::string lying = library;
  for (int i = 0; i < 8; ++i) lying[0x28 + i] = i == 0 ? '\xF0' : '\xFF';
  EXPECT_FALSE(ParseVersionSection(lying).has_value());
}

TEST(CVersionInfoTest, TOSReadsTheFiveValuesOnlyOfFilesThatExist) {
  TempFolder folder;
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

  EXPECT_TRUE(os.GetFileVersionInfoA(kOwnLibrary, &company, &product, &productVersion, &fileVersion, &description));
  EXPECT_EQ(company, "Vandrel");
  EXPECT_EQ(product, "zlqQRMmain");
  EXPECT_EQ(productVersion, "1.0.0.0");
  EXPECT_EQ(fileVersion, "1.0.0.0");
  EXPECT_EQ(description, "Identity-verification service client");

  EXPECT_TRUE(os.GetFileVersionInfoA(folder.File("other.so"), &company, nullptr, nullptr, &fileVersion, nullptr));
  EXPECT_EQ(company, "");
  EXPECT_EQ(fileVersion, "");
}

}  // namespace
}  // namespace components
