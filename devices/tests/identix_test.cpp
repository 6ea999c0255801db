// TIdentix against the stand-in scanner library: loading, connecting, the capability checks,
// calibration, sizes, settings, LEDs, controls, and codes with their texts on the labels.
#include <gtest/gtest.h>

#include <functional>

#include "devices/tests/IdentixFixture.h"
#include "testing/TempFolder.h"

namespace devices::identix_tests {
namespace {

std::string Text(const QLabel& label) { return label.text().toStdString(); }

TEST_F(IdentixTest, WithoutTheLibraryNothingIsInitialised) {
  qvtesting::TempFolder empty;
  TIdentix::setLibraryFolder(empty.Path());
  EXPECT_EQ(identix->Initialize(), kIdentixLibraryNotLoaded);
  EXPECT_EQ(Text(message), "tpAPI library not loaded");
  EXPECT_EQ(Text(code), "-100");
  EXPECT_EQ(identix->ConnectToScanner(), -8001);
  EXPECT_EQ(Text(message), "Device not initialized");
}

TEST_F(IdentixTest, ALibraryWithoutOneEntryIsRefusedAndLetGo) {
  TIdentix::setLibraryFolder(TPAPI_MISSING_ENTRY_FOLDER);
  EXPECT_EQ(identix->Initialize(), kIdentixEntriesMissing);
  EXPECT_EQ(Text(message), "Failed to load all functions");
  EXPECT_EQ(identix->ConnectToScanner(), -8001);
  // The library was let go, so the complete one loads now.
  TIdentix::setLibraryFolder(TPAPI_FOLDER);
  EXPECT_EQ(identix->Initialize(), 0);
}

TEST_F(IdentixTest, LifecycleAndRepeatedCalls) {
  EXPECT_EQ(identix->vComponentVersion(), "Identix TP-4100 v2.0.3");
  identix->setComponentVersion("other");
  EXPECT_EQ(identix->vComponentVersion(), "Identix TP-4100 v2.0.3");
  EXPECT_EQ(identix->Uninitialize(), -8001);  // never initialised

  ASSERT_EQ(identix->Initialize(), 0);
  EXPECT_EQ(Text(message), "No error / Success");
  // A second call loads nothing and does not initialise the library again (it would refuse).
  EXPECT_EQ(identix->Initialize(), 0);
  ASSERT_EQ(identix->ConnectToScanner(), 0);
  scanner.SetEntryResult("TP_GetDeviceList", TP_TIMEOUT);
  EXPECT_EQ(identix->ConnectToScanner(), 0);  // connected already: the library is not asked
  scanner.SetEntryResult("TP_GetDeviceList", 0);

  ASSERT_EQ(identix->SetStatusLED(true, 0, 3), 0);
  EXPECT_EQ(identix->Uninitialize(), 0);
  EXPECT_EQ(identix->Uninitialize(), -8001);
  EXPECT_EQ(identix->ResetScanner(), -8001);
}

TEST_F(IdentixTest, ConnectFailuresGiveTheirCodes) {
  ASSERT_EQ(identix->Initialize(), 0);
  scanner.SetDeviceCount(0);
  EXPECT_EQ(identix->ConnectToScanner(), -8003);
  EXPECT_EQ(Text(message), "Device not found on the IEEE 1394 bus");
  scanner.SetDeviceCount(2);
  scanner.SetEntryResult("TP_DeviceConnected", 1);
  EXPECT_EQ(identix->ConnectToScanner(), kIdentixNotConnected);
  EXPECT_EQ(Text(message), "Device is not connected");
}

TEST_F(IdentixTest, EveryMethodThatNeedsAReadyScannerSaysSo) {
  ASSERT_EQ(identix->Initialize(), 0);  // initialised, not connected
  int w = 0;
  int h = 0;
  DeviceInfo info;
  std::uint8_t* image = nullptr;
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"IsScannerCalibrated", [&] { return identix->IsScannerCalibrated(1); }},
      {"CheckCaptureTypeSupported", [&] { return identix->CheckCaptureTypeSupported(1); }},
      {"CheckAutoCaptureSupported", [&] { return identix->CheckAutoCaptureSupported(1); }},
      {"CheckCalibrationSupported", [&] { return identix->CheckCalibrationSupported(1); }},
      {"CalibrateCaptureType", [&] { return identix->CalibrateCaptureType(1); }},
      {"GetMaxVideoDimensions", [&] { return identix->GetMaxVideoDimensions(1, &w, &h); }},
      {"GetFinishedImageDimension", [&] { return identix->GetFinishedImageDimension(1, &w, &h); }},
      {"SetContactQuality", [&] { return identix->SetContactQuality(Good); }},
      {"SetCaptureTimeouts", [&] { return identix->SetCaptureTimeouts(1, 2, 3); }},
      {"SetNumberOfFingersRequired", [&] { return identix->SetNumberOfFingersRequired(4); }},
      {"SetCaptureSettings", [&] { return identix->SetCaptureSettings(1); }},
      {"GetScannerInformation", [&] { return identix->GetScannerInformation(&info); }},
      {"ResetScanner", [&] { return identix->ResetScanner(); }},
      {"StartAcquisition", [&] { return identix->StartAcquisition(1, 4, &image, &w, &h); }},
      {"CancelAcquisition", [&] { return identix->CancelAcquisition(); }},
      {"ForceCapture", [&] { return identix->ForceCapture(); }},
      {"AcceptImage", [&] { return identix->AcceptImage(); }},
      {"RejectImage", [&] { return identix->RejectImage(); }},
      {"SetStatusLED", [&] { return identix->SetStatusLED(true, 0, 1); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    message.clear();
    EXPECT_EQ(call(), -8001);
    EXPECT_EQ(Text(message), "Device not initialized");
    EXPECT_EQ(Text(code), "-8001");
  }
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(scanner.Record().previews, 0);
}

TEST_F(IdentixTest, CaptureTypesMapToLibraryTypes) {
  const std::pair<int, int> mapping[] = {{0, 0}, {2, 2}, {3, 4}, {17, 18}, {20, 18}, {1, 1}, {-1, 1}};
  for (const auto& [component, library] : mapping) {
    SCOPED_TRACE(component);
    EXPECT_EQ(identix->GetCaptureType(component), 0);
    EXPECT_EQ(TIdentix::LibraryCaptureType(), library);
  }
}

TEST_F(IdentixTest, CapabilityChecksAndCalibration) {
  MakeReady();
  struct Case {
    int capability;
    std::function<int()> check;
    int refused;
  };
  const Case cases[] = {
      {TPSIM_CAPTURE_TYPE, [&] { return identix->CheckCaptureTypeSupported(4); }, kIdentixCaptureTypeNotSupported},
      {TPSIM_AUTO_CAPTURE, [&] { return identix->CheckAutoCaptureSupported(4); }, kIdentixAutoCaptureNotSupported},
      {TPSIM_CALIBRATION, [&] { return identix->CheckCalibrationSupported(4); }, kIdentixCalibrationNotSupported},
      {TPSIM_CALIBRATED, [&] { return identix->IsScannerCalibrated(4); }, kIdentixNotCalibrated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capability);
    EXPECT_EQ(c.check(), 0);
    scanner.SetCapability(c.capability, 5, 0);  // component type 4 is library type 5
    EXPECT_EQ(c.check(), c.refused);
    EXPECT_EQ(Text(message), IdentixCodeText(c.refused));
    scanner.SetCapability(c.capability, 5, 1);
  }
  EXPECT_EQ(IdentixCodeText(kIdentixNotCalibrated), "Device not calibrated");

  scanner.SetCapability(TPSIM_CALIBRATED, 1, 0);
  EXPECT_EQ(identix->IsScannerCalibrated(1), kIdentixNotCalibrated);
  EXPECT_EQ(identix->CalibrateCaptureType(1), 0);
  EXPECT_EQ(identix->IsScannerCalibrated(1), 0);
  scanner.SetCapability(TPSIM_CALIBRATION, 2, 0);
  EXPECT_EQ(identix->CalibrateCaptureType(2), -8007);  // the library refuses
}

TEST_F(IdentixTest, SizesInformationAndLibraryCodes) {
  MakeReady();
  int width = -1;
  int height = -1;
  ASSERT_EQ(identix->IsScannerCalibrated(1), 0);
  EXPECT_EQ(identix->GetMaxVideoDimensions(1, &width, nullptr), kIdentixInvalidParameter);
  EXPECT_EQ(identix->GetLastReturnedCode(), 0);  // neither stored nor shown
  EXPECT_EQ(Text(message), "No error / Success");
  EXPECT_EQ(identix->GetMaxVideoDimensions(1, &width, &height), 0);
  EXPECT_EQ(width, kVideoWidth);
  EXPECT_EQ(height, kVideoHeight);
  identix->setImageResolutionProperty(dpiOneThousand);
  EXPECT_EQ(identix->GetFinishedImageDimension(1, &width, &height), 0);
  EXPECT_EQ(width, 2 * kFinalWidth);
  EXPECT_EQ(height, 2 * kFinalHeight);
  scanner.SetCapability(TPSIM_CAPTURE_TYPE, 4, 0);
  EXPECT_EQ(identix->GetMaxVideoDimensions(3, &width, &height), -8006);  // the library refuses type 4

  DeviceInfo info;
  ASSERT_EQ(identix->GetScannerInformation(&info), 0);
  EXPECT_EQ(info.Text1, std::string("TP-4100\0", 8));
  EXPECT_EQ(info.Text2, std::string("Identix TP-4100\0", 16));
  EXPECT_EQ(info.Text3, std::string("SN-0041007730\0\0\0", 16));
  EXPECT_EQ(info.Text4, std::string("FW 2.0.3\0\0\0\0", 12));

  scanner.SetEntryResult("TP_ResetDevice", TP_TIMEOUT);
  EXPECT_EQ(identix->ResetScanner(), -8005);
  EXPECT_EQ(Text(message), "Timeout attempting to communicate with the device");
  EXPECT_EQ(Text(code), "-8005");
  const std::pair<int, const char*> texts[] = {{8000, "Return code not defined"},
                                               {7999, "Return code not defined"},
                                               {-115, "Return code not defined"},
                                               {9002, "Device not connected"},
                                               {-112, "Acquisition already started"}};
  for (const auto& [value, text] : texts) EXPECT_EQ(IdentixCodeText(value), text);
}

TEST_F(IdentixTest, CaptureSettingsReachTheLibrary) {
  MakeReady();
  identix->setImageResolutionProperty(dpiOneThousand);
  EXPECT_EQ(identix->SetCaptureSettings(1), 0);
  EXPECT_EQ(scanner.Record().dpi, 1000);
  EXPECT_EQ(identix->SetCaptureTimeouts(5, 6, 7), 0);
  EXPECT_EQ(identix->SetNumberOfFingersRequired(4), 0);
  const TPSIM_Record record = scanner.Record();
  EXPECT_EQ(record.timeouts[0], 5);
  EXPECT_EQ(record.timeouts[2], 7);
  EXPECT_EQ(record.primaryFingers, 4);
  EXPECT_EQ(identix->SetNumberOfFingersRequired(5), -8006);

  scanner.SetCapability(TPSIM_CAPTURE_TYPE, 2, 0);
  EXPECT_EQ(identix->SetCaptureSettings(2), kIdentixCaptureTypeNotSupported);
  EXPECT_EQ(identix->SetImageResolution(1, 600), -8006);
}

TEST_F(IdentixTest, StatusLedsTakeOnePositionOrAll) {
  MakeReady();
  struct Case {
    bool all;
    int position;
    int colour;
    std::vector<int32_t> leds;
  };
  const Case cases[] = {
      {true, 0, 2, {2, 2, 2}},  {false, 1, 3, {2, 3, 2}}, {false, 0, 7, {0, 3, 2}},
      {false, 5, 1, {0, 3, 2}}, {true, 9, 0, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identix->SetStatusLED(c.all, c.position, c.colour), 0);
    EXPECT_EQ(scanner.Leds(), c.leds);
  }
}

TEST_F(IdentixTest, ControlsSendTheirOwnValuesAndKeepTheLastCode) {
  MakeReady();
  scanner.SetEntryResult("TP_ResetDevice", TP_TIMEOUT);
  ASSERT_EQ(identix->ResetScanner(), -8005);
  message.clear();
  const std::pair<std::function<int()>, int> controls[] = {
      {[&] { return identix->ForceCapture(); }, TP_CONTROL_FORCE},
      {[&] { return identix->AcceptImage(); }, TP_CONTROL_ACCEPT},
      {[&] { return identix->RejectImage(); }, TP_CONTROL_REJECT},
  };
  for (const auto& [control, value] : controls) {
    EXPECT_EQ(control(), -8005);  // the code as it stood
    EXPECT_EQ(scanner.Record().lastControl, value);
  }
  EXPECT_EQ(Text(message), "");                // no message for these
  EXPECT_EQ(identix->CancelAcquisition(), 0);  // the LEDs' code
  EXPECT_EQ(scanner.Record().lastControl, TP_CONTROL_CANCEL);
}

}  // namespace
}  // namespace devices::identix_tests
