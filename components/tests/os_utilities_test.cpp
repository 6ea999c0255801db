#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QLocale>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/DateTimeValue.h"
#include "components/OS.h"
#include "platform/Folders.h"
#include "testing/TempFolder.h"

namespace components {
namespace {

namespace fs = std::filesystem;
using qvtesting::TempFolder;
using qvtesting::WriteText;

std::string CurrentFolder() {
  char folder[PATH_MAX] = {};
  return ::getcwd(folder, sizeof folder) != nullptr ? folder : "";
}

// Runs the test body in another current folder and goes back afterwards.
class CurrentFolderScope {
 public:
  explicit CurrentFolderScope(const std::string& folder) : previous_(CurrentFolder()) { fs::current_path(folder); }
  ~CurrentFolderScope() { fs::current_path(previous_); }

 private:
  std::string previous_;
};

class TOSPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Root() + "/Data/Sub");
    WriteText(Root() + "/Data/Report.txt", "report");
    fs::create_directory_symlink("Sub", Root() + "/Data/LinkToSub");
  }
  std::string Root() const { return folder_.Path(); }

  TempFolder folder_;
  TOS os_;
};

TEST_F(TOSPathTest, SplitsPathsIntoFolderAndFileWithoutMovingTheCurrentFolder) {
  struct Case {
    std::string path;  // "@" stands for the temporary root
    std::string cwd;   // current folder for the call, below the root; empty: unchanged
    bool ok;
    std::string dir;
    std::string file;
  };
  const std::vector<Case> cases = {
      {"@/Data/Report.txt", "", true, "@/Data", "Report.txt"},
      {"@/Data/Sub", "", true, "@/Data/Sub", ""},
      {"@/Data/Sub/", "", true, "@/Data/Sub", ""},
      {"@/Data/LinkToSub", "", true, "@/Data/LinkToSub", ""},
      {"@/Data/*.txt", "", true, "@/Data", "*.txt"},
      {"@/Data/Rep?rt.doc", "", true, "@/Data", "Rep?rt.doc"},
      {"@/Data/Missing", "", false, "", ""},
      {"@/Missing/Report.txt", "", false, "", ""},
      {"@/Data/Report.txt/x", "", false, "", ""},
      {"Data/Report.txt", "/", true, "@/Data", "Report.txt"},
      {"Report.txt", "/Data", true, "@/Data", "Report.txt"},
      {"Sub", "/Data", true, "@/Data/Sub", ""},
      {"", "/Data", true, "@/Data", ""},
      {"Nothing.txt", "/Data", false, "", ""},
  };
  auto expand = [this](std::string text) {
    if (!text.empty() && text[0] == '@') text = Root() + text.substr(1);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.cwd);
    std::unique_ptr<CurrentFolderScope> scope;
    if (!c.cwd.empty()) scope = std::make_unique<CurrentFolderScope>(Root() + c.cwd);
    const std::string before = CurrentFolder();
    std::string dir = "untouched";
    std::string file = "untouched";
    EXPECT_EQ(os_.GetFilePathInfo(expand(c.path), &dir, &file), c.ok);
    EXPECT_EQ(CurrentFolder(), before);
    EXPECT_EQ(dir, c.ok ? expand(c.dir) : "untouched");
    EXPECT_EQ(file, c.ok ? c.file : "untouched");
  }
}

TEST_F(TOSPathTest, PathSplitWritesOnlyTheWantedParts) {
  std::string file;
  EXPECT_TRUE(os_.GetFilePathInfo(Root() + "/Data/Report.txt", nullptr, &file));
  EXPECT_EQ(file, "Report.txt");
  EXPECT_TRUE(os_.GetFilePathInfo(Root() + "/Data/Report.txt", nullptr, nullptr));
  std::string dir;
  EXPECT_TRUE(os_.GetFilePathInfo("/", &dir, &file));
  EXPECT_EQ(dir, "/");
  EXPECT_EQ(file, "");
}

