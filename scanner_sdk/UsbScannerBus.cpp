#include "scanner_sdk/UsbScannerBus.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wx_sdk {

// An opened device with its claimed interface, shared by its pipes.
struct UsbDeviceHandle {
  UsbDeviceHandle(const LibusbCalls& calls, libusb_device_handle* opened) : usb(calls), handle(opened) {}
  ~UsbDeviceHandle() {
    usb.releaseInterface(handle, 0);
    usb.close(handle);
  }
  const LibusbCalls& usb;
  libusb_device_handle* handle;
};

const LibusbCalls& systemLibusb() {
  static const LibusbCalls calls{libusb_init,
                                 libusb_exit,
                                 libusb_get_device_list,
                                 libusb_free_device_list,
                                 libusb_get_device_descriptor,
                                 libusb_get_bus_number,
                                 libusb_get_device_address,
                                 libusb_get_active_config_descriptor,
                                 libusb_free_config_descriptor,
                                 libusb_open,
                                 libusb_close,
                                 libusb_claim_interface,
                                 libusb_release_interface,
                                 libusb_bulk_transfer,
                                 libusb_clear_halt};
  return calls;
}

namespace {

std::string pathOf(const LibusbCalls& usb, libusb_device* device, const libusb_device_descriptor& descriptor) {
  char path[64];
  std::snprintf(path, sizeof path, "usb-%03u-%03u#vid_%04x&pid_%04x", usb.getBusNumber(device),
                usb.getDeviceAddress(device), descriptor.idVendor, descriptor.idProduct);
  return path;
}

class UsbPipe final : public BusPipe {
 public:
  UsbPipe(std::shared_ptr<UsbDeviceHandle> device, uint8_t endpoint)
      : device_(std::move(device)), endpoint_(endpoint) {}

  BusTransfer write(const uint8_t* buffer, std::size_t length, int64_t timeoutMs) override {
    return transfer(const_cast<uint8_t*>(buffer), length, timeoutMs);
  }
  BusTransfer read(uint8_t* buffer, std::size_t length, int64_t timeoutMs) override {
    return transfer(buffer, length, timeoutMs);
  }
  // libusb cancels a synchronous transfer itself when it times out.
  void cancel() override {}
  bool reset() override { return device_->usb.clearHalt(device_->handle, endpoint_) == 0; }

 private:
  BusTransfer transfer(uint8_t* buffer, std::size_t length, int64_t timeoutMs) {
    if (length > static_cast<std::size_t>(INT32_MAX)) return {BusTransfer::Failed, 0};
    int moved = 0;
    unsigned int timeout = static_cast<unsigned int>(std::clamp<int64_t>(timeoutMs, 1, UINT32_MAX));
    int result =
        device_->usb.bulkTransfer(device_->handle, endpoint_, buffer, static_cast<int>(length), &moved, timeout);
    BusTransfer outcome{BusTransfer::Done, static_cast<std::size_t>(std::max(moved, 0))};
    if (result == LIBUSB_ERROR_TIMEOUT)
      outcome.outcome = BusTransfer::TimedOut;
    else if (result == LIBUSB_ERROR_NO_DEVICE)
      outcome.outcome = BusTransfer::Gone;
    else if (result != 0)
      outcome.outcome = BusTransfer::Failed;
    return outcome;
  }

  std::shared_ptr<UsbDeviceHandle> device_;
  uint8_t endpoint_;
};

}  // namespace

std::vector<uint16_t> defaultScannerProductIds() {
  return {0x1010, 0x1013, 0x1014, 0x1017, 0x1024, 0x1026, 0x1029, 0x1027};
}

UsbScannerBus::UsbScannerBus(uint16_t vendorId, std::vector<uint16_t> productIds, const LibusbCalls& calls)
    : usb_(calls), vendorId_(vendorId), productIds_(std::move(productIds)) {
  if (usb_.init(&context_) != 0) context_ = nullptr;
}

UsbScannerBus::~UsbScannerBus() {
  if (context_ != nullptr) usb_.exit(context_);
}

ScannerBus::Listing UsbScannerBus::listDevices(std::vector<std::string>& paths) {
  paths.clear();
  if (context_ == nullptr) return Unavailable;
  libusb_device** list = nullptr;
  ssize_t count = usb_.getDeviceList(context_, &list);
  if (count < 0) return Unavailable;
  Listing listing = Listed;
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor;
    if (usb_.getDeviceDescriptor(list[i], &descriptor) != 0) {
      listing = Interrupted;
      break;
    }
    if (descriptor.idVendor != vendorId_) continue;
    if (std::find(productIds_.begin(), productIds_.end(), descriptor.idProduct) == productIds_.end()) continue;
    paths.push_back(pathOf(usb_, list[i], descriptor));
  }
  usb_.freeDeviceList(list, 1);
  return listing;
}

std::unique_ptr<BusPipe> UsbScannerBus::openPipe(const std::string& pipeName) {
  if (context_ == nullptr) return nullptr;
  std::size_t cut = pipeName.rfind("\\PIPE_0x0");
  if (cut == std::string::npos || cut + std::strlen(kPipeSuffix0) != pipeName.size()) return nullptr;
  std::string path = pipeName.substr(0, cut);
  int index = pipeName.back() - '0';
  if (index != 0 && index != 1) return nullptr;

  std::lock_guard<std::mutex> hold(mutex_);
  std::shared_ptr<UsbDeviceHandle> device = handles_[path].lock();
  libusb_device** list = nullptr;
  ssize_t count = usb_.getDeviceList(context_, &list);
  if (count < 0) return nullptr;
  uint8_t endpoint = 0;
  bool found = false;
  for (ssize_t i = 0; i < count && !found; ++i) {
    libusb_device_descriptor descriptor;
    if (usb_.getDeviceDescriptor(list[i], &descriptor) != 0 || pathOf(usb_, list[i], descriptor) != path) continue;
    libusb_config_descriptor* config = nullptr;
    if (usb_.getActiveConfigDescriptor(list[i], &config) != 0) break;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0 &&
        config->interface[0].altsetting[0].bNumEndpoints > index) {
      endpoint = config->interface[0].altsetting[0].endpoint[index].bEndpointAddress;
      found = true;
    }
    usb_.freeConfigDescriptor(config);
    if (found && !device) {
      libusb_device_handle* opened = nullptr;
      if (usb_.open(list[i], &opened) != 0) {
        found = false;
      } else if (usb_.claimInterface(opened, 0) != 0) {
        usb_.close(opened);
        found = false;
      } else {
        device = std::make_shared<UsbDeviceHandle>(usb_, opened);
        handles_[path] = device;
      }
    }
  }
  usb_.freeDeviceList(list, 1);
  if (!found) return nullptr;
  return std::make_unique<UsbPipe>(std::move(device), endpoint);
}

}  // namespace wx_sdk
