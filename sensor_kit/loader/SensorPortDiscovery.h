#pragma once
// Finding the sensors attached by USB. Each shows up as the tty of an interface of a USB device
// with the sensor's vendor and product id, whatever tty driver serves it (cdc_acm, a USB serial
// driver); its records come from a sysfs-like tree:
//
//   <root>/<device>/            idVendor, idProduct, serial, product, bNumInterfaces
//   <root>/<device>:<c>.<i>/    bInterfaceNumber, the interface's tty as tty/<name>/ or
//                               <name>/tty/<name>/ (its node /dev/<name>)
//
// The root is the environment variable QV_USB_DEVICES (default /sys/bus/usb/devices, whose
// entries are listed through libudev), the folder of the device nodes QV_USB_DEV_FOLDER (default
// /dev). The ids are the settings "VendorId" and "ProductId" (hexadecimal) of the section
// "UsbSensor" of platform::DefaultSerialPortsFile(), default 3C2A and 01A0. A sensor's tty
// becomes port "COMn" through the shared serial port table (platform/SerialPort.h), the entry
// whose path is that device; a tty the table does not name is named by rule: ttyACM0..ttyACM24
// are COM51..COM75, ttyUSB0..ttyUSB23 COM76..COM99, unless the table gives that name to another
// device. The port tables of this library open those names (SerialPortTable::SetGivenPorts). A
// sensor whose tty has no name is skipped. Why a tty was skipped goes to the discovery trace
// ("usb_discovery_Trace.txt", switched and placed like the serial transport's traces: registry
// HKEY_LOCAL_MACHINE\SOFTWARE\HALVORN SA\DOR "Debug" and "PathTrace"). Nothing is cached between
// calls, except which ports have ever been sensor ports, which the system remembers as it
// remembers installed devices: in platform::DataFolder() + "/known_sensor_ports" (private to the
// user), so also across runs.

#include <cstdint>
#include <string>
#include <vector>

#include "sensor_kit/loader/UsbDeviceRecord.h"

namespace kpt_loader {

// The USB identity that makes a device a sensor.
struct UsbSensorId {
  std::string vendor = "3C2A";  // upper-case hexadecimal
  std::string product = "01A0";
  static UsbSensorId FromSettings();
};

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
  UsbSensorId sensorId;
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
// The port of an entry that is a sensor's interface with a port (the sensor is remembered) or
// has a tty in the port table (whatever its driver), else empty.
std::string PortOfEntry(const UsbTree& tree, const std::string& entry);
// The device node of an interface entry's tty, else empty.
std::string NodeOfEntry(const UsbTree& tree, const std::string& entry);
// The port of a device node: that of the present sensor whose tty it is (remembered), else its
// entry in the port table; empty when neither.
std::string PortOfNode(const std::string& node);
int FillUsbDeviceRecord(const DeviceInfoSet* set, const DeviceElement* element, UsbDeviceRecord* record);
int GetUsbSerialNumber(const DeviceInfoSet& set, const DeviceElement& element, const std::string& instanceId,
                       std::string* serialNumber);
int CopyUsbDeviceRecord(UsbDeviceRecord* destination, const UsbDeviceRecord* source);
int FreeUsbDeviceRecord(UsbDeviceRecord* record);

}  // namespace kpt_loader
