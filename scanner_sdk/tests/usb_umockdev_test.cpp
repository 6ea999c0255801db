// The libusb back end for real, on umockdev's emulated bus (the program runs with umockdev's
// preload library): enumeration by vendor and product number, the SDK's commands and frames over
// the two bulk pipes of both pipe orders, what a pipe reset does to bytes the scanner still holds,
// an unplugged scanner, and the SDK's exports on that bus: no scanner on it, a capture, an unplug.
//
// The SDK's own bus is made once per process, so each case of the exports runs as a test of its
// own (see the build file).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DeviceClock.h"
#include "scanner_sdk/ScanDevice.h"
#include "scanner_sdk/ScannerCommands.h"
#include "scanner_sdk/ScannerProtocol.h"
#include "scanner_sdk/ScannerTransport.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/UsbScannerBus.h"
#include "scanner_sdk/WX_SDK.h"
#include "scanner_sdk/tests/UmockdevScanner.h"
#include "testing/HangGuard.h"
#include "testing/TempFolder.h"

namespace wx_sdk::usbtest {
namespace {

using simulators::PlatenScene;
using simulators::SlapScannerModel;

std::unique_ptr<ScannerBus> usbBus() { return std::make_unique<UsbScannerBus>(kVendor, defaultScannerProductIds()); }

// A device record whose pipes the real transport opened over libusb.
struct OpenedScanner {
  OpenedScanner(UmockdevScanner& scanner, uint32_t type) : transport(usbBus()), device(type, clock) {
    EXPECT_EQ(transport.openPipes(scanner.devicePath(), device.pipeA, device.pipeB), kOk);
  }
  platform::SystemDeviceClock clock;
  ScannerTransport transport;
  ScanDevice device;
};

TEST(UsbUnderUmockdev, TheScannersOfTheVendorAreListedByTheirProductNumbers) {
  UsbTestbed testbed;
  UmockdevScanner flat(testbed, 0, 1001, 5);
  UmockdevScanner small(testbed, 50, 1002, 6);
  testbed.addDevice(kVendor, 0x9999, 7, {0x81, 0x02});  // the vendor's, but no scanner
  testbed.addDevice(0x4321, 0x1010, 8, {0x81, 0x02});   // a scanner's number, another vendor
  ScannerTransport transport(usbBus());
  int32_t count = -1;
  ASSERT_EQ(transport.countDevices(kUsbInterface, count), kOk);
  ASSERT_EQ(count, 2);
  std::vector<std::string> paths;
  for (int32_t i = 0; i < count; ++i) {
    char path[kDevicePathSize];
    ASSERT_EQ(transport.getDevicePath(kUsbInterface, i, path, sizeof path), kOk);
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"usb-001-005#vid_1234&pid_1010", "usb-001-006#vid_1234&pid_1027"}));
  EXPECT_EQ(flat.devicePath(), paths[0]);
  EXPECT_EQ(small.devicePath(), paths[1]);
  char path[kDevicePathSize];
  EXPECT_EQ(transport.getDevicePath(kUsbInterface, 2, path, sizeof path), kNoSuchDevice);
}

// Each model's commands go out on its write pipe and the answers come in on its read pipe: pipe 0
// reads on type 0, pipe 1 on type 50, whose device path carries "_1027".
TEST(UsbUnderUmockdev, CommandsAndFramesOverThePipesOfEachModel) {
  struct Case {
    uint32_t type;
    uint8_t readEndpoint, writeEndpoint;
  };
  for (const Case& c : {Case{0, 0x81, 0x02}, Case{50, 0x82, 0x01}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    UsbTestbed testbed;
    UmockdevScanner scanner(testbed, c.type, 0x0A0B0C0D, 9);
    EXPECT_EQ(scanner.readEndpoint(), c.readEndpoint);
    OpenedScanner opened(scanner, c.type);
    ScanDevice& device = opened.device;
    scanner.withModel([](SlapScannerModel& model) {
      model.setKeys(0x5);
      model.setScene(PlatenScene::Slap);
    });
    // Type 50 has no keys; its serial number comes with its version record.

    if (c.type == 50) {
      std::vector<uint8_t> info(kDeviceInfo50Bytes);
      ASSERT_EQ(readDeviceInfo50(device, info), kOk);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[32])), "0000000A0B0C0D");
    } else {
      uint32_t keys = 0;
      ASSERT_EQ(readKeyStatus(device, keys), kOk);
      EXPECT_EQ(keys & 0x5u, 0x5u);
      std::vector<uint8_t> info(kInfoBlockBytes);
      ASSERT_EQ(readInfoBlock(device, info), kOk);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(&info[64])), "HW 2.1");
    }
    // A frame, whole: the platen's slap in it.
    std::vector<uint8_t> frame(8 << 20);
    int32_t width = 0, height = 0;
    ASSERT_EQ(readPreviewFrame(device, frame, width, height), kOk);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    frame.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto dark = std::count_if(frame.begin(), frame.end(), [](uint8_t grey) { return grey < 128; });
    EXPECT_GT(dark, static_cast<std::ptrdiff_t>(frame.size() / 100));

    for (const auto& transfer : scanner.submitted()) {
      EXPECT_TRUE(transfer.endpoint == c.readEndpoint || transfer.endpoint == c.writeEndpoint);
    }
    EXPECT_TRUE(scanner.clearedEndpoints().empty());
  }
}

