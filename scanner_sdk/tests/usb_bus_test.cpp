// The libusb back end against a fake at the libusb call boundary (no USB device can be made
// here): which devices it lists, the pipes it opens and claims, and what each transfer result
// becomes.

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <cstring>
#include <string>
#include <vector>

#include "scanner_sdk/UsbScannerBus.h"

namespace wx_sdk {
namespace {

constexpr uint16_t kVendor = 0x1234;

// The fake bus: two devices of the vendor (a known and an unknown product) and one of another
// vendor; every device has interface 0 with the endpoints 0x81 and 0x02.
struct FakeUsb {
  struct Device {
    uint16_t vendor, product;
    uint8_t bus, address;
  };
  std::vector<Device> devices{{kVendor, 0x1027, 1, 7}, {kVendor, 0x9999, 1, 8}, {0x4321, 0x1010, 2, 3}};
  libusb_endpoint_descriptor endpoints[2]{};
  libusb_interface_descriptor setting{};
  libusb_interface interface {};
  libusb_config_descriptor config{};
  int opened = 0, claimed = 0, released = 0, closed = 0;
  std::vector<unsigned char> transferEndpoints, clearedEndpoints;
  int nextResult = 0;
  int nextMoved = -1;  // -1: all that was asked

  FakeUsb() {
    endpoints[0].bEndpointAddress = 0x81;
    endpoints[1].bEndpointAddress = 0x02;
    setting.bNumEndpoints = 2;
    setting.endpoint = endpoints;
    interface.altsetting = &setting;
    interface.num_altsetting = 1;
    config.bNumInterfaces = 1;
    config.interface = &interface;
  }
  static FakeUsb& instance() {
    static FakeUsb fake;
    return fake;
  }
  static Device& of(libusb_device* device) { return instance().devices[reinterpret_cast<std::uintptr_t>(device) - 1]; }

  static const LibusbCalls& calls() {
    static const LibusbCalls table{
        [](libusb_context** context) {
          *context = reinterpret_cast<libusb_context*>(&instance());
          return 0;
        },
        [](libusb_context*) {},
        [](libusb_context*, libusb_device*** list) -> ssize_t {
          const std::size_t n = instance().devices.size();
          *list = new libusb_device*[n + 1];
          for (std::size_t i = 0; i < n; ++i) (*list)[i] = reinterpret_cast<libusb_device*>(i + 1);
          (*list)[n] = nullptr;
          return static_cast<ssize_t>(n);
        },
        [](libusb_device** list, int) { delete[] list; },
        [](libusb_device* device, libusb_device_descriptor* descriptor) {
          std::memset(descriptor, 0, sizeof *descriptor);
          descriptor->idVendor = of(device).vendor;
          descriptor->idProduct = of(device).product;
          return 0;
        },
        [](libusb_device* device) { return of(device).bus; },
        [](libusb_device* device) { return of(device).address; },
        [](libusb_device*, libusb_config_descriptor** config) {
          *config = &instance().config;
          return 0;
        },
        [](libusb_config_descriptor*) {},
        [](libusb_device*, libusb_device_handle** handle) {
          ++instance().opened;
          *handle = reinterpret_cast<libusb_device_handle*>(&instance());
          return 0;
        },
        [](libusb_device_handle*) { ++instance().closed; },
        [](libusb_device_handle*, int number) {
          instance().claimed += number == 0;
          return 0;
        },
        [](libusb_device_handle*, int) {
          ++instance().released;
          return 0;
        },
        [](libusb_device_handle*, unsigned char endpoint, unsigned char*, int length, int* moved, unsigned int) {
          FakeUsb& fake = instance();
          fake.transferEndpoints.push_back(endpoint);
          *moved = fake.nextMoved < 0 ? length : fake.nextMoved;
          return fake.nextResult;
        },
        [](libusb_device_handle*, unsigned char endpoint) {
          instance().clearedEndpoints.push_back(endpoint);
          return 0;
        },
    };
    return table;
  }
};

TEST(UsbScannerBus, ListsTheVendorsKnownProductsAndOpensTheirPipes) {
  FakeUsb& fake = FakeUsb::instance();
  {
    UsbScannerBus bus(kVendor, defaultScannerProductIds(), FakeUsb::calls());
    std::vector<std::string> paths;
    ASSERT_EQ(bus.listDevices(paths), ScannerBus::Listed);
    ASSERT_EQ(paths, std::vector<std::string>{"usb-001-007#vid_1234&pid_1027"});
    EXPECT_NE(paths[0].find("_1027"), std::string::npos) << "the product marker the SDK tells models by";

    // Both pipes share one opened device with its interface claimed once.
    std::unique_ptr<BusPipe> pipe0 = bus.openPipe(paths[0] + kPipeSuffix0);
    std::unique_ptr<BusPipe> pipe1 = bus.openPipe(paths[0] + kPipeSuffix1);
    ASSERT_TRUE(pipe0 && pipe1);
    EXPECT_FALSE(bus.openPipe("usb-009-009#vid_1234&pid_1027" + std::string(kPipeSuffix0)));
    EXPECT_FALSE(bus.openPipe(paths[0] + "\\PIPE_0x02"));
    EXPECT_EQ(fake.opened, 1);
    EXPECT_EQ(fake.claimed, 1);

    struct Case {
      const char* name;
      int result, moved;
      BusTransfer::Outcome outcome;
      std::size_t bytes;
    };
    for (const Case& c : {Case{"done", 0, -1, BusTransfer::Done, 16}, Case{"short", 0, 4, BusTransfer::Done, 4},
                          Case{"timed out", LIBUSB_ERROR_TIMEOUT, 3, BusTransfer::TimedOut, 3},
                          Case{"unplugged", LIBUSB_ERROR_NO_DEVICE, 0, BusTransfer::Gone, 0},
                          Case{"stalled", LIBUSB_ERROR_PIPE, 0, BusTransfer::Failed, 0}}) {
      SCOPED_TRACE(c.name);
      fake.nextResult = c.result;
      fake.nextMoved = c.moved;
      uint8_t buffer[16] = {};
      BusTransfer got = pipe0->read(buffer, sizeof buffer, 500);
      EXPECT_EQ(got.outcome, c.outcome);
      EXPECT_EQ(got.bytes, c.bytes);
    }
    fake.nextResult = 0;
    fake.nextMoved = -1;
    uint8_t command[32] = {14};
    EXPECT_EQ(pipe1->write(command, sizeof command, 500).outcome, BusTransfer::Done);
    EXPECT_EQ(fake.transferEndpoints.back(), 0x02);
    EXPECT_EQ(fake.transferEndpoints.front(), 0x81) << "pipe N is endpoint N of interface 0";
    EXPECT_TRUE(pipe1->reset());
    EXPECT_EQ(fake.clearedEndpoints, std::vector<unsigned char>{0x02});
  }
  // The last pipe gone, the interface is let go and the device closed.
  EXPECT_EQ(fake.released, 1);
  EXPECT_EQ(fake.closed, 1);
}

// The default vendor number 0 matches no scanner until it is set.
TEST(UsbScannerBus, TheDefaultVendorNumberFindsNothing) {
  UsbScannerBus bus(0, defaultScannerProductIds(), FakeUsb::calls());
  std::vector<std::string> paths;
  EXPECT_EQ(bus.listDevices(paths), ScannerBus::Listed);
  EXPECT_TRUE(paths.empty());
}

}  // namespace
}  // namespace wx_sdk
