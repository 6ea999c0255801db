// The capture device exports: the device selection's codes, the Identix scanner's
// initialisation and calibration on the stand-in library, the sensor's firmware version, and the
// slap scanner initialised at its selection and connected at the sign-on.

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "integration/tests/SignOnFixture.h"
#include "platform/DeviceClock.h"
#include "simulators/SlapScannerSimulator.h"
#include "stand_ins/tpapi.h"

namespace qvi_test {
namespace {

TEST_F(SignOn, DeviceSelectionTakesTheLow16Bits) {
  for (const int32_t device : {4, -1, 65536 + 4}) {
    EXPECT_EQ(QVSetFingerCaptureDevice(device), -61003) << device;
    EXPECT_EQ(Last().second, "Invalid capture device specified");
  }
  EXPECT_EQ(QVSetFingerCaptureDevice(65536), 0);
  EXPECT_EQ(qvi::DM->CaptureDevice, 0);
}

TEST_F(SignOn, WithoutTheIdentixLibraryDeviceOneAndCalibrationFail) {
  qvtesting::TempFolder empty;
  devices::TIdentix::setLibraryFolder(empty.Path());
  EXPECT_EQ(QVSetFingerCaptureDevice(1), -100);
  EXPECT_EQ(Last().second, "Identix: tpAPI library not loaded");
  EXPECT_EQ(qvi::DM->CaptureDevice, 1) << "a failed selection keeps the device";
  EXPECT_EQ(QVCalibrateIdentixScanner(), -100);
  EXPECT_EQ(Last().second, "Identix: tpAPI library not loaded");
}

TEST_F(SignOn, AnUncalibratedIdentixScannerIsCalibratedBeforeItCanBeSelected) {
  // The stand-in scanner library, the same loaded copy as the component's, told that flat
  // slaps are not calibrated.
  void* library = dlopen(TPAPI_FOLDER "/libtpapi.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  reinterpret_cast<decltype(&TPSIM_Reset)>(dlsym(library, "TPSIM_Reset"))();
  reinterpret_cast<decltype(&TPSIM_SetCapability)>(dlsym(library, "TPSIM_SetCapability"))(TPSIM_CALIBRATED, 2, 0);
  devices::TIdentix::setLibraryFolder(TPAPI_FOLDER);
  EXPECT_EQ(QVSetFingerCaptureDevice(1), -107);
  EXPECT_EQ(Last().second, "Identix: Device not calibrated");
  EXPECT_EQ(qvi::DM->IdentixInitialised, 1) << "initialised and connected before the calibration check";
  EXPECT_EQ(QVCalibrateIdentixScanner(), 0) << Last().second;
  EXPECT_EQ(QVSetFingerCaptureDevice(1), 0) << Last().second;
  EXPECT_EQ(qvi::DM->IdentixCalibrated, 1);
  dlclose(library);
}

TEST_F(SignOn, TheFirmwareVersionIsTheSensorsWithoutTerminator) {
  uint8_t* block = nullptr;
  int32_t length = -1;
  ASSERT_EQ(QVGetDeviceFirmwareVersion(&block, &length), 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, static_cast<int32_t>(std::string(kFirmware).size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), static_cast<std::size_t>(length)), kFirmware);
  // The block handed back is released before the new one is handed out.
  ASSERT_EQ(QVGetDeviceFirmwareVersion(&block, nullptr), 0);
  EXPECT_EQ(QVDestroyAllocatedMemory(&block), 0);
  EXPECT_EQ(QVGetDeviceFirmwareVersion(nullptr, &length), -60400);
  EXPECT_EQ(Last().second, "Exception occurred with QVGetDeviceFirmware");

  sensor_.Unplug();
  EXPECT_EQ(QVGetDeviceFirmwareVersion(&block, &length), -60305);
  EXPECT_EQ(Last().second, "HALVORN LumeriSmart could not be detected");
  EXPECT_EQ(QVUserSignOn("OPERATOR01", 0, 0), -60305);
}

// The slap scanners' bus: one folder for the test program, set before the SDK first looks.
const std::string& ScannerBus() {
  static qvtesting::TempFolder* folder = [] {
    auto* made = new qvtesting::TempFolder;
    ::setenv("WX_SCANNER_BUS", ("sim:" + made->Path()).c_str(), 1);
    return made;
  }();
  return folder->Path();
}

TEST_F(SignOn, TheSlapScannerIsInitialisedOnceAndConnectedAtTheSignOn) {
  // The component keeps its log in the current folder.
  const qvtesting::TempFolder work;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(work.Path());
  platform::SystemDeviceClock clock;
  // Selected with no scanner on the bus, the sign-on finds none to read.
  ScannerBus();
  ASSERT_EQ(QVSetFingerCaptureDevice(3), 0) << Last().second;
  EXPECT_EQ(QVUserSignOn("OPERATOR01", 0, 0), -60303);
  EXPECT_EQ(Last().second, "Unable to detect Velloq scanner with UserSignOn");
  qvi::DM->VelloqInitialised = 0;
  simulators::SlapScannerSimulator scanner(ScannerBus(), 50, 4711, clock);
  ASSERT_TRUE(scanner.start());
  ASSERT_EQ(QVSetFingerCaptureDevice(3), 0) << Last().second;
  EXPECT_EQ(qvi::DM->VelloqInitialised, 1);
  EXPECT_EQ(qvi::DM->VelloqConnected, 0) << "initialised, not yet connected";
  EXPECT_EQ(QVSetFingerCaptureDevice(65536 + 2), 0);
  EXPECT_EQ(qvi::DM->CaptureDevice, 2);

  cancelWhen_ = [] { return true; };
  EXPECT_EQ(SignOnAs("OPERATOR01"), -60399);
  EXPECT_EQ(qvi::DM->VelloqConnected, 1);
  EXPECT_NE(qvi::DM->DeviceSerial, 0u);
  EXPECT_FALSE(qvi::DM->ScannerInfoText.empty());
  qvi::DM->WX.UninitializeVelloqInterface();
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace qvi_test
