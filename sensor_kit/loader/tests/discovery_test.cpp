// Finding USB sensors in a sysfs-like tree that simulated sensors plug themselves into, and the
// hot-plug source that follows them.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "sensor_kit/loader/HotPlugSource.h"
#include "sensor_kit/loader/SensorPortDiscovery.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "simulators/SensorSimulator.h"
#include "testing/TempFolder.h"
#include "testing/UsbSensorTree.h"

namespace {

using simulators::SensorSimulator;

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plain_.PlugIn(tree_.Identity("1-1", "ttyACM0", "PLAIN01")));
    ASSERT_TRUE(composite_.PlugIn(tree_.Identity("1-2", "ttyACM1", "PARENT12", true)));
    // A serial adapter of another maker on COM5, under a USB serial driver.
    auto foreign = tree_.Identity("1-3", "ttyUSB0", "OTHER05");
    foreign.vendorId = "0403";
    foreign.productId = "6001";
    foreign.driver = "ftdi_sio";
    ASSERT_TRUE(foreign_.PlugIn(foreign));
  }

  struct Found {
    int result;
    std::string instanceId, serialNumber, description, portName;
  };
  static Found Find(std::string port) {
    UsbDeviceRecord record{};
    Found found{kpt_loader::FindSensorByPort(port, &record), "", "", "", ""};
    if (record.instanceId != nullptr) {
      found = {found.result, record.instanceId, record.serialNumber, record.description, record.portName};
    }
    kpt_loader::FreeUsbDeviceRecord(&record);
    return found;
  }

  qvtesting::UsbSensorTree tree_;
  SensorSimulator plain_{SensorSimulator::Framing::Envelope}, composite_{SensorSimulator::Framing::Envelope},
      foreign_{SensorSimulator::Framing::Envelope};
};

TEST_F(DiscoveryTest, RecordsOfPlainAndCompositeSensors) {
  struct Case {
    std::string port;
    Found expected;
  } const cases[] = {
      {"COM3", {0, "USB\\VID_3C2A&PID_01A0\\PLAIN01", "PLAIN01", "Simulated sensor", "COM3"}},
      // Interface 0 of a composite device: the serial number is the parent's.
      {"com12", {0, "USB\\VID_3C2A&PID_01A0&MI_00\\1-2:1.0", "PARENT12", "Simulated sensor", "COM12"}},
      {"COM5", {0, "", "", "", ""}},  // another maker's device
      {"COM7", {0, "", "", "", ""}},  // nothing there
  };
  for (const Case& c : cases) {
    const Found found = Find(c.port);
    EXPECT_EQ(found.result, c.expected.result) << c.port;
    EXPECT_EQ(found.instanceId, c.expected.instanceId) << c.port;
    EXPECT_EQ(found.serialNumber, c.expected.serialNumber) << c.port;
    EXPECT_EQ(found.description, c.expected.description) << c.port;
    EXPECT_EQ(found.portName, c.expected.portName) << c.port;
  }
  std::string lower = "com12";
  EXPECT_EQ(kpt_loader::IsSensorPort(lower), 1);
  EXPECT_EQ(lower, "COM12");
  std::string foreign = "COM5";
  EXPECT_EQ(kpt_loader::IsSensorPort(foreign), 0);

  const auto set = kpt_loader::DeviceInfoSet::Present();
  std::vector<std::string> ports;
  kpt_loader::DeviceElement element;
  std::string port;
  for (uint32_t index = 0; kpt_loader::NextSensorPort(set, &element, &index, &port) == 1;) ports.push_back(port);
  EXPECT_EQ(ports, (std::vector<std::string>{"COM3", "COM12"}));
}

