#include "scanner_sdk/tests/UmockdevScanner.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>

namespace wx_sdk::usbtest {

namespace {

// The descriptors the kernel shows in sysfs: device, configuration, interface 0 and its bulk
// endpoints, as hexadecimal text.
std::string descriptorsHex(uint16_t vendor, uint16_t product, const std::vector<uint8_t>& endpoints) {
  const int total = 9 + 9 + 7 * static_cast<int>(endpoints.size());
  std::vector<uint8_t> bytes = {18,
                                1,
                                0x00,
                                0x02,
                                0xFF,
                                0,
                                0,
                                64,
                                static_cast<uint8_t>(vendor),
                                static_cast<uint8_t>(vendor >> 8),
                                static_cast<uint8_t>(product),
                                static_cast<uint8_t>(product >> 8),
                                0x00,
                                0x01,
                                0,
                                0,
                                0,
                                1,
                                9,
                                2,
                                static_cast<uint8_t>(total),
                                0,
                                1,
                                1,
                                0,
                                0x80,
                                50,
                                9,
                                4,
                                0,
                                0,
                                static_cast<uint8_t>(endpoints.size()),
                                0xFF,
                                0,
                                0,
                                0};
  for (uint8_t endpoint : endpoints) {
    bytes.insert(bytes.end(), {7, 5, endpoint, 2, 0x00, 0x02, 0});
  }
  std::string hex;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
  }
  return hex;
}

usbdevfs_urb& urbOf(UMockdevIoctlData* data) { return *reinterpret_cast<usbdevfs_urb*>(data->data); }

}  // namespace

std::string UsbTestbed::addDevice(uint16_t vendor, uint16_t product, int address,
                                  const std::vector<uint8_t>& endpoints) {
  char name[32], node[32], record[1024];
  std::snprintf(name, sizeof name, "1-%d", address);
  std::snprintf(node, sizeof node, "bus/usb/001/%03d", address);
  std::snprintf(
      record, sizeof record,
      "P: /devices/%s\nN: %s\nE: DEVNAME=/dev/%s\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n"
      "E: BUSNUM=001\nE: DEVNUM=%03d\nA: busnum=1\\n\nA: devnum=%d\\n\nA: speed=480\\n\n"
      "A: bConfigurationValue=1\\n\nA: idVendor=%04x\\n\nA: idProduct=%04x\\n\nA: dev=189:%d\\n\nH: descriptors=%s\n",
      name, node, node, address, address, vendor, product, address, descriptorsHex(vendor, product, endpoints).c_str());
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record, &error)) {
    ADD_FAILURE() << "the test bed refused the device: " << error->message;
    g_error_free(error);
  }
  return std::string("/sys/devices/") + name;
}

UmockdevScanner::UmockdevScanner(UsbTestbed& testbed, uint32_t type, uint32_t serial, int address)
    : testbed_(testbed), address_(address), handler_(umockdev_ioctl_base_new()), model_(type, serial) {
  product_ = static_cast<uint16_t>(model_.productNumber());
  // Pipe N is endpoint N of the interface: the read pipe is pipe 0, or pipe 1 on type 50.
  const bool swapped = model_.readPipe() == 1;
  readEndpoint_ = swapped ? 0x82 : 0x81;
  writeEndpoint_ = swapped ? 0x01 : 0x02;
  sysfsPath_ = testbed.addDevice(kVendor, product_, address,
                                 swapped ? std::vector<uint8_t>{writeEndpoint_, readEndpoint_}
                                         : std::vector<uint8_t>{readEndpoint_, writeEndpoint_});
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
  node_ = node;
  g_signal_connect_data(handler_, "handle-ioctl", reinterpret_cast<GCallback>(&UmockdevScanner::onIoctl), this, nullptr,
                        GConnectFlags{});
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(testbed.get(), node_.c_str(), handler_, &error)) {
    ADD_FAILURE() << "no ioctl handler on " << node_ << ": " << error->message;
    g_error_free(error);
  }
}

UmockdevScanner::~UmockdevScanner() {
  umockdev_testbed_detach_ioctl(testbed_.get(), node_.c_str(), nullptr);
  g_object_unref(handler_);
  for (Urb& urb : urbs_) g_object_unref(urb.data);
}

std::string UmockdevScanner::devicePath() const {
  char path[64];
  std::snprintf(path, sizeof path, "usb-001-%03d#vid_%04x&pid_%04x", address_, kVendor, product_);
  return path;
}

void UmockdevScanner::withModel(const std::function<void(simulators::SlapScannerModel&)>& action) {
  std::lock_guard<std::mutex> hold(mutex_);
  action(model_);
}

