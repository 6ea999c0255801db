// The trace log of the data module and the timing log of the exports: file names from the
// clock to the millisecond, a file of its own for every log, first lines, roll-over beyond
// 524,288 bytes, and logs that cannot be written.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "integration/Dmu.h"
#include "integration/LogFile.h"
#include "integration/SettingsKeys.h"
#include "integration/TimingLog.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

namespace fs = std::filesystem;

// A clock that moves one second on at every reading, from 2019.12.11 08.51.38.250.
relay::LocalClock SteppingClock() {
  auto second = std::make_shared<int>(38);
  return [second] { return relay::LocalDateTime{2019, 12, 11, 8, 51, (*second)++ % 60, 250}; };
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Pads the file with one line of filler up to exactly `size` bytes.
void PadTo(const std::string& path, std::uintmax_t size) {
  const std::uintmax_t now = fs::file_size(path);
  ASSERT_LT(now + 2, size);
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(size - now - 2, 'x') << "\r\n";
  ASSERT_EQ(fs::file_size(path), size);
}

std::vector<fs::path> Files(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class Logs : public ::testing::Test {
 protected:
  void SetUp() override { qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n"); }
  qvtesting::TempFolder folder_;
};

TEST_F(Logs, TraceLinesRollOverToANewFileBeyondTheLimit) {
  TDM dm;
  dm.TracingPath = folder_.Path() + "/trace";
  dm.Clock = SteppingClock();
  ASSERT_TRUE(dm.StartNewTraceLog());
  const std::string first = dm.TraceFileName;
  EXPECT_EQ(fs::path(first).filename(), "2019.12.11 08.51.38.250.csv");
  ASSERT_EQ(Lines(first).size(), 1u);
  EXPECT_EQ(Lines(first)[0],
            "2019/12/11 08:51:39,SUCCESS,StartNewTraceLog,Agent software TraceFile started," + first + "\r");

  PadTo(first, kLogFileLimit);
  dm.WriteTraceLine("EnrollFinger", "text, with a comma", true, "detail");
  EXPECT_EQ(dm.TraceFileName, first) << "a file of exactly the limit takes the next line";
  EXPECT_EQ(Lines(first).back(), "2019/12/11 08:51:40,ERROR,EnrollFinger,text, with a comma,detail\r");

  dm.WriteTraceLine("UserDataDownload", "next", false, "");
  ASSERT_NE(dm.TraceFileName, first);
  const std::vector<std::string> second = Lines(dm.TraceFileName);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[0].find(",SUCCESS,StartNewTraceLog,Agent software TraceFile started,"), std::string::npos);
  EXPECT_NE(second[1].find(",SUCCESS,UserDataDownload,next,"), std::string::npos);
  EXPECT_EQ(Files(dm.TracingPath).size(), 2u);
}

TEST_F(Logs, TraceOffWritesNothingAndADeletedFileDropsTheLines) {
  TDM dm;
  dm.TracingPath = folder_.Path() + "/never";
  dm.WriteTraceLine("Method", "text", false, "");
  EXPECT_FALSE(fs::exists(dm.TracingPath)) << "no folder and no file while tracing is off";

  dm.TracingPath = folder_.Path() + "/trace";
  ASSERT_TRUE(dm.StartNewTraceLog());
  fs::remove(dm.TraceFileName);
  dm.WriteTraceLine("Method", "text", false, "");
  EXPECT_TRUE(Files(dm.TracingPath).empty()) << "the line is dropped, no file made again";
}

// Both logs can hold applicants' and operators' data: their folders are the user's alone, also
// under the usual umask of 022.
TEST_F(Logs, TraceAndTimingFoldersAreMadePrivate) {
  const mode_t umask = ::umask(022);
  TDM dm;
  dm.TracingPath = folder_.Path() + "/trace/deep";
  ASSERT_TRUE(dm.StartNewTraceLog());
  TTimingLog log;
  log.setFolder(folder_.Path() + "/timing/deep");
  ASSERT_TRUE(log.StartTimingLog());
  ::umask(umask);
  const auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
  constexpr auto kFile = fs::perms::owner_read | fs::perms::owner_write;
  for (const std::string& made : {folder_.Path() + "/trace", dm.TracingPath, folder_.Path() + "/timing", log.Folder()})
    EXPECT_EQ(mode(made), fs::perms::owner_all) << made;
  EXPECT_EQ(mode(dm.TraceFileName), kFile);
  EXPECT_EQ(mode(log.FileName()), kFile);
}

TEST_F(Logs, TraceFolderThatCannotBeMadeLeavesTheLogOff) {
  qvtesting::WriteText(folder_.File("plain"), "x");
  TDM dm;
  dm.TracingPath = folder_.File("plain") + "/trace";
  EXPECT_FALSE(dm.StartNewTraceLog());
  EXPECT_EQ(dm.TraceReady, 0);
}

TEST_F(Logs, TimingRowsRollOverWithAHeaderInEachFile) {
  TTimingLog log;
  log.setFolder(folder_.Path() + "/timing/deep");
  log.setClock(SteppingClock());
  ASSERT_TRUE(log.StartTimingLog());
  const std::string first = log.FileName();
  EXPECT_EQ(fs::path(first).filename(), "2019.12.11 08.51.38.250.csv");
  const std::string header = "Method Name,Start Time,End Time,Total Time,Transfer Time,Processing Time,Result\r";
  EXPECT_EQ(Lines(first), std::vector<std::string>{header});
  EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  PadTo(first, kLogFileLimit);
  log.WriteTimingRow("QVTransmitOfflineDataPackage", "08:51:38", "08:51:40", "2000", "1500", "500", "0");
  EXPECT_EQ(log.FileName(), first);
  EXPECT_EQ(Lines(first).back(), "QVTransmitOfflineDataPackage,08:51:38,08:51:40,2000,1500,500,0\r");

  log.WriteTimingRow("QVRetrieveOfflineStaticData", "a", "b", "1", "0", "1", "-60002");
  ASSERT_NE(log.FileName(), first);
  EXPECT_EQ(Lines(log.FileName()),
            (std::vector<std::string>{header, "QVRetrieveOfflineStaticData,a,b,1,0,1,-60002\r"}));
}

// A desk that creates its interface several times in one millisecond, or a trace started then
// too: every log its own file, with one first line.
TEST_F(Logs, StartsInOneMillisecondEachGetAFileOfTheirOwn) {
  const relay::LocalClock stopped = [] { return relay::LocalDateTime{2020, 1, 2, 3, 4, 5, 7}; };
  TTimingLog log;
  log.setFolder(folder_.Path() + "/timing");
  log.setClock(stopped);
  TDM dm;
  dm.TracingPath = folder_.Path() + "/trace";
  dm.Clock = stopped;
  std::vector<std::string> timing, trace;
  for (int start = 0; start < 3; ++start) {
    ASSERT_TRUE(log.StartTimingLog());
    timing.push_back(fs::path(log.FileName()).filename());
    EXPECT_EQ(Lines(log.FileName()).size(), 1u) << log.FileName();
    ASSERT_TRUE(dm.StartNewTraceLog());
    trace.push_back(fs::path(dm.TraceFileName).filename());
    EXPECT_EQ(Lines(dm.TraceFileName).size(), 1u) << dm.TraceFileName;
  }
  const std::vector<std::string> names{"2020.01.02 03.04.05.007.csv", "2020.01.02 03.04.05.007-1.csv",
                                       "2020.01.02 03.04.05.007-2.csv"};
  EXPECT_EQ(timing, names);
  EXPECT_EQ(trace, names);
  EXPECT_EQ(Files(log.Folder()).size(), 3u);
}

TEST_F(Logs, ATimingFolderThatCannotBeMadeSwitchesTheLogOff) {
  qvtesting::WriteText(folder_.File("plain"), "x");
  TTimingLog log;
  log.setFolder(folder_.File("plain") + "/timing");
  EXPECT_FALSE(log.StartTimingLog());
  EXPECT_FALSE(log.TimingLogEnabled());
  log.WriteTimingRow("a", "b", "c", "d", "e", "f", "g");
  EXPECT_EQ(Files(folder_.Path()).size(), 1u);
}

TEST(TimingDurations, MillisecondsOfDayOfDifferences) {
  const auto at = [](int day, int hour, int minute, int second, int ms) {
    return components::EncodeDateTime({2019, 12, day, hour, minute, second, ms});
  };
  EXPECT_EQ(MillisecondsOfDay(at(11, 8, 51, 40, 250) - at(11, 8, 51, 38, 0)), 2250);
  EXPECT_EQ(MillisecondsOfDay(at(11, 14, 3, 27, 0)), 14 * 3600000 + 3 * 60000 + 27000);
  EXPECT_EQ(MillisecondsOfDay(at(12, 8, 0, 1, 500) - at(11, 8, 0, 0, 0)), 1500) << "whole days do not count";
  EXPECT_EQ(TimeOfDayText({2019, 12, 11, 14, 3, 27, 0}), "14:03:27");
}

}  // namespace
}  // namespace qvi