// Sensors whose ttys the port table does not name, in a tree with no table at all: the rule
// names them, and the port table opens the names of the present ones.
TEST(DiscoveryRule, TtysTheTableDoesNotNameAreNamedByRule) {
  qvtesting::UsbSensorTree tree("");
  struct Case {
    std::string tty, port;
  } const cases[] = {
      {"ttyACM0", "COM51"},  {"ttyACM24", "COM75"}, {"ttyACM25", ""},  {"ttyUSB0", "COM76"},
      {"ttyUSB23", "COM99"}, {"ttyUSB24", ""},      {"ttyACM007", ""}, {"ttyS0", ""},
  };
  std::vector<std::unique_ptr<SensorSimulator>> sensors;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    sensors.push_back(std::make_unique<SensorSimulator>(SensorSimulator::Framing::Envelope));
    const std::string entry = "1-" + std::to_string(sensors.size());
    ASSERT_TRUE(sensors.back()->PlugIn(tree.Identity(entry, c.tty, "RULE" + std::to_string(sensors.size()))));
    if (!c.port.empty()) expected.push_back(c.port);
  }
  const auto set = kpt_loader::DeviceInfoSet::Present();
  std::vector<std::string> ports;
  kpt_loader::DeviceElement element;
  std::string port;
  for (uint32_t index = 0; kpt_loader::NextSensorPort(set, &element, &index, &port) == 1;) ports.push_back(port);
  EXPECT_EQ(ports, expected);

  const platform::SerialPortTable table = platform::SerialPortTable::FromSettings();
  for (const Case& c : cases) {
    if (c.port.empty()) continue;
    EXPECT_EQ(table.DevicePath(c.port), tree.DevFolder() + "/" + c.tty) << c.port;
    std::string asked = c.port;
    EXPECT_EQ(kpt_loader::IsSensorPort(asked), 1) << c.port;
  }
  UsbDeviceRecord record{};
  std::string asked = "com76";
  ASSERT_EQ(kpt_loader::FindSensorByPort(asked, &record), 0);
  EXPECT_STREQ(record.portName, "COM76");
  EXPECT_STREQ(record.serialNumber, "RULE4");
  kpt_loader::FreeUsbDeviceRecord(&record);
  // A name by rule leads nowhere without its sensor, nor in a table not made from the settings.
  EXPECT_EQ(table.DevicePath("COM52"), std::nullopt);
  EXPECT_EQ(platform::SerialPortTable::FromText("").DevicePath("COM51"), std::nullopt);
  sensors[0]->Unplug();
  EXPECT_EQ(table.DevicePath("COM51"), std::nullopt);
  ASSERT_TRUE(sensors[0]->Replug());

  // The table pins names: the first sensor's tty named there keeps that name, and a name by rule
  // that the table gives another device is given no more.
  ::setenv("QV_SERIAL_PORTS", ("COM4=" + tree.DevFolder() + "/ttyACM0;COM75=/dev/null").c_str(), 1);
  const auto pinned = kpt_loader::DeviceInfoSet::Present();
  ports.clear();
  for (uint32_t index = 0; kpt_loader::NextSensorPort(pinned, &element, &index, &port) == 1;) ports.push_back(port);
  EXPECT_EQ(ports, (std::vector<std::string>{"COM4", "COM76", "COM99"}));
  const platform::SerialPortTable withPins = platform::SerialPortTable::FromSettings();
  EXPECT_EQ(withPins.DevicePath("COM51"), std::nullopt);
  EXPECT_EQ(withPins.DevicePath("COM75"), "/dev/null");
}