void UmockdevScanner::unplug() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    gone_ = true;
  }
  umockdev_testbed_uevent(testbed_.get(), sysfsPath_.c_str(), "remove");
  testbed_.removeDevice(sysfsPath_);
}

std::vector<unsigned> UmockdevScanner::clearedEndpoints() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return cleared_;
}

std::vector<UmockdevScanner::Submitted> UmockdevScanner::submitted() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return submitted_;
}

gboolean UmockdevScanner::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  static_cast<UmockdevScanner*>(self)->handle(client);
  return TRUE;
}

void UmockdevScanner::handle(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::lock_guard<std::mutex> hold(mutex_);
  auto done = [&](long result, int error) { umockdev_ioctl_client_complete(client, result, error); };
  // A scanner gone fails every request but the reaping of the transfers that were in flight: the
  // kernel gives those back, ended, and libusb waits for them.
  if (gone_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) return done(-1, ENODEV);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
      const uint32_t value =
          USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
      std::memcpy(caps->data, &value, sizeof value);
      return done(0, 0);
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
      return done(0, 0);
    case USBDEVFS_CLEAR_HALT: {
      UMockdevIoctlData* endpoint = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
      unsigned address = 0;
      std::memcpy(&address, endpoint->data, sizeof address);
      cleared_.push_back(address);
      if (address == readEndpoint_ && !keepsBytes_) model_.clearOutput();
      if (address == writeEndpoint_) model_.dropExpectedData();
      return done(0, 0);
    }
    case USBDEVFS_SUBMITURB: {
      UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
      usbdevfs_urb& urb = urbOf(data);
      if (urb.type != USBDEVFS_URB_TYPE_BULK || (urb.endpoint != readEndpoint_ && urb.endpoint != writeEndpoint_)) {
        return done(-1, EINVAL);
      }
      submitted_.push_back({urb.endpoint, urb.buffer_length});
      if (urb.endpoint == writeEndpoint_) {
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), urb.buffer_length, nullptr);
        receive(buffer->data, urb.buffer_length);
        urb.actual_length = urb.buffer_length;
        urb.status = 0;
      }
      urbs_.push_back({static_cast<UMockdevIoctlData*>(g_object_ref(data)), urb.endpoint});
      return done(0, 0);
    }
    case USBDEVFS_DISCARDURB: {
      unsigned long address = 0;
      std::memcpy(&address, arg->data, sizeof address);
      for (Urb& urb : urbs_) {
        if (urb.data->client_addr == address && !urb.discarded) {
          urb.discarded = true;
          return done(0, 0);
        }
      }
      return done(-1, EINVAL);
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
      UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
      if (reap(slot)) return done(0, 0);
      return done(-1, gone_ ? ENODEV : EAGAIN);
    }
    default:
      return done(-1, ENOTTY);
  }
}

bool UmockdevScanner::reap(UMockdevIoctlData* slot) {
  for (auto it = urbs_.begin(); it != urbs_.end(); ++it) {
    usbdevfs_urb& urb = urbOf(it->data);
    if (gone_) {
      urb.status = -ESHUTDOWN;
      urb.actual_length = 0;
    } else if (it->discarded) {
      urb.status = -ENOENT;
      urb.actual_length = 0;
    } else if (it->endpoint == readEndpoint_) {
      // A read waits for the device's next transfer; it fails when a packet of that transfer
      // does not fit.
      if (model_.available() == 0) continue;
      if (model_.overflows(static_cast<std::size_t>(urb.buffer_length))) {
        urb.status = -EOVERFLOW;
        urb.actual_length = 0;
      } else {
        std::vector<uint8_t> bytes;
        model_.takeOutput(static_cast<std::size_t>(urb.buffer_length), bytes);
        UMockdevIoctlData* buffer =
            umockdev_ioctl_data_resolve(it->data, offsetof(usbdevfs_urb, buffer), urb.buffer_length, nullptr);
        std::memcpy(buffer->data, bytes.data(), bytes.size());
        urb.status = 0;
        urb.actual_length = static_cast<int>(bytes.size());
      }
    }
    umockdev_ioctl_data_set_ptr(slot, 0, it->data);
    g_object_unref(it->data);
    urbs_.erase(it);
    return true;
  }
  return false;
}

void UmockdevScanner::receive(const uint8_t* bytes, int length) {
  std::span<const uint8_t> written(bytes, static_cast<std::size_t>(length));
  while (auto drawing = model_.sceneToDraw(written)) {
    model_.keepScene(*drawing, simulators::SlapScannerModel::drawScene(*drawing));
  }
  model_.receive(written);
}

}  // namespace wx_sdk::usbtest
