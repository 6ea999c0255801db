// The call trace in a temporary current folder, with and without the marker file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/SdkTrace.h"
#include "testing/TempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The line after its "[T %08d] [P 0x%08x] " prefix, whose shape is checked; "?" when it is wrong.
std::string AfterPrefix(const std::string& line) {
  const size_t tick = line.find("] [P 0x");
  if (line.rfind("[T ", 0) != 0 || tick == std::string::npos || tick < 3 + 8) return "?";
  const size_t thread = tick + 7;
  if (line.size() < thread + 10 || line.compare(thread + 8, 2, "] ") != 0) return "?";
  return line.substr(thread + 10);
}

// The program lies in a folder of its own; the test runs in another, the current folder.
class SdkTraceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    here_.reset();
    lumeri_sdk::RestartSdkTrace("");
  }
  std::string Program() const { return programFolder_.Path() + "/app.exe"; }
  static void Mark(const std::string& folder) { std::ofstream(folder + "/" + lumeri_sdk::kTraceMarker).put('\n'); }
  std::string Log() const { return folder_.Path() + "/app.log"; }
  qvtesting::TempFolder folder_, programFolder_;
  std::optional<qvtesting::CurrentFolderScope> here_{folder_.Path()};
};

TEST_F(SdkTraceTest, WithoutTheMarkerNothingIsWrittenAndALaterMarkerChangesNothing) {
  lumeri_sdk::RestartSdkTrace(Program());
  lumeri_sdk::SdkTrace(lumeri_sdk::kTraceEntry, "C_LUMERI_Device::Verify", "a = %d", 1);
  Mark(folder_.Path());
  lumeri_sdk::SdkTrace(lumeri_sdk::kTraceEntry, "C_LUMERI_Device::Verify", nullptr);
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(SdkTraceTest, OnlyAMarkerInTheCurrentFolderCounts) {
  Mark(programFolder_.Path());
  lumeri_sdk::RestartSdkTrace(Program());
  lumeri_sdk::SdkTrace(lumeri_sdk::kTraceEntry, "C_LUMERI_Device::Verify", nullptr);
  EXPECT_FALSE(fs::exists(Log()));
  EXPECT_FALSE(fs::exists(programFolder_.Path() + "/app.log"));
  // Neither a folder nor a pipe of that name is a marker (opening a pipe would wait).
  fs::create_directory(folder_.Path() + "/" + lumeri_sdk::kTraceMarker);
  lumeri_sdk::RestartSdkTrace(Program());
  EXPECT_FALSE(fs::exists(Log()));
  fs::remove(folder_.Path() + "/" + lumeri_sdk::kTraceMarker);
  ASSERT_EQ(::mkfifo((folder_.Path() + "/" + lumeri_sdk::kTraceMarker).c_str(), 0600), 0);
  lumeri_sdk::RestartSdkTrace(Program());
  EXPECT_FALSE(fs::exists(Log()));
}

TEST_F(SdkTraceTest, HeaderAndLinesOfEveryKind) {
  Mark(folder_.Path());
  std::ofstream(Log()) << "old lines\r\n";
  fs::permissions(Log(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  lumeri_sdk::RestartSdkTrace(Program());
  lumeri_sdk::SdkTrace(lumeri_sdk::kTraceEntry, "C_LUMERI_Device::Verify", "i_ul_Timeout = %d", 5);
  int32_t result = -2300;
  lumeri_sdk::ConvertError(nullptr, &result, 0, 0);
  // A program that changes its folder goes on writing the log it began.
  here_.emplace(programFolder_.Path());
  lumeri_sdk::SdkTrace(lumeri_sdk::kTraceReturn, "C_LUMERI_Device::Verify", "Ret = %d", result);
  const std::vector<std::string> lines = Lines(Read(Log()));
  ASSERT_EQ(lines.size(), 5u);
  // "d/m/yyyy - hh:mm:ss - " then the title and the program's name.
  const std::string title = " - Log LumeriSmart SDK : app";
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '/'), 2) << lines[0];
  EXPECT_EQ(lines[0].find(" - "), lines[0].rfind('/') + 5) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - title.size()), title);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(AfterPrefix(lines[2]), ">>I>> C_LUMERI_Device::Verify() i_ul_Timeout = 5");
  EXPECT_EQ(AfterPrefix(lines[3]),
            "----- ConvertError() ILV_Status = 0x9B (155), EmbeddedError = 0x00000000 (0) Ret = 0xFFFFFFF7 (-9)");
  EXPECT_EQ(AfterPrefix(lines[4]), "<<O<< C_LUMERI_Device::Verify() Ret = -9");
  EXPECT_EQ(fs::status(Log()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(programFolder_.Path() + "/app.log"));
}

// The current folder may be shared: a link there in the log's place is not followed.
TEST_F(SdkTraceTest, ALinkInTheLogsPlaceIsNotWritten) {
  Mark(folder_.Path());
  const std::string elsewhere = programFolder_.Path() + "/kept.txt";
  std::ofstream(elsewhere) << "kept";
  fs::create_symlink(elsewhere, Log());
  lumeri_sdk::RestartSdkTrace(Program());
  lumeri_sdk::SdkTrace(lumeri_sdk::kTraceEntry, "C_LUMERI_Device::Verify", nullptr);
  EXPECT_EQ(Read(elsewhere), "kept");
}

TEST(SdkTraceName, ProgramNames) {
  EXPECT_EQ(lumeri_sdk::TraceProgramName("/opt/desk/app.exe"), "app");
  EXPECT_EQ(lumeri_sdk::TraceProgramName("/opt/desk/enrol"), "enrol");
  EXPECT_EQ(lumeri_sdk::TraceProgramName("/opt/" + std::string(256, 'a')), "");
}

}  // namespace
