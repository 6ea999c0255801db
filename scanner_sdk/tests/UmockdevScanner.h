#pragma once
// A scanner on an emulated USB bus: umockdev's test bed gives the process a sysfs tree and
// /dev/bus/usb nodes of its own (the program runs with umockdev's preload library), and this
// scanner serves the usbdevfs requests of its node with the simulator's device model, so that the
// real libusb enumerates, opens, claims and moves bulk data as on a machine with the scanner
// plugged in. The model answers the SDK's command bytes; its read pipe is the bulk-in endpoint.

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "simulators/SlapScannerModel.h"

namespace wx_sdk::usbtest {

inline constexpr uint16_t kVendor = 0x1234;

// The process's emulated bus; one per test, made before the libusb context that lists it.
class UsbTestbed {
 public:
  UsbTestbed() : testbed_(umockdev_testbed_new()) {}
  ~UsbTestbed() { g_object_unref(testbed_); }
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  UMockdevTestbed* get() const { return testbed_; }
  // A USB device on bus 1 with interface 0 holding bulk endpoints of these addresses, in this
  // order; its sysfs path.
  std::string addDevice(uint16_t vendor, uint16_t product, int address, const std::vector<uint8_t>& endpoints);
  void removeDevice(const std::string& sysfsPath) { umockdev_testbed_remove_device(testbed_, sysfsPath.c_str()); }

 private:
  UMockdevTestbed* testbed_;
};

// A scanner of the simulator's model behind its node.
class UmockdevScanner {
 public:
  // The device at `address` with the product number of `type`; pipe 0 is its first endpoint.
  UmockdevScanner(UsbTestbed& testbed, uint32_t type, uint32_t serial, int address);
  ~UmockdevScanner();
  UmockdevScanner(const UmockdevScanner&) = delete;
  UmockdevScanner& operator=(const UmockdevScanner&) = delete;

  // The SDK's path of the scanner.
  std::string devicePath() const;
  uint8_t readEndpoint() const { return readEndpoint_; }
  uint8_t writeEndpoint() const { return writeEndpoint_; }

  void withModel(const std::function<void(simulators::SlapScannerModel&)>& action);
  // A device that keeps the bytes it holds when its bulk-in endpoint's halt is cleared (the model
  // drops them, as the simulator does on a pipe reset).
  void keepBytesOnClearHalt() { keepsBytes_ = true; }
  // The scanner leaves the bus: every request on its open node fails with ENODEV, and the bus
  // lists it no more.
  void unplug();

  // What the host did: the endpoints it cleared, and each bulk transfer it submitted.
  struct Submitted {
    uint8_t endpoint;
    int length;
  };
  std::vector<unsigned> clearedEndpoints() const;
  std::vector<Submitted> submitted() const;

 private:
  struct Urb {
    UMockdevIoctlData* data;  // the URB in the host's memory, resolved
    uint8_t endpoint;
    bool discarded = false;
  };
  static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  void handle(UMockdevIoctlClient* client);
  // Completes a finished URB into the reap request; false when none is finished yet.
  bool reap(UMockdevIoctlData* slot);
  void receive(const uint8_t* bytes, int length);

  UsbTestbed& testbed_;
  std::string sysfsPath_, node_;
  uint16_t product_;
  int address_;
  uint8_t readEndpoint_, writeEndpoint_;
  UMockdevIoctlBase* handler_;
  mutable std::mutex mutex_;
  simulators::SlapScannerModel model_;
  std::deque<Urb> urbs_;
  bool keepsBytes_ = false;
  bool gone_ = false;
  std::vector<unsigned> cleared_;
  std::vector<Submitted> submitted_;
};

}  // namespace wx_sdk::usbtest
