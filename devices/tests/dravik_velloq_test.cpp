// TDravikVelloq: the text tables, the label mirrors, the preview guidance and outlines, the device
// log, and the interface, scanners and their settings on simulated scanners.

#include <sys/stat.h>

#include <QWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "devices/DravikVelloqProcess.h"
#include "devices/tests/VelloqFixture.h"
#include "platform/Folders.h"

namespace devices::velloqtest {
namespace {

using simulators::PlatenScene;

TEST(DravikVelloqTexts, OwnCodesSdkCodesAndTheShortTable) {
  struct Case {
    std::string (*table)(int);
    int code;
    const char* text;
  };
  const Case cases[] = {
      {TDravikVelloq::GetReturnMessage, 0, "Success / No Error"},
      {TDravikVelloq::GetReturnMessage, -1101, "Interface not initialized"},
      {TDravikVelloq::GetReturnMessage, -1114, "Capture aborted"},
      {TDravikVelloq::GetReturnMessage, -1115, "Return code not defined"},
      {TDravikVelloq::GetReturnMessage, -1116, "Number of verification fingers does not matched scanned fingers"},
      {TDravikVelloq::GetReturnMessage, -1118, "Failed to set LDF mode or mode not supported by device."},
      {TDravikVelloq::GetReturnMessage, 5, "Return code not defined"},
      {TDravikVelloq::GetDravikWXMessage, 0, "OK[0]"},
      {TDravikVelloq::GetDravikWXMessage, 133, "Possible synthetic fingerprint detected[133]"},
      {TDravikVelloq::GetDravikWXMessage, -116, "The finger already exisits.[-116]"},
      {TDravikVelloq::GetDravikWXMessage, -301,
       "No more overlays can be added. Maximum 16 overlays can be added to the preview window[-301]"},
      {TDravikVelloq::GetDravikWXMessage, -999, "Return code not defined[-999]"},
      {TDravikVelloq::GetDravikWXEMessage, -14, "Cannot allocate memory[-14]"},
      {TDravikVelloq::GetDravikWXEMessage, -220, "Two fingerprint images do not match[-220]"},
      {TDravikVelloq::GetDravikWXEMessage, -202, "Return code not defined[-202]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.table(c.code), c.text) << c.code;
}

TEST(DravikVelloqTexts, FailuresAppendTheLastText) {
  dravik_velloq::SetLastText("The SDK is already initialized[-11]");
  EXPECT_EQ(TDravikVelloq::GetReturnMessage(-1100),
            "Failed to initialize interface: The SDK is already initialized[-11]");
  EXPECT_EQ(TDravikVelloq::GetReturnMessage(-1113), "Failed to capture slap: The SDK is already initialized[-11]");
  EXPECT_EQ(TDravikVelloq::GetReturnMessage(-1101), "Interface not initialized");
}

TEST(DravikVelloqProperties, DefaultsAndTheirRules) {
  TDravikVelloq velloq;
  velloq.setComponentVersion("other");
  EXPECT_EQ(velloq.vComponentVersion(), "Velloq v1.60");
  EXPECT_EQ(velloq.vCaptureAfter(), 5);
  EXPECT_EQ(velloq.CaptureAfterIntervalMs(), 5000);
  velloq.SetCaptureAfter(7);
  EXPECT_EQ(velloq.vCaptureAfter(), 7);
  EXPECT_EQ(velloq.CaptureAfterIntervalMs(), 7000);
  EXPECT_FALSE(velloq.vForcedCapture());
  EXPECT_FALSE(velloq.vSegmentSlapAfterCapture());
  EXPECT_EQ(velloq.getRawImageWidth(), 0u);
  EXPECT_EQ(velloq.getRawImageBufferSize(), 0);
  EXPECT_EQ(velloq.GetConnectedDeviceHandle(0), -1) << "a slot never filled";
  EXPECT_EQ(velloq.GetConnectedDeviceHandle(3), -1);
  EXPECT_EQ(velloq.GetConnectedProductName(-1), "");

  QLabel acquisition("left over");
  velloq.setAcquisitionMessageLabel(&acquisition);
  EXPECT_EQ(acquisition.text(), "");
  velloq.SetMessageLabels(-1101);  // without the two labels nothing happens
  QLabel code, message;
  velloq.setReturnCodeLabel(&code);
  velloq.setReturnMessageLabel(&message);
  velloq.SetMessageLabels(-1114);
  EXPECT_EQ(code.text(), "-1114");
  EXPECT_EQ(message.text(), "Capture aborted");

  std::uint8_t* buffer = nullptr;
  EXPECT_EQ(velloq.ExportImageBufferToDblPointer(&buffer), kVelloqNoRawCapture);
  EXPECT_EQ(buffer, nullptr);
  std::uint32_t size = 10;
  std::uint8_t bytes[10];
  EXPECT_EQ(velloq.ExportEnrolmentImage(0, nullptr, bytes), kVelloqExportArgumentMissing);
  EXPECT_EQ(velloq.ExportEnrolmentImage(2, &size, bytes), kVelloqBadExportType);
  EXPECT_EQ(velloq.ExportEnrolmentImage(1, &size, bytes), kVelloqNoRawCapture);
}

TEST(DravikVelloqGuidance, TextsAndTheCentredCount) {
  struct Case {
    std::int32_t x1, y1, width, height;
    const char* text;
    int counter;  // after a counter of 5
  };
  const Case cases[] = {
      {150, 100, 199, 279, "Press harder.", 0},     {150, 100, 200, 100, "Acquiring finger.", 6},
      {150, 100, 100, 300, "Acquiring finger.", 6}, {0, 100, 200, 300, "Move left.", 0},
      {300, 100, 200, 300, "Move right.", 0},       {150, 0, 200, 200, "Move down.", 0},
      {150, 250, 200, 300, "Move up.", 0},          {50, 0, 200, 300, "Acquiring finger.", 6},  // 150, 150
      {250, 200, 200, 300, "Acquiring finger.", 6},                                             // 350, 350
      {49, 0, 201, 300, "Move left.", 0},
  };
  for (const Case& c : cases) {
    int counter = 5;
    EXPECT_STREQ(dravik_velloq::Guidance(c.x1, c.y1, c.width, c.height, counter), c.text)
        << c.x1 << "," << c.y1 << " " << c.width << "x" << c.height;
    EXPECT_EQ(counter, c.counter);
  }
}

TEST(DravikVelloqOutline, CornersGoRoundTheFingerScaledToThePanel) {
  WX_SegmentInfo record{};
  record.topLeftX = 100, record.topLeftY = 40;
  record.topRightX = 301, record.topRightY = 42;
  record.bottomLeftX = -3, record.bottomLeftY = 600;
  record.bottomRightX = 299, record.bottomRightY = 603;
  const WX_OverlayQuadrangle outline = dravik_velloq::SegmentOutline(record, 2.0, 3.0);
  EXPECT_EQ(outline.x1, 50);
  EXPECT_EQ(outline.y1, 13);
  EXPECT_EQ(outline.x2, 150);
  EXPECT_EQ(outline.y2, 14);
  EXPECT_EQ(outline.x3, 149) << "the third point is the fourth corner";
  EXPECT_EQ(outline.y3, 201);
  EXPECT_EQ(outline.x4, -1) << "truncated toward zero";
  EXPECT_EQ(outline.y4, 200);
  EXPECT_EQ(outline.colour, 0xFF00);
  EXPECT_EQ(outline.penWidth, 3);

  TDravikVelloq velloq;
  double x = 7, y = 7;
  velloq.CalculateScalingOfSegmentPoints(6, true, &x, &y);
  EXPECT_EQ(x, 7.0) << "no panel: unchanged";
  QWidget panel;
  panel.resize(250, 250);
  velloq.setLiveDisplayPanel(&panel);
  velloq.CalculateScalingOfSegmentPoints(6, true, &x, &y);
  EXPECT_EQ(x, 2.0);
  EXPECT_EQ(y, 2.0);
  panel.resize(800, 750);
  velloq.CalculateScalingOfSegmentPoints(1, false, &x, &y);
  EXPECT_EQ(x, 2.0);
  EXPECT_EQ(y, 2.0);
  velloq.CalculateScalingOfSegmentPoints(6, false, &x, &y);
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 1.0);
}

TEST_F(VelloqTest, TheLogIsAppendedAndCutToItsNewestHalf) {
  const mode_t umask = ::umask(022);
  const auto mode = [] { return std::filesystem::status("VelloqDev.log").permissions() & std::filesystem::perms::all; };
  constexpr auto kPrivate = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  TDravikVelloq::LogIt("first");
  EXPECT_EQ(mode(), kPrivate) << "made private";
  TDravikVelloq::LogIt("second");
  EXPECT_EQ(qvtesting::ReadText("VelloqDev.log"), "first\r\nsecond\r\n");
  std::filesystem::remove("VelloqDev.log");
  TDravikVelloq::LogIt("new");
  EXPECT_EQ(qvtesting::ReadText("VelloqDev.log"), "new\r\n");

  const std::string filler(kVelloqLogCap / 4, 'x');
  for (int i = 0; i < 6; ++i) TDravikVelloq::LogIt(std::to_string(i) + filler);
  const std::string log = qvtesting::ReadText("VelloqDev.log");
  EXPECT_LE(log.size(), kVelloqLogCap);
  EXPECT_EQ(log.substr(log.size() - filler.size() - 3), "5" + filler + "\r\n");
  EXPECT_EQ(log.find("new"), std::string::npos);
  EXPECT_EQ(mode(), kPrivate) << "still private once cut";
  ::umask(umask);
}

TEST_F(VelloqTest, AMissingLibraryIsAnException) {
  TDravikVelloq::setLibraryPath(work_.File("libWX_SDK.so"));
  EXPECT_EQ(velloq_.InitializeVelloqInterface(), kVelloqException);
  EXPECT_EQ(text(codeLabel_), "-1000");
  EXPECT_EQ(text(messageLabel_).rfind("An exception occurred: ", 0), 0u);
  EXPECT_NE(text(messageLabel_).find("libWX_SDK.so"), std::string::npos);
}

TEST_F(VelloqTest, InterfaceScannersAndTheirSettings) {
  EXPECT_EQ(velloq_.UninitializeVelloqInterface(), kVelloqNotInitialised);
  EXPECT_EQ(velloq_.CalibrateDevice(), kVelloqNotInitialised);
  EXPECT_EQ(text(messageLabel_), "Interface not initialized");
  addScanner(0, 4701);
  addScanner(50, 4702);
  ASSERT_EQ(velloq_.InitializeVelloqInterface(), kVelloqOk);
  EXPECT_EQ(velloq_.GetNumberOfConnectedDevices(), 2);
  EXPECT_EQ(velloq_.InitializeVelloqInterface(), kVelloqInitialiseFailed);
  EXPECT_EQ(velloq_.GetNumberOfConnectedDevices(), 2);

  // Slot 1 first with no information asked for: its model name stays empty.
  ASSERT_EQ(velloq_.ConnectToDeviceMultiple(1, nullptr), kVelloqOk);
  EXPECT_EQ(velloq_.GetConnectedProductName(1), "");
  const std::int32_t single = velloq_.GetConnectedDeviceHandle(1);
  EXPECT_EQ(single, TDravikVelloq::CurrentDeviceHandle());
  EXPECT_EQ(velloq_.ConnectToDeviceMultiple(1, nullptr), kVelloqConnectFailed);
  EXPECT_EQ(text(messageLabel_), "Failed to connect to device: The device is already initialized[-106]");
  DeviceInformationS info;
  ASSERT_EQ(velloq_.ConnectToDeviceMultiple(0, &info), kVelloqOk);
  EXPECT_EQ(info.DeviceType, 0);
  EXPECT_EQ(info.ModelName, "Velloq-T0");
  EXPECT_EQ(info.SerialNumber, "4701");
  EXPECT_EQ(velloq_.GetConnectedProductName(0), "Velloq-T0");
  const std::int32_t slap = velloq_.GetConnectedDeviceHandle(0);
  EXPECT_NE(slap, single);
  EXPECT_EQ(TDravikVelloq::CurrentDeviceHandle(), slap);
  EXPECT_EQ(text(codeLabel_), "0");
  EXPECT_EQ(text(messageLabel_), "Success / No Error");

  // Both scanners are calibrated, on empty platens.
  EXPECT_EQ(velloq_.CalibrateDevice(), kVelloqOk);

  EXPECT_EQ(velloq_.ManageFingerLEDs(slap, enumFingerLEDSettings(12), enumLEDColour(1)), kVelloqOk);
  EXPECT_EQ(velloq_.ManageFingerLEDs(single, flAllFingers, enumLEDColour(1)), kVelloqFingerLedsFailed);
  EXPECT_EQ(text(messageLabel_), "Failed to set finger LEDs: The command is not supported[-114]");
  EXPECT_EQ(velloq_.ManageModeLEDsWXT0(slap, mlFirst, lmOn), kVelloqOk);
  EXPECT_EQ(velloq_.ManageModeLEDsWXT0(slap, enumModeLEDSettings(6), lmOn), kVelloqModeLedsFailed);
  EXPECT_EQ(velloq_.ManageModeLEDsWXT16(single, enumLEDColour(2)), kVelloqOk);
  EXPECT_EQ(velloq_.ManageModeLEDsWXT16(slap, enumLEDColour(2)), kVelloqModeLedsFailed);
  EXPECT_EQ(velloq_.ManageKeys(ksAllKeys), kVelloqOk);

  // The fake-finger level leaves the labels alone on success.
  codeLabel_.clear();
  EXPECT_EQ(velloq_.SetLFDLevel(single, enumLFDLevel(3)), kVelloqOk);
  EXPECT_EQ(velloq_.GetLFDLevel(single), 3);
  EXPECT_EQ(velloq_.SetLFDLevel(single, lfdOff), kVelloqOk);
  EXPECT_EQ(velloq_.GetLFDLevel(single), 0) << "the level, not a status";
  EXPECT_EQ(text(codeLabel_), "");
  EXPECT_EQ(velloq_.SetLFDLevel(slap, enumLFDLevel(1)), kVelloqSetLfdFailed);
  EXPECT_EQ(text(codeLabel_), "-1118");

  EXPECT_EQ(velloq_.DisconnectFromDevice(), kVelloqOk);
  EXPECT_EQ(velloq_.DisconnectFromDevice(), kVelloqDisconnectFailed);
  EXPECT_EQ(velloq_.GetConnectedDeviceHandle(0), slap) << "the slots stay";
  EXPECT_EQ(velloq_.UninitializeVelloqInterface(), kVelloqOk);
  EXPECT_EQ(TDravikVelloq::CurrentDeviceHandle(), 0);
  EXPECT_EQ(velloq_.ManageKeys(ksAllKeys), kVelloqNotInitialised);
}

// A calibration that fails fails the call, whatever the automatic calibration after it says.
TEST_F(VelloqTest, AFailedCalibrationIsAFailure) {
  struct Case {
    const char* name;
    std::optional<simulators::PlatenScene> platen;  // none: the scanner unplugged
    const char* message;
  };
  const Case cases[] = {
      {"a hand on the platen", simulators::PlatenScene::Slap, "[-116]"},
      {"dirt on the platen", simulators::PlatenScene::Dirt, "[-116]"},
      {"unplugged", std::nullopt, "[-100]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    addScanner(0, 4801);
    connectAll();
    if (c.platen) {
      scene(0, *c.platen);
    } else {
      scanners_[0]->stop();
    }
    EXPECT_EQ(velloq_.CalibrateDevice(), kVelloqCalibrateFailed);
    EXPECT_NE(text(messageLabel_).find(c.message), std::string::npos) << text(messageLabel_);
    if (c.platen) {
      scene(0, simulators::PlatenScene::Empty);
      EXPECT_EQ(velloq_.CalibrateDevice(), kVelloqOk) << "the platen cleared";
    }
    velloq_.UninitializeVelloqInterface();
    scanners_.clear();
  }
}

}  // namespace
}  // namespace devices::velloqtest
