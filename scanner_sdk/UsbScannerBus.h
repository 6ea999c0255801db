#pragma once
// The libusb back end of the scanner bus, for real scanners. The scanners are the USB devices of
// the configured vendor whose product number is one of the configured ones (the SDK knows the
// models only by their product numbers). A device's path is
//   "usb-<bus>-<address>#vid_<vvvv>&pid_<pppp>"
// with the numbers in four lower-case hexadecimal digits, so the product marker "_10xx" appears
// in it. Pipe N is endpoint N of interface 0, which the back end claims on the first pipe opened.
//
// libusb times its transfers itself on the real clock; a real scanner runs on no other.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scanner_sdk/ScannerBus.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_device_descriptor;
struct libusb_config_descriptor;

namespace wx_sdk {

struct UsbDeviceHandle;

// The libusb calls the back end makes, so that a test can stand a fake device behind them.
struct LibusbCalls {
  int (*init)(libusb_context**);
  void (*exit)(libusb_context*);
  ssize_t (*getDeviceList)(libusb_context*, libusb_device***);
  void (*freeDeviceList)(libusb_device**, int);
  int (*getDeviceDescriptor)(libusb_device*, libusb_device_descriptor*);
  uint8_t (*getBusNumber)(libusb_device*);
  uint8_t (*getDeviceAddress)(libusb_device*);
  int (*getActiveConfigDescriptor)(libusb_device*, libusb_config_descriptor**);
  void (*freeConfigDescriptor)(libusb_config_descriptor*);
  int (*open)(libusb_device*, libusb_device_handle**);
  void (*close)(libusb_device_handle*);
  int (*claimInterface)(libusb_device_handle*, int);
  int (*releaseInterface)(libusb_device_handle*, int);
  int (*bulkTransfer)(libusb_device_handle*, unsigned char, unsigned char*, int, int*, unsigned int);
  int (*clearHalt)(libusb_device_handle*, unsigned char);
};
// libusb itself.
const LibusbCalls& systemLibusb();

class UsbScannerBus final : public ScannerBus {
 public:
  UsbScannerBus(uint16_t vendorId, std::vector<uint16_t> productIds, const LibusbCalls& calls = systemLibusb());
  ~UsbScannerBus() override;

  Listing listDevices(std::vector<std::string>& paths) override;
  std::unique_ptr<BusPipe> openPipe(const std::string& pipeName) override;

 private:
  const LibusbCalls& usb_;
  uint16_t vendorId_;
  std::vector<uint16_t> productIds_;
  libusb_context* context_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<UsbDeviceHandle>> handles_;
};

// The product numbers of the known scanner models.
std::vector<uint16_t> defaultScannerProductIds();

}  // namespace wx_sdk