TEST_F(DiscoveryTest, SensorsAreFoundByTheirUsbIdsWhateverTheirDriver) {
  namespace fs = std::filesystem;
  // Any driver: the plain sensor's interface served by another one is still a sensor.
  fs::remove(tree_.Root() + "/1-1:1.0/driver");
  fs::create_directory_symlink("../../../bus/usb/drivers/usbserial_generic", tree_.Root() + "/1-1:1.0/driver");
  EXPECT_EQ(Find("COM3").serialNumber, "PLAIN01");
  // The ids are settings: with the adapter's ids (any case) it is the sensor, the others are not.
  const std::string settings = platform::DefaultSerialPortsFile();
  fs::create_directories(fs::path(settings).parent_path());
  std::ofstream(settings) << "[UsbSensor]\r\nVendorId=0403\r\nProductId=6001\r\n";
  EXPECT_EQ(Find("COM3").instanceId, "");
  EXPECT_EQ(Find("COM5").instanceId, "USB\\VID_0403&PID_6001\\OTHER05");
  // Both ids must match: the sensor shares only the vendor id here, the adapter only the product id.
  std::ofstream(settings) << "[UsbSensor]\r\nVendorId=3C2A\r\nProductId=6001\r\n";
  EXPECT_EQ(Find("COM3").instanceId, "");
  EXPECT_EQ(Find("COM5").instanceId, "");
  std::ofstream(settings) << "[UsbSensor]\r\nVendorId=3c2a\r\nProductId=01a0\r\n";
  EXPECT_EQ(Find("COM3").serialNumber, "PLAIN01");
}

