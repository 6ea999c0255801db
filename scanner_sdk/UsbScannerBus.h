#pragma once
// The libusb back end of the scanner bus, for real scanners. The scanners are the USB devices of
// the configured vendor whose product number is one of the configured ones (the SDK knows the
// models only by their product numbers). A device's path is
//   "usb-<bus>-<address>#vid_<vvvv>&pid_<pppp>"
// with the numbers in four lower-case hexadecimal digits, so the product marker "_10xx" appears
// in it. Pipe N is endpoint N of interface 0, which the back end claims on the first pipe opened.
//
// libusb times its transfers itself on the real clock; a real scanner runs on no other.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scanner_sdk/ScannerBus.h"

struct libusb_context;

namespace wx_sdk {

struct UsbDeviceHandle;

class UsbScannerBus final : public ScannerBus {
 public:
  UsbScannerBus(uint16_t vendorId, std::vector<uint16_t> productIds);
  ~UsbScannerBus() override;

  Listing listDevices(std::vector<std::string>& paths) override;
  std::unique_ptr<BusPipe> openPipe(const std::string& pipeName) override;

 private:
  uint16_t vendorId_;
  std::vector<uint16_t> productIds_;
  libusb_context* context_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<UsbDeviceHandle>> handles_;
};

// The product numbers of the known scanner models.
std::vector<uint16_t> defaultScannerProductIds();

}  // namespace wx_sdk
