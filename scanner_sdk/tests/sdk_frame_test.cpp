// The frame exports on simulated scanners: enumeration, opening and closing, handles, settings
// file, device and SDK information, firmware, code texts and bitmaps.

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/tests/SdkFixture.h"

namespace wx_sdk::sdktest {
namespace {

// Registered first: the manager is process-wide and stays initialised once enumerated.
TEST_F(SdkTest, NothingOpensBeforeTheFirstEnumeration) {
  if (SdkManager::instance().initialised) GTEST_SKIP() << "the SDK was enumerated by an earlier test";
  int32_t handle = 0;
  EXPECT_EQ(WX_InitDevice(0, &handle), WX_ERR_NOT_INITIALIZED);
  EXPECT_EQ(WX_SetActiveKey(1, 0), WX_ERR_NOT_INITIALIZED);
  WX_DeviceInfo info;
  EXPECT_EQ(WX_GetDeviceInfo(1, &info), WX_ERR_INVALID_HANDLE);
}

TEST_F(SdkTest, NoScannerIsACountOfZero) {
  int32_t count = -1, handle = 0;
  EXPECT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(WX_InitDevice(0, &handle), WX_ERR_INVALID_INDEX);
}

TEST_F(SdkTest, TwoTypesOpenAndCloseWithHandlesNeverReused) {
  simulators::SlapScannerSimulator& slap = addScanner(0, 1001);
  addScanner(50, 1002);
  int32_t count = 0;
  ASSERT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  ASSERT_EQ(count, 2);
  int32_t first = 0, second = 0, again = 0;
  ASSERT_EQ(WX_InitDevice(0, &first), WX_OK);
  EXPECT_EQ(WX_InitDevice(0, &again), WX_ERR_DEVICE_ALREADY_INITIALIZED);
  ASSERT_EQ(WX_InitDevice(1, &second), WX_OK);
  EXPECT_GT(second, first);
  EXPECT_EQ(WX_InitDevice(2, &again), WX_ERR_INVALID_INDEX);
  EXPECT_EQ(WX_InitDevice(-1, &again), WX_ERR_INVALID_INDEX);
  EXPECT_EQ(WX_InitSDK(0, 0, &count), WX_ERR_ALREADY_INITIALIZED);

  // A close refused while capturing leaves the device open and usable.
  SdkManager& manager = SdkManager::instance();
  manager.slots[0].device->capturing = true;
  EXPECT_EQ(WX_ExitDevice(first), WX_ERR_CAPTURE_RUNNING);
  WX_DeviceInfo info;
  EXPECT_EQ(WX_GetDeviceInfo(first, &info), WX_OK);
  manager.slots[0].device->capturing = false;

  ASSERT_EQ(WX_SetFingerLED(first, 1, 3), WX_OK);
  uint32_t leds = 0;
  slap.withModel([&](simulators::SlapScannerModel& model) { leds = model.leds(); });
  EXPECT_EQ(leds, 0xC000u);
  EXPECT_EQ(WX_ExitDevice(first), WX_OK);
  slap.withModel([&](simulators::SlapScannerModel& model) { leds = model.leds(); });
  EXPECT_EQ(leds, 0u);  // the finger and mode LEDs go off with the device
  EXPECT_EQ(WX_ExitDevice(first), WX_ERR_INVALID_HANDLE);
  EXPECT_EQ(WX_GetDeviceInfo(first, &info), WX_ERR_INVALID_HANDLE);
  EXPECT_EQ(WX_InitSDK(0, 0, &count), WX_ERR_ALREADY_INITIALIZED);  // the second is still open

  EXPECT_EQ(WX_ExitDevice(second), WX_OK);
  EXPECT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  ASSERT_EQ(WX_InitDevice(0, &again), WX_OK);
  EXPECT_GT(again, second);
  EXPECT_EQ(WX_ExitAllDevices(), WX_OK);
  EXPECT_EQ(manager.openCount, 0);
  // The paths went with the devices: a new enumeration comes first.
  EXPECT_EQ(WX_InitDevice(0, &again), WX_ERR_INVALID_INDEX);
}

TEST_F(SdkTest, DeviceInformationOfBothRecordKinds) {
  addScanner(0, 4'000'000'001u);
  addScanner(50, 77);
  int32_t count = 0;
  ASSERT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  int32_t slap = 0, single = 0;
  ASSERT_EQ(WX_InitDevice(0, &slap), WX_OK);
  ASSERT_EQ(WX_InitDevice(1, &single), WX_OK);
  struct Expected {
    int32_t handle, type;
    const char *model, *serial, *hardware, *firmware;
  };
  for (const Expected& e : {Expected{slap, 0, "Velloq-T0", "4000000001", "HW 2.1", "01.02"},
                            Expected{single, 50, "Velloq-T50", "77", "1.20", "02.01"}}) {
    WX_DeviceInfo info;
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(WX_GetDeviceInfo(e.handle, &info), WX_OK);
    EXPECT_EQ(info.deviceType, e.type);
    EXPECT_STREQ(info.modelName, e.model);
    EXPECT_STREQ(info.serialNumber, e.serial);
    EXPECT_STREQ(info.hardwareVersion, e.hardware);
    EXPECT_STREQ(info.firmwareVersion, e.firmware);
  }
  // A version query that fails: "Unknown", the other fields filled, the mapped code.
  // Type 50 tries every exchange five times.
  for (int attempt = 0; attempt < 5; ++attempt)
    scanners_[1]->injectFault({simulators::SlapScannerFault::Failure, true, 0, 0});
  WX_DeviceInfo info;
  EXPECT_EQ(WX_GetDeviceInfo(single, &info), WX_ERR_USB_READ);
  EXPECT_STREQ(info.hardwareVersion, "Unknown");
  EXPECT_STREQ(info.modelName, "Velloq-T50");
  EXPECT_STREQ(info.serialNumber, "77");
}

TEST(SdkPaths, TheFirstProductMarkerDecidesTheType) {
  struct Case {
    const char* path;
    int32_t type;
  };
  for (const Case& c :
       {Case{"usb#vid_0000&pid_1010", 0}, Case{"x_1013", 1}, Case{"x_1014", 16}, Case{"x_1017", 17}, Case{"x_1024", 32},
        Case{"x_1026", 48}, Case{"x_1029_1027", 49}, Case{"x_1027", 50}, Case{"x_1099", -1}}) {
    EXPECT_EQ(deviceTypeOfPath(c.path), c.type) << c.path;
  }
}

TEST_F(SdkTest, MoreThanFifteenScannersAreRefused) {
  for (uint32_t serial = 2000; serial < 2016; ++serial) addScanner(0, serial);
  int32_t count = 0;
  EXPECT_EQ(WX_InitSDK(0, 0, &count), WX_ERR_NOT_SUPPORTED);
  EXPECT_EQ(count, 16);
}

TEST_F(SdkTest, UpgradeSendsTheImage) {
  simulators::SlapScannerSimulator& scanner = addScanner(0, 3001);
  int32_t handle = openScanner(0);
  std::vector<uint8_t> image(100);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(WX_UpgradeFirmware(handle, image.data(), 100), WX_OK);
  std::vector<uint8_t> received;
  scanner.withModel([&](simulators::SlapScannerModel& model) { received = model.firmware(); });
  EXPECT_EQ(received, image);
  EXPECT_EQ(WX_UpgradeFirmware(handle, nullptr, 100), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_UpgradeFirmware(handle + 1000, image.data(), 100), WX_ERR_INVALID_HANDLE);
}

// The settings file in the current folder, read at every open.
class SdkSettingsTest : public SdkTest {
 protected:
  SdkSettingsTest() {
    char here[4096];
    previous_ = ::getcwd(here, sizeof here) != nullptr ? here : ".";
    EXPECT_EQ(::chdir(folder_.Path().c_str()), 0);
  }
  ~SdkSettingsTest() override { EXPECT_EQ(::chdir(previous_.c_str()), 0); }
  void writeSettings(const std::string& text) { qvtesting::WriteText(folder_.File("WX_SDK.ini"), text); }

  qvtesting::TempFolder folder_;
  std::string previous_;
};

TEST_F(SdkSettingsTest, ValuesInTheirRangesApplyAndOthersLeaveTheDefaults) {
  addScanner(0, 5001);
  writeSettings(
      "[Roll Capture Options]\r\nRollDirection=x\r\nRollProfile=4\r\n"
      "[Other Capture Options]\r\nAutoCalibration=0\r\nAutoSensitivity=3\r\nContrastLevel=41\r\n"
      "AdvancedContrastEnhancement=1\r\n"
      "[Post Processing Option]\r\nNoiseReduction=1\r\nNoiseReductionLevel=9\r\nContrastEnhancement=2\r\n");
  int32_t handle = openScanner(0);
  SdkManager& manager = SdkManager::instance();
  DeviceSlot& slot = manager.slots[0];
  ASSERT_EQ(slot.handle, handle);
  EXPECT_EQ(slot.rollDirection, 0);  // no number reads as 0, which is in range
  EXPECT_EQ(slot.rollProfile, 2);
  EXPECT_FALSE(slot.autoCalibration);
  EXPECT_EQ(slot.autoSensitivity, 3);
  const CaptureState& state = slot.device->captureState;
  EXPECT_EQ(state.contrastLevel, 0);
  EXPECT_TRUE(state.advancedContrast);
  EXPECT_TRUE(state.noiseReduction);
  EXPECT_EQ(state.noiseReductionLevel, 100);
  EXPECT_FALSE(state.contrastEnhancement);
  EXPECT_EQ(manager.segRotation, -1);  // a file without the key

  ASSERT_EQ(WX_ExitDevice(handle), WX_OK);
  writeSettings("[Other Capture Options]\r\nContrastLevel=40\r\n[Segmentation Option]\r\nSegRotation=7\r\n");
  handle = openScanner(0);
  EXPECT_EQ(manager.slots[0].device->captureState.contrastLevel, 40);
  EXPECT_EQ(manager.segRotation, 7);

  ASSERT_EQ(WX_ExitDevice(handle), WX_OK);
  ASSERT_EQ(::unlink(folder_.File("WX_SDK.ini").c_str()), 0);
  handle = openScanner(0);
  EXPECT_EQ(manager.segRotation, 0);  // no file
  EXPECT_TRUE(manager.slots[0].autoCalibration);
}

TEST_F(SdkSettingsTest, TheDetectionLevelGoesToType50Only) {
  addScanner(0, 5101);
  addScanner(50, 5102);
  writeSettings("[LFD Option]\r\nLFDLevel=3\r\n");
  int32_t count = 0, slap = 0, single = 0;
  ASSERT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  ASSERT_EQ(WX_InitDevice(0, &slap), WX_OK);
  ASSERT_EQ(WX_InitDevice(1, &single), WX_OK);
  EXPECT_EQ(SdkManager::instance().slots[0].device->lfdLevel, 0u);
  EXPECT_EQ(SdkManager::instance().slots[1].device->lfdLevel, 3u);
}

TEST(SdkCodes, TextsOfThePublicCodes) {
  int texts = 0;
  for (int32_t code = -500; code <= 200; ++code) texts += publicCodeText(code) != nullptr;
  EXPECT_EQ(texts, 57) << "the 56 failures and warnings, and success";
  struct Case {
    int32_t code;
    const char* text;
  };
  for (const Case& c :
       {Case{-213, "Capture is disabled"}, Case{-201, "Capture is disabled"}, Case{-18, "Unknown error: -18"},
        Case{0, "OK"}, Case{-401, "Unknown error: -401"}, Case{117, "Strong light. Check external light condition"},
        Case{133, "Fake finger detected"}, Case{-300, "Cannot configre the preview window"},
        Case{-115, "Sensor is too dirty. Clean the sensor and try again"}}) {
    char text[80];
    EXPECT_EQ(WX_GetErrString(c.code, text, sizeof text), WX_OK);
    EXPECT_STREQ(text, c.text) << c.code;
  }
  char shortText[8];
  EXPECT_EQ(WX_GetErrString(-201, shortText, sizeof shortText), WX_OK);
  EXPECT_STREQ(shortText, "Capture");
  EXPECT_EQ(WX_GetErrString(-201, nullptr, 8), WX_ERR_INVALID_PARAMETER);
}

TEST(SdkCodes, InternalCodesMapOntoPublicOnes) {
  struct Case {
    int32_t internal, published;
  };
  for (const Case& c :
       {Case{-10, -13},   Case{-11, -14},   Case{-101, -104}, Case{-102, -105}, Case{-103, -105}, Case{-104, -101},
        Case{-106, -107}, Case{-113, -212}, Case{-114, -213}, Case{-115, -300}, Case{-116, -113}, Case{-118, -202},
        Case{-119, -203}, Case{-120, -115}, Case{-121, -116}, Case{-122, -117}, Case{122, 117},   Case{648, -115},
        Case{-652, -221}, Case{-654, -210}, Case{-656, -209}, Case{-657, -206}, Case{-658, -208}, Case{-664, -211},
        Case{-665, -207}, Case{-670, -214}, Case{0, 0},       Case{133, 133},   Case{-105, -105}, Case{-108, -108},
        Case{-111, -111}, Case{-112, -112}, Case{-202, -202}}) {
    EXPECT_EQ(toPublicCode(c.internal), c.published) << c.internal;
  }
}

TEST(SdkInfo, NameVersionAndBuildDate) {
  WX_SDKInfo info;
  ASSERT_EQ(WX_GetSDKInfo(&info), WX_OK);
  EXPECT_STREQ(info.name, "Velloq SDK");
  EXPECT_STREQ(info.version, "V1.6B");
  ASSERT_EQ(std::strlen(info.buildDate), 8u);
  EXPECT_EQ(std::string(info.buildDate, 2), "20");
  EXPECT_EQ(std::strspn(info.buildDate, "0123456789"), 8u);
}

// A 3 x 2 image as a file of 1078 + 8 bytes.
std::vector<uint8_t> goldenBitmap() {
  std::vector<uint8_t> golden = {'B', 'M', 0x3E, 0x04, 0,    0, 0, 0,    0,    0, 0x36, 0x04, 0, 0,  // file header
                                 40,  0,   0,    0,    3,    0, 0, 0,    2,    0, 0,    0,    1, 0, 8, 0, 0, 0, 0, 0, 0,
                                 0,   0,   0,    0xE6, 0x4C, 0, 0, 0xE6, 0x4C, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i) golden.insert(golden.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
  golden.insert(golden.end(), {4, 5, 6, 0, 1, 2, 3, 0});  // bottom row first, each padded to 4
  return golden;
}

TEST(SdkBitmaps, MemoryAndFileHoldTheSameBytes) {
  const uint8_t image[6] = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> golden = goldenBitmap();
  ASSERT_EQ(golden.size(), 1086u);
  std::vector<uint8_t> out(1090, 0xEE);
  EXPECT_EQ(WX_SaveBitmapMem(image, 3, 2, out.data(), 1085), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(out[0], 0xEE);  // nothing written into a buffer too small
  ASSERT_EQ(WX_SaveBitmapMem(image, 3, 2, out.data(), 1086), WX_OK);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 1086), golden);
  EXPECT_EQ(out[1086], 0xEE);
  EXPECT_EQ(WX_SaveBitmapMem(image, 0, 2, out.data(), 1090), WX_ERR_INVALID_PARAMETER);

  qvtesting::TempFolder folder;
  std::string path = folder.File("slap.bmp");
  ASSERT_EQ(WX_SaveBitmap(image, 3, 2, path.c_str()), WX_OK);
  std::string written = qvtesting::ReadText(path);
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), golden);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A file goes only into a folder that exists: none is made, also where one could be.
  for (const std::string& missing : {path + "/inside.bmp", folder.File("new/slap.bmp"), folder.File("a/b/slap.bmp")}) {
    EXPECT_EQ(WX_SaveBitmap(image, 3, 2, missing.c_str()), WX_ERR_WRITE_BITMAP) << missing;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.File("new")));
  EXPECT_FALSE(std::filesystem::exists(folder.File("a")));
}

}  // namespace
}  // namespace wx_sdk::sdktest