TEST_F(DiscoveryTest, TheTraceSaysWhyATtyWasSkipped) {
  const std::string folder = tree_.Root() + "/..";
  platform::Registry registry(platform::RegistryStore::InFolder(platform::DefaultRegistryFolder()));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\HALVORN SA\\DOR", true));
  registry.WriteInteger("Debug", 1);
  registry.WriteString("PathTrace", folder);
  // Two more sensors whose ttys the port table does not name: one named outside the rule, one
  // whose name by rule (COM60) the table gives another device.
  ::setenv("QV_SERIAL_PORTS", (std::string(::getenv("QV_SERIAL_PORTS")) + ";COM60=/dev/null").c_str(), 1);
  SensorSimulator outside{SensorSimulator::Framing::Envelope}, taken{SensorSimulator::Framing::Envelope};
  ASSERT_TRUE(outside.PlugIn(tree_.Identity("1-4", "ttyGS0", "OUTSIDE")));
  ASSERT_TRUE(taken.PlugIn(tree_.Identity("1-5", "ttyACM9", "TAKEN")));
  std::string none = "COM9";
  EXPECT_EQ(kpt_loader::IsSensorPort(none), 0);  // a walk over the whole tree
  const std::string trace = qvtesting::ReadText(folder + "/usb_discovery_Trace.txt");
  const std::string dev = tree_.DevFolder();
  for (const std::string& line : std::vector<std::string>{
           "1-3:1.0 (ttyUSB0) skipped: USB id 0403:6001 is not the sensor's 3C2A:01A0\r\n",
           "1-2:1.1 of a sensor skipped: the interface has no tty\r\n",
           "1-4:1.0 (" + dev +
               "/ttyGS0) skipped: the serial port table does not name the tty, and no name is given "
               "to a tty so named\r\n",
           "1-5:1.0 (" + dev +
               "/ttyACM9) skipped: the serial port table does not name the tty, and gives its name "
               "COM60 to another device\r\n"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\nin\n" << trace;
  }
  // It names devices and serial numbers: private to the user.
  EXPECT_EQ(std::filesystem::status(folder + "/usb_discovery_Trace.txt").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(DiscoveryTest, AParentMustBeThere) {
  namespace fs = std::filesystem;
  // The composite's parent device gone while its interface is still listed.
  const auto set = kpt_loader::DeviceInfoSet::Present();
  fs::remove_all(tree_.Root() + "/1-2");
  std::string serial;
  EXPECT_EQ(kpt_loader::GetUsbSerialNumber(set, {"1-2:1.0"}, "USB\\VID_3C2A&PID_01A0&MI_00\\1-2:1.0", &serial),
            kpt_loader::kTlUsbNoParent);
  EXPECT_EQ(kpt_loader::FillUsbDeviceRecord(nullptr, nullptr, nullptr), kpt_loader::kTlUsbPortClosed);
}

TEST_F(DiscoveryTest, AnUnpluggedSensorIsNoLongerFoundButStillKnown) {
  std::string port = "COM3";
  ASSERT_EQ(kpt_loader::IsSensorPort(port), 1);
  plain_.Unplug();
  EXPECT_EQ(Find("COM3").instanceId, "");
  EXPECT_EQ(kpt_loader::IsSensorPort(port), 1);
}

// The ports of the sensors seen are kept in a private file, so that a later run knows a sensor
// unplugged before it started.
TEST_F(DiscoveryTest, TheSensorsSeenAreKnownToLaterRuns) {
  const std::string file = platform::DataFolder() + "/known_sensor_ports";
  for (int round = 0; round < 2; ++round) {
    std::string none = "COM9";
    ASSERT_EQ(kpt_loader::IsSensorPort(none), 0);  // a walk over the whole tree
  }
  EXPECT_EQ(qvtesting::ReadText(file), "COM3\nCOM12\n");  // each once, in the order seen
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // An earlier run saw a sensor on COM77 that this one never met.
  qvtesting::WriteText(file, "COM3\nCOM12\nCOM77");
  struct Case {
    std::string port;
    int known;
  } const cases[] = {{"com77", 1}, {"COM7", 0}, {"COM5", 0}, {"COM777", 0}};
  for (const Case& c : cases) {
    std::string asked = c.port;
    EXPECT_EQ(kpt_loader::IsSensorPort(asked), c.known) << c.port;
  }
}

TEST_F(DiscoveryTest, RecordsCopyWhole) {
  UsbDeviceRecord record{};
  std::string port = "COM3";
  ASSERT_EQ(kpt_loader::FindSensorByPort(port, &record), 0);
  UsbDeviceRecord copy{};
  ASSERT_EQ(kpt_loader::CopyUsbDeviceRecord(&copy, &record), 0);
  EXPECT_STREQ(copy.serialNumber, "PLAIN01");
  EXPECT_NE(copy.serialNumber, record.serialNumber);
  EXPECT_EQ(kpt_loader::CopyUsbDeviceRecord(&copy, nullptr), kpt_loader::kTlUsbNullArgument);
  kpt_loader::FreeUsbDeviceRecord(&record);
  kpt_loader::FreeUsbDeviceRecord(&copy);
  EXPECT_EQ(copy.portName, nullptr);
  EXPECT_EQ(kpt_loader::FreeUsbDeviceRecord(nullptr), 0);
}

TEST_F(DiscoveryTest, HotPlugSourceTellsArrivalsAndRemovalsOfPorts) {
  kpt_loader::TreeHotPlugSource source(kpt_loader::UsbTree::FromEnvironment());
  ASSERT_GE(source.Fd(), 0);
  const auto next = [&] {
    pollfd ready{source.Fd(), POLLIN, 0};
    std::vector<kpt_loader::HotPlugEvent> events;
    while (events.empty() && ::poll(&ready, 1, 10000) == 1) events = source.Take();
    return events;
  };
  composite_.Unplug();
  auto events = next();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, kpt_loader::HotPlugEvent::Kind::Removal);
  EXPECT_EQ(events[0].portName, "COM12");
  ASSERT_TRUE(composite_.Replug());
  events = next();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, kpt_loader::HotPlugEvent::Kind::Arrival);
  EXPECT_EQ(events[0].portName, "COM12");
  // A sensor whose tty the table does not name comes and goes with its name by rule.
  SensorSimulator unnamed{SensorSimulator::Framing::Envelope};
  ASSERT_TRUE(unnamed.PlugIn(tree_.Identity("1-5", "ttyACM5", "UNNAMED")));
  events = next();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, kpt_loader::HotPlugEvent::Kind::Arrival);
  EXPECT_EQ(events[0].portName, "COM56");
  unnamed.Unplug();
  events = next();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, kpt_loader::HotPlugEvent::Kind::Removal);
  EXPECT_EQ(events[0].portName, "COM56");
}

}  // namespace
