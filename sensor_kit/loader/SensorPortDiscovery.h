#pragma once
// Finding the sensors attached by USB. Each shows up as the tty of a USB interface served by
// the sensor's driver; its records come from a sysfs-like tree:
//
//   <root>/<device>/            idVendor, idProduct, serial, product, bNumInterfaces
//   <root>/<device>:<c>.<i>/    bInterfaceNumber, driver (a link whose last part names the
//                               driver), tty/<name>/ (the interface's tty, /dev/<name>)
//
// The root is the environment variable QV_USB_DEVICES (default /sys/bus/usb/devices), the
// folder of the device nodes QV_USB_DEV_FOLDER (default /dev). A tty becomes port "COMn" through
// the shared serial port table (platform/SerialPort.h): the entry whose path is that device; a
// sensor whose tty has no entry has no port name and is skipped. Nothing is cached between calls,
// except which ports have ever been sensor ports, which the system remembers as it remembers
// installed devices.

#include <cstdint>
#include <string>
#include <vector>

#include "sensor_kit/loader/UsbDeviceRecord.h"

namespace kpt_loader {

inline constexpr char kSensorDriver[] = "UsbHalvornComm";

struct UsbTree {
  std::string root;
  std::string devFolder;
  static UsbTree FromEnvironment();
};

// One element of a device set: an entry of the tree.
struct DeviceElement {
  std::string entry;
};

// Every present device of the tree, in name order.
struct DeviceInfoSet {
  UsbTree tree;
  std::vector<DeviceElement> elements;
  static DeviceInfoSet Present();
};

// 1 when a further sensor was found from index on (element and upper-case port name filled,
// index past it), 0 at the end of the set.
int NextSensorPort(const DeviceInfoSet& set, DeviceElement* element, uint32_t* index, std::string* portName);
// Upper-cases the port name in place, then fills the record of the present sensor on that port
// (left empty when none); 0 or the error of FillUsbDeviceRecord.
int FindSensorByPort(std::string& portName, UsbDeviceRecord* record);
// Upper-cases the port name in place; 1 when a sensor, present now or earlier, owns the port.
int IsSensorPort(std::string& portName);
// The port whose path in the port table is the device node, else empty.
std::string PortOfDeviceNode(const std::string& node);
// The port of an entry that has a tty in the port table (whatever its driver), else empty.
std::string PortOfEntry(const UsbTree& tree, const std::string& entry);
int FillUsbDeviceRecord(const DeviceInfoSet* set, const DeviceElement* element, UsbDeviceRecord* record);
int GetUsbSerialNumber(const DeviceInfoSet& set, const DeviceElement& element, const std::string& instanceId,
                       std::string* serialNumber);
int CopyUsbDeviceRecord(UsbDeviceRecord* destination, const UsbDeviceRecord* source);
int FreeUsbDeviceRecord(UsbDeviceRecord* record);

}  // namespace kpt_loader