// A read that ends inside the scanner's transfer fails, and the transport clears the halt of the
// read pipe (libusb_clear_halt). The host keeps none of those bytes: whether the next command
// starts clean is the scanner's doing, which drops what it held when its endpoint is cleared. A
// scanner that kept them would hand the stale transfer to every later read.
TEST(UsbUnderUmockdev, APipeResetLeavesTheBytesTheScannerHeldToTheScanner) {
  for (bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "the scanner keeps its bytes" : "the scanner drops its bytes");
    UsbTestbed testbed;
    UmockdevScanner scanner(testbed, 0, 1003, 10);
    if (keeps) scanner.keepBytesOnClearHalt();
    OpenedScanner opened(scanner, 0);
    scanner.withModel([](SlapScannerModel& model) {
      model.setKeys(0x3);
      model.putTransfers({std::vector<uint8_t>(600, 0xAA)});  // a stray answer still on the pipe
    });
    uint32_t keys = 0;
    EXPECT_EQ(readKeyStatus(opened.device, keys), kReadFailed);
    EXPECT_EQ(scanner.clearedEndpoints(), std::vector<unsigned>{0x81});
    keys = 0;
    EXPECT_EQ(readKeyStatus(opened.device, keys), keeps ? kReadFailed : kOk);
    if (!keeps) {
      EXPECT_EQ(keys & 0x3u, 0x3u);
    }
  }
}

// A read the scanner does not answer within its time-out gives the time-out code; libusb
// discards its request, and the answer that comes later is the next read's.
TEST(UsbUnderUmockdev, AnUnansweredReadTimesOut) {
  UsbTestbed testbed;
  UmockdevScanner scanner(testbed, 0, 1004, 11);
  OpenedScanner opened(scanner, 0);
  uint8_t reply[16] = {};
  EXPECT_EQ(ScannerTransport::usbRead(*opened.device.pipeA, reply, sizeof reply, 50), kReadTimeout);
  EXPECT_EQ(scanner.clearedEndpoints(), std::vector<unsigned>{0x81});
  scanner.withModel([](SlapScannerModel& model) { model.putTransfers({std::vector<uint8_t>(16, 0x42)}); });
  ASSERT_EQ(ScannerTransport::usbRead(*opened.device.pipeA, reply, sizeof reply, 1000), kOk);
  EXPECT_EQ(reply[15], 0x42);
}

TEST(UsbUnderUmockdev, AnUnpluggedScannerIsGoneFromItsPipesAndTheBus) {
  UsbTestbed testbed;
  UmockdevScanner scanner(testbed, 50, 1005, 12);
  OpenedScanner opened(scanner, 50);
  std::vector<uint8_t> info(kDeviceInfo50Bytes);
  ASSERT_EQ(readDeviceInfo50(opened.device, info), kOk);
  // A read in flight when the scanner leaves ends with it.
  const std::size_t submitted = scanner.submitted().size();
  auto inFlight = std::async(std::launch::async, [&] {
    uint8_t reply[16];
    return ScannerTransport::usbRead(*opened.device.pipeA, reply, sizeof reply, 60'000);
  });
  qvtesting::AwaitOrEnd("the read's submission", [&] { return scanner.submitted().size() != submitted; });
  scanner.unplug();
  EXPECT_EQ(inFlight.get(), kDeviceGone);
  EXPECT_EQ(readDeviceInfo50(opened.device, info), kDeviceGone);
  ScannerTransport transport(usbBus());
  int32_t count = -1;
  EXPECT_EQ(transport.countDevices(kUsbInterface, count), kOk);
  EXPECT_EQ(count, 0);
  ScannerPipe readPipe, writePipe;
  EXPECT_EQ(transport.openPipes(scanner.devicePath(), readPipe, writePipe), kPipeOpenFailed);
}

// --- the exports on the libusb back end, each in a process of its own ---

// The SDK's settings in a fresh current folder, with the test vendor's number.
class SdkOnUsb : public ::testing::Test {
 protected:
  SdkOnUsb() : previous_(std::filesystem::current_path()) {
    ::unsetenv("WX_SCANNER_BUS");
    std::filesystem::current_path(folder_.Path());
    std::ofstream("WX_SDK.ini") << "[USB]\r\nVendorId=0x1234\r\n";
  }
  // The devices are closed before the scanners leave the test bed: a request to a node without
  // its handler would wait for ever.
  ~SdkOnUsb() override {
    WX_ExitAllDevices();
    std::filesystem::current_path(previous_);
  }
  qvtesting::TempFolder folder_;
  std::filesystem::path previous_;
  UsbTestbed testbed_;
  std::vector<std::unique_ptr<UmockdevScanner>> scanners_;
};

// What the callbacks of a device delivered.
struct Delivered {
  std::mutex mutex;
  std::condition_variable changed;
  int previews = 0;
  std::vector<int32_t> codes;

  static Delivered& instance() {
    static Delivered delivered;
    return delivered;
  }
  static void preview(int32_t, int32_t, uint8_t* frame, int32_t, int32_t) {
    WX_FreeImageData(frame);
    std::lock_guard<std::mutex> hold(instance().mutex);
    ++instance().previews;
    instance().changed.notify_all();
  }
  static void data(int32_t, int32_t code, uint8_t* image, int32_t, int32_t) {
    WX_FreeImageData(image);
    std::lock_guard<std::mutex> hold(instance().mutex);
    instance().codes.push_back(code);
    instance().changed.notify_all();
  }
  // Waits until `ready` holds; false when it did not within the bound (a failure, not a measure).
  template <class Ready>
  bool await(Ready ready) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(120), ready);
  }
};

