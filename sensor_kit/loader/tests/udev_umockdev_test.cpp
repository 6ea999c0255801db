// USB sensors found and followed through the system's own tree: umockdev's test bed gives the
// process a sysfs tree and /dev nodes of its own (the program runs with umockdev's preload
// library), so the discovery lists the sensors through libudev and the hot-plug source hears
// udev's tty events as on a machine with sensors plugged in. Each tty's node is a pty whose
// other side the test bed hands out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <umockdev.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/SerialPort.h"
#include "sensor_kit/loader/HotPlugSource.h"
#include "sensor_kit/loader/SensorPortDiscovery.h"
#include "testing/TempFolder.h"

namespace {

using kpt_loader::HotPlugEvent;

class UdevDiscovery : public ::testing::Test {
 protected:
  UdevDiscovery() {
    ::unsetenv("QV_USB_DEVICES");
    ::unsetenv("QV_USB_DEV_FOLDER");
    ::unsetenv("QV_SERIAL_PORTS");
    ::setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", folder_.Path().c_str(), 1);
  }
  ~UdevDiscovery() override { g_object_unref(testbed_); }

  // A USB device 1-<number> with one interface whose tty is `tty` (cdc_acm's layout); the tty's
  // sysfs path.
  std::string AddDevice(int number, const std::string& vendor, const std::string& tty, const std::string& serial) {
    const std::string device = "/devices/pci0000:00/usb1/1-" + std::to_string(number);
    const std::string interface = device + "/1-" + std::to_string(number) + ":1.0";
    const std::string text = "P: " + device + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendor +
                             "\\n\nA: idProduct=01a0\\n\nA: serial=" + serial +
                             "\\n\nA: product=Sensor on udev\\n\nA: bNumInterfaces= 1\\n\n\n"
                             "P: " +
                             interface +
                             "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\\n\n\n"
                             "P: " +
                             interface + "/tty/" + tty + "\nN: " + tty + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty +
                             "\n\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
      ADD_FAILURE() << "the test bed refused the device: " << error->message;
      g_error_free(error);
    }
    return "/sys" + interface + "/tty/" + tty;
  }
  // The test bed tells each arrival itself; a removal is told before the device leaves the tree.
  void Remove(const std::string& ttyPath) {
    umockdev_testbed_uevent(testbed_, ttyPath.c_str(), "remove");
    const std::string device = ttyPath.substr(0, ttyPath.find("/1-", ttyPath.find("/usb1/") + 6));
    umockdev_testbed_remove_device(testbed_, device.c_str());
  }

  // The ports of the present sensors, in the order the walk finds them.
  static std::vector<std::string> Ports() {
    const auto set = kpt_loader::DeviceInfoSet::Present();
    std::vector<std::string> ports;
    kpt_loader::DeviceElement element;
    std::string port;
    for (uint32_t index = 0; kpt_loader::NextSensorPort(set, &element, &index, &port) == 1;) ports.push_back(port);
    return ports;
  }

  // The next events of the source (waiting for them; the wait's bound only ends a broken test).
  static std::vector<HotPlugEvent> Next(kpt_loader::HotPlugSource& source) {
    pollfd ready{source.Fd(), POLLIN, 0};
    std::vector<HotPlugEvent> events;
    while (events.empty() && ::poll(&ready, 1, 10000) == 1) events = source.Take();
    return events;
  }

  qvtesting::TempFolder folder_;
  UMockdevTestbed* testbed_ = umockdev_testbed_new();
};

TEST_F(UdevDiscovery, SensorsAreListedThroughUdevAndOpenedByTheirNames) {
  ASSERT_TRUE(umockdev_in_mock_environment());
  AddDevice(1, "3c2a", "ttyACM0", "UDEV0001");
  AddDevice(2, "0403", "ttyACM1", "OTHER002");  // another maker's device
  AddDevice(3, "3c2a", "ttyACM2", "UDEV0003");
  EXPECT_EQ(Ports(), (std::vector<std::string>{"COM51", "COM53"}));

  UsbDeviceRecord record{};
  std::string port = "com53";
  ASSERT_EQ(kpt_loader::FindSensorByPort(port, &record), 0);
  ASSERT_NE(record.instanceId, nullptr);
  EXPECT_STREQ(record.instanceId, "USB\\VID_3C2A&PID_01A0\\UDEV0003");
  EXPECT_STREQ(record.serialNumber, "UDEV0003");
  EXPECT_STREQ(record.description, "Sensor on udev");
  EXPECT_STREQ(record.portName, "COM53");
  kpt_loader::FreeUsbDeviceRecord(&record);

  // The name opens the sensor's line: bytes written there reach the other side of its pty.
  const std::optional<std::string> path = platform::SerialPortTable::FromSettings().DevicePath("COM53");
  ASSERT_EQ(path, "/dev/ttyACM2");
  EXPECT_EQ(platform::SerialPortTable::FromSettings().DevicePath("COM52"), std::nullopt);  // not a sensor
  // (umockdev's isatty() calls its nodes no terminals, so the serial port itself cannot open one.)
  const int line = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  ASSERT_EQ(::write(line, "ping", 4), 4);
  ::close(line);
  const int far = umockdev_testbed_get_dev_fd(testbed_, "/dev/ttyACM2");
  ASSERT_GE(far, 0);
  char got[4] = {};
  ASSERT_EQ(::read(far, got, sizeof got), 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  // The table still pins names.
  ::setenv("QV_SERIAL_PORTS", "COM7=/dev/ttyACM2", 1);
  EXPECT_EQ(Ports(), (std::vector<std::string>{"COM51", "COM7"}));
}

TEST_F(UdevDiscovery, TheMonitorFollowsSensorsThroughUdevEvents) {
  const std::string first = AddDevice(1, "3c2a", "ttyACM0", "UDEV0001");
  const std::unique_ptr<kpt_loader::HotPlugSource> source =
      kpt_loader::MakeHotPlugSource(kpt_loader::UsbTree::FromEnvironment());
  ASSERT_GE(source->Fd(), 0);

  // Another maker's tty comes and goes unheard; a sensor's comes with its name.
  const std::string other = AddDevice(2, "0403", "ttyACM1", "OTHER002");
  Remove(other);
  const std::string second = AddDevice(3, "3c2a", "ttyACM2", "UDEV0003");
  auto events = Next(*source);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, HotPlugEvent::Kind::Arrival);
  EXPECT_EQ(events[0].portName, "COM53");

  // Removals name the ports the sensors had, also of one present before the source began.
  Remove(second);
  events = Next(*source);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, HotPlugEvent::Kind::Removal);
  EXPECT_EQ(events[0].portName, "COM53");
  Remove(first);
  events = Next(*source);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, HotPlugEvent::Kind::Removal);
  EXPECT_EQ(events[0].portName, "COM51");

  // Gone, and still known: to this run and, through the file, to later ones.
  EXPECT_TRUE(Ports().empty());
  for (std::string port : {"COM51", "COM53"}) {
    EXPECT_EQ(kpt_loader::IsSensorPort(port), 1) << port;
    UsbDeviceRecord record{};
    EXPECT_EQ(kpt_loader::FindSensorByPort(port, &record), 0);
    EXPECT_EQ(record.instanceId, nullptr) << port;
  }
  std::string foreign = "COM52";
  EXPECT_EQ(kpt_loader::IsSensorPort(foreign), 0);
}

}  // namespace