TEST(TOSTest, RunningProgramHasNoDriveLetterAndItsOwnName) {
  TOS os;
  std::string drive = "untouched";
  os.GetApplicationDrive(&drive);
  EXPECT_EQ(drive, std::string(1, '\0'));
  std::string name;
  os.GetApplicationName(&name);
  EXPECT_EQ(name, fs::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(name, platform::ProgramFile().substr(platform::ProgramFile().rfind('/') + 1));
}

TEST_F(TOSPathTest, FileSizeIsTheLow32BitsOfPlainFiles) {
  WriteText(Root() + "/empty", "");
  WriteText(Root() + "/five", "12345");
  fs::create_symlink("five", Root() + "/link-to-five");
  ASSERT_EQ(::mkfifo((Root() + "/pipe").c_str(), 0600), 0);
  // Sparse files: no disk space is used.
  WriteText(Root() + "/over-4gib", "");
  fs::resize_file(Root() + "/over-4gib", (uint64_t{1} << 32) + 5);
  WriteText(Root() + "/three-gib", "");
  fs::resize_file(Root() + "/three-gib", uint64_t{3} << 30);

  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"empty", 0},
      {"five", 5},
      {"link-to-five", 5},
      {"over-4gib", 5},
      {"three-gib", static_cast<int32_t>(uint32_t{3} << 30)},
      {"missing", 0},
      {"Data", 0},
      {"pipe", 0},
  };
  for (const auto& [name, size] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(os_.GetFilesize(Root() + "/" + name), size);
  }
}

TEST(TOSTest, EveryDriveIsUnknownForWantOfDriveLetters) {
  TOS os;
  for (const std::string drive : {"c", "C", "C:", "C:/Data", "", "1", "Z"}) {
    SCOPED_TRACE(drive);
    std::string kind, serialText, volume;
    double size = -1;
    uint32_t serial = 7;
    EXPECT_EQ(os.GetDriveInfo(drive, &kind, &size, &serial, &serialText, &volume), DriveKindUnknown);
    EXPECT_EQ(kind, "Unknown");
    EXPECT_EQ(size, 0);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(serialText, "0000");
    EXPECT_EQ(volume, "Unknown");
    EXPECT_EQ(os.GetDriveInfo(drive, nullptr, nullptr, nullptr, nullptr, nullptr), DriveKindUnknown);
  }
}

TEST(TOSTest, MachineQuestions) {
  TOS os;
  EXPECT_EQ(os.getVersion(), "OS component V01.01.00.02");
  std::string family = "untouched";
  EXPECT_EQ(os.GetOSType(&family), OSFamilyUnknown);
  EXPECT_EQ(family, "Unknown");
  EXPECT_EQ(os.GetOSType(nullptr), OSFamilyUnknown);
  std::string name;
  EXPECT_TRUE(os.GetWorkstationName(&name));
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 80u);
  EXPECT_TRUE(os.GetWorkstationName(nullptr));
}

// Records what TOS asks of the system instead of changing the machine.
class RecordingSystem : public SystemControl {
 public:
  class RecordingVolume : public Volume {
   public:
    explicit RecordingVolume(RecordingSystem& system) : system_(system) {}
    ~RecordingVolume() override { system_.steps.push_back("close"); }
    bool Lock() override { return Step("lock", system_.lockAccepted); }
    bool Dismount() override { return Step("dismount", system_.dismountAccepted); }
    bool Eject() override { return Step("eject", system_.ejectAccepted); }

   private:
    bool Step(const std::string& name, bool accepted) {
      system_.steps.push_back(name);
      return accepted;
    }
    RecordingSystem& system_;
  };

  bool SetLocalTime(const DateTimeParts& When) override {
    times.push_back(When);
    return clockAccepted;
  }
  std::unique_ptr<Volume> OpenVolume(char Letter) override {
    steps.push_back(std::string("open ") + Letter);
    return opens ? std::make_unique<RecordingVolume>(*this) : nullptr;
  }

