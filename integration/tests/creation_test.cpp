// Creation of the interface with each step failing in turn: the failing step's code and text,
// and nothing of the interface left behind; a second creation and a creation refused as busy.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "integration/TimingLog.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

int FormsOfTheInterface() {
  int count = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName().startsWith("frm")) ++count;
  return count;
}

bool NothingLeft() {
  bool slotsFree = true;
  for (const PackageImageSlot& slot : PackageImageSlots) slotsFree = slotsFree && !slot.SetUp;
  return DM == nullptr && frmProgress == nullptr && frmSignon == nullptr && frmSOPassword == nullptr &&
         frmSingleFingerQuality == nullptr && frmCaptureFingers == nullptr && frmMessage == nullptr &&
         frmDisplayCapturedData == nullptr && slotsFree && FormsOfTheInterface() == 0;
}

class Creation : public ::testing::Test {
 protected:
  void SetUp() override { qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n"); }
  void TearDown() override {
    ResetMakers();
    QVDestroyInterface();
  }
};

TEST_F(Creation, EachFailingStepIsReportedAndRolledBack) {
  const struct Case {
    const char* step;
    std::function<void(InterfaceMakers&)> fail;
    int32_t code;
    std::string text;
  } cases[] = {
      {"progress", [](InterfaceMakers& m) { m.progress = [] { return nullptr; }; }, -60102,
       "Failed to create frmProgress"},
      {"data module", [](InterfaceMakers& m) { m.dataModule = [] { return nullptr; }; }, -60104,
       "Failed to create DataModule"},
      {"data module without WSQ",
       [](InterfaceMakers& m) {
         m.dataModule = [] {
           auto dm = TDM::Create();
           dm->Wsq.reset();
           dm->WsqLoaded = 0;
           return dm;
         };
       },
       -60109, "Failed to create DataModule: WSQ not loaded"},
      {"sign-on", [](InterfaceMakers& m) { m.signon = [] { return nullptr; }; }, -60105, "Failed to create frmSignon"},
      {"single-finger quality", [](InterfaceMakers& m) { m.singleFingerQuality = [] { return nullptr; }; }, -60106,
       "Failed to create frmSingleFingerQuality"},
      {"capture", [](InterfaceMakers& m) { m.captureFingers = [] { return nullptr; }; }, -60107,
       "Failed to create frmCaptureFingers"},
      {"message", [](InterfaceMakers& m) { m.message = [] { return nullptr; }; }, -60108,
       "Failed to create frmMessage"},
      {"display", [](InterfaceMakers& m) { m.displayCapturedData = [] { return nullptr; }; }, -60108,
       "Failed to create frmDisplayCapturedData"},
      {"message raising",
       [](InterfaceMakers& m) { m.message = []() -> TfrmMessage* { throw std::runtime_error("no memory"); }; }, -60100,
       "Exception occurred with CreateInterface: create frmMessage - no memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ResetMakers();
    c.fail(Makers());
    EXPECT_EQ(QVCreateInterface(), c.code);
    EXPECT_EQ(LastCode, c.code);
    EXPECT_EQ(LastMessage, c.text);
    EXPECT_FALSE(InterfaceBusy);
    EXPECT_TRUE(NothingLeft());
    EXPECT_EQ(QVSetDemoModeOn(), -60002) << "no interface afterwards";
  }
  ResetMakers();
  EXPECT_EQ(QVCreateInterface(), 0);
  EXPECT_EQ(FormsOfTheInterface(), 7);
  EXPECT_EQ(QVDestroyInterface(), 0);
  EXPECT_TRUE(NothingLeft());
}

TEST_F(Creation, ASecondCreationBuildsNothingNewButEmptiesTheSlots) {
  ASSERT_EQ(QVCreateInterface(), 0);
  TDM* first = DM;
  EXPECT_EQ(DM->VersionNumber, 40010);
  EXPECT_EQ(DM->LibraryVersionText, "04.00.10");
  EXPECT_EQ(DM->SoftwareVersionTag, "I40010");
  DM->CaptureDevice = 2;
  SignedOnFlags[3] = 1;
  PackageImageSlots[4].Image.assign(10, 1);

  EXPECT_EQ(QVCreateInterface(), 0);
  EXPECT_EQ(DM, first);
  EXPECT_EQ(DM->CaptureDevice, 2) << "the module's values are not written again";
  EXPECT_EQ(SignedOnFlags[3], 0);
  EXPECT_TRUE(PackageImageSlots[4].SetUp);
  EXPECT_TRUE(PackageImageSlots[4].Image.empty());
  EXPECT_EQ(FormsOfTheInterface(), 7);
}

// The timing log belongs to the running call, and so does the settings file's reading: a
// creation refused as busy starts no log and reads no settings (a FIFO would hold it).
TEST_F(Creation, ACreationRefusedAsBusyTouchesNoLogAndNoSetting) {
  qvtesting::TempFolder timing;
  qvtesting::WriteText(SettingsFilePath(),
                       "[HostRequest]\r\nTracing enabled=0\r\nTiming path=" + timing.Path() + "/first\r\n");
  ASSERT_EQ(QVCreateInterface(), 0);
  ASSERT_EQ(QVDestroyInterface(), 0);
  const std::string log = TimingLog().FileName();
  ASSERT_TRUE(std::filesystem::exists(log));
  const std::string logText = qvtesting::ReadText(log);

  std::filesystem::remove(SettingsFilePath());
  ASSERT_EQ(::mkfifo(SettingsFilePath().c_str(), 0600), 0);
  InterfaceBusy = true;
  EXPECT_EQ(QVCreateInterface(), -60001);
  InterfaceBusy = false;
  std::filesystem::remove(SettingsFilePath());
  EXPECT_TRUE(NothingLeft());
  EXPECT_EQ(TimingLog().Folder(), timing.Path() + "/first");
  EXPECT_EQ(TimingLog().FileName(), log);
  EXPECT_EQ(qvtesting::ReadText(log), logText) << "no header row of a new start";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(timing.Path() + "/first"),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace qvi
