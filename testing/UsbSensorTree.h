#pragma once
// A sysfs-like USB tree and device folder in a temporary folder, with the port table that names
// their ttys, set in the environment for the sensor kit's USB discovery (its settings and the
// sensors it has seen in that folder too). Simulated sensors plug themselves in with Identity().

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "simulators/SensorSimulator.h"
#include "testing/TempFolder.h"

namespace qvtesting {

class UsbSensorTree {
 public:
  // ports: the port table's text with "{dev}" standing for the device folder.
  explicit UsbSensorTree(const std::string& ports = "COM3={dev}/ttyACM0;COM12={dev}/ttyACM1;COM5={dev}/ttyUSB0")
      : root_(folder_.Path() + "/usb"), dev_(folder_.Path() + "/dev") {
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(dev_);
    std::string table = ports;
    for (size_t at; (at = table.find("{dev}")) != std::string::npos;) table.replace(at, 5, dev_);
    ::setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder_.Path().c_str(), 1);
    ::setenv("QV_USB_DEVICES", root_.c_str(), 1);
    ::setenv("QV_USB_DEV_FOLDER", dev_.c_str(), 1);
    ::setenv("QV_SERIAL_PORTS", table.c_str(), 1);
  }

  simulators::SensorSimulator::UsbIdentity Identity(const std::string& entry, const std::string& tty,
                                                    const std::string& serialNumber, bool composite = false) const {
    simulators::SensorSimulator::UsbIdentity identity;
    identity.treeRoot = root_;
    identity.devFolder = dev_;
    identity.entry = entry;
    identity.tty = tty;
    identity.serialNumber = serialNumber;
    identity.composite = composite;
    return identity;
  }

  const std::string& Root() const { return root_; }
  const std::string& DevFolder() const { return dev_; }

 private:
  TempFolder folder_;
  std::string root_, dev_;
};

}  // namespace qvtesting