  bool clockAccepted = true;
  bool opens = true;
  bool lockAccepted = true;
  bool dismountAccepted = true;
  bool ejectAccepted = true;
  std::vector<DateTimeParts> times;
  std::vector<std::string> steps;
};

TEST(TOSTest, SetSystemDateTimeHandsTheSplitTimeToTheSystem) {
  struct Case {
    TDateTime when;
    DateTimeParts parts;
  };
  const std::vector<Case> cases = {
      {0.0, {1899, 12, 30, 0, 0, 0, 0}},
      {45000.5, {2023, 3, 15, 12, 0, 0, 0}},
      {EncodeDateTime({2024, 2, 29, 13, 45, 30, 250}), {2024, 2, 29, 13, 45, 30, 250}},
      // Less than half a millisecond before midnight belongs to the next day.
      {45000 + 86'399'999.6 / 86'400'000, {2023, 3, 16, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    auto system = std::make_shared<RecordingSystem>();
    TOS os;
    os.setSystemControl(system);
    EXPECT_TRUE(os.SetSystemDateTime(c.when));
    ASSERT_EQ(system->times.size(), 1u);
    const DateTimeParts& got = system->times[0];
    EXPECT_EQ(std::vector<int>({got.Year, got.Month, got.Day, got.Hour, got.Minute, got.Second, got.Millisecond}),
              std::vector<int>({c.parts.Year, c.parts.Month, c.parts.Day, c.parts.Hour, c.parts.Minute, c.parts.Second,
                                c.parts.Millisecond}));
  }
  auto refusing = std::make_shared<RecordingSystem>();
  refusing->clockAccepted = false;
  TOS os;
  os.setSystemControl(refusing);
  EXPECT_FALSE(os.SetSystemDateTime(45000.5));
}

TEST(TOSTest, EjectLocksBeforeItDismountsAndNeverDismountsWithoutTheLock) {
  struct Case {
    std::string name;
    std::string drive;
    bool opens, lock, dismount, eject;
    bool result;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"ejected", "e:", true, true, true, true, true, {"open E", "lock", "dismount", "eject", "close"}},
      {"upper case from the first letter",
       "eject",
       true,
       true,
       true,
       true,
       true,
       {"open E", "lock", "dismount", "eject", "close"}},
      {"lock refused", "E", true, false, true, true, false, {"open E", "lock", "close"}},
      {"dismount refused, eject decides",
       "E",
       true,
       true,
       false,
       true,
       true,
       {"open E", "lock", "dismount", "eject", "close"}},
      {"eject refused", "E", true, true, true, false, false, {"open E", "lock", "dismount", "eject", "close"}},
      {"volume cannot be opened", "E", false, true, true, true, false, {"open E"}},
      {"empty drive", "", true, true, true, true, false, {}},
      {"not a letter", "1:", true, true, true, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto system = std::make_shared<RecordingSystem>();
    system->opens = c.opens;
    system->lockAccepted = c.lock;
    system->dismountAccepted = c.dismount;
    system->ejectAccepted = c.eject;
    TOS os;
    os.setSystemControl(system);
    EXPECT_EQ(os.EjectDrive(c.drive), c.result);
    EXPECT_EQ(system->steps, c.steps);
  }
  EXPECT_FALSE(TOS().EjectDrive("E")) << "Linux names no volume by a drive letter";
}

TEST(DateTimeValueTest, TextShowsTimeAloneDateAloneOrBoth) {
  EXPECT_EQ(DateTimeToStr(0), "00:00:00");
  EXPECT_EQ(DateTimeToStr(0.75), "18:00:00");
  const std::string date = QLocale::system().toString(QDate(2023, 3, 15), QLocale::ShortFormat).toStdString();
  EXPECT_EQ(DateTimeToStr(45000), date);
  EXPECT_EQ(DateTimeToStr(EncodeDateTime({2023, 3, 15, 9, 5, 7, 0})), date + " 09:05:07");
}

}  // namespace
}  // namespace components