// A bus without a scanner: libusb lists it, and the SDK finds nothing there.
TEST_F(SdkOnUsb, ABusWithoutAScannerHasNoneToOpen) {
  testbed_.addDevice(0x4321, 0x1010, 3, {0x81, 0x02});
  int32_t count = -1;
  EXPECT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  EXPECT_EQ(count, 0);
  int32_t handle = -1;
  EXPECT_NE(WX_InitDevice(0, &handle), WX_OK);
}

TEST_F(SdkOnUsb, ACaptureOnTheRealBackEndThenAnUnplug) {
  UmockdevScanner& scanner = *scanners_.emplace_back(std::make_unique<UmockdevScanner>(testbed_, 0, 1006, 13));
  scanner.withModel([](SlapScannerModel& model) { model.setScene(PlatenScene::Slap); });
  int32_t count = 0, handle = -1;
  ASSERT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
  ASSERT_EQ(count, 1);
  ASSERT_EQ(WX_InitDevice(0, &handle), WX_OK);
  WX_DeviceInfo info{};
  ASSERT_EQ(WX_GetDeviceInfo(handle, &info), WX_OK);
  ASSERT_EQ(WX_RegisterPreviewCallback(handle, Delivered::preview), WX_OK);
  ASSERT_EQ(WX_RegisterCaptureDataCallback(handle, Delivered::data), WX_OK);
  ASSERT_EQ(WX_SetAutomaticCalibrate(handle, 0), WX_OK);
  ASSERT_EQ(WX_SetCaptureMode(handle, 4, 0, 0), WX_OK);
  int32_t width = 0, height = 0;
  ASSERT_EQ(WX_GetImageSize(handle, &width, &height), WX_OK);

  Delivered& delivered = Delivered::instance();
  ASSERT_EQ(WX_StartCapture(handle, 0, 0), WX_OK);
  ASSERT_TRUE(delivered.await([&] { return delivered.previews >= 2; }));
  uint8_t* image = nullptr;
  int32_t takenWidth = 0, takenHeight = 0;
  ASSERT_EQ(WX_TakeCurrentImageData(handle, 60'000, &image, &takenWidth, &takenHeight), WX_OK);
  ASSERT_NE(image, nullptr);
  std::vector<uint8_t> taken(image, image + static_cast<std::size_t>(takenWidth) * takenHeight);
  WX_FreeImageData(image);
  EXPECT_EQ(takenWidth, width);
  EXPECT_EQ(takenHeight, height);
  EXPECT_GT(std::count_if(taken.begin(), taken.end(), [](uint8_t grey) { return grey < 128; }),
            static_cast<std::ptrdiff_t>(taken.size() / 400))
      << "the slap is in the image";
  // The taken capture's end reaches the data callback after the take returns.
  ASSERT_TRUE(delivered.await([&] { return !delivered.codes.empty(); }));
  EXPECT_EQ(delivered.codes.back(), WX_OK);

  // Unplugged while the next capture runs: the capture ends with "no device". The platen is empty
  // by then, so that the capture cannot end by itself before the unplug.
  scanner.withModel([](SlapScannerModel& model) { model.setScene(PlatenScene::Empty); });
  const int previews = delivered.previews;
  const std::size_t ended = delivered.codes.size();
  ASSERT_EQ(WX_StartCapture(handle, 0, 0), WX_OK);
  ASSERT_TRUE(delivered.await([&] { return delivered.previews > previews; }));
  scanner.unplug();
  ASSERT_TRUE(delivered.await([&] { return delivered.codes.size() > ended; }));
  EXPECT_EQ(delivered.codes.back(), WX_ERR_NO_DEVICE);
}

}  // namespace
}  // namespace wx_sdk::usbtest
