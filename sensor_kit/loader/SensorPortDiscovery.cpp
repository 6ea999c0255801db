#include "sensor_kit/loader/SensorPortDiscovery.h"

#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/PrivateFile.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "sensor_kit/loader/TlUsbCodes.h"

namespace kpt_loader {
namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

// The first line of an attribute file, without trailing blanks.
std::optional<std::string> Attribute(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The device entry an interface entry ("1-2:1.0") belongs to ("1-2").
std::string DeviceEntryOf(const std::string& entry) { return entry.substr(0, entry.find(':')); }

// The name of an interface's tty: tty/<name> (cdc_acm) or <name>/tty/<name> (USB serial
// drivers); empty when it has none.
std::string TtyOf(const fs::path& entry) {
  std::error_code error;
  fs::directory_iterator ttys(entry / "tty", error);
  if (!error && ttys != fs::directory_iterator()) return ttys->path().filename().string();
  for (const auto& child : fs::directory_iterator(entry, error)) {
    const std::string name = child.path().filename().string();
    if (name.rfind("tty", 0) == 0 && fs::is_directory(child.path() / "tty" / name, error)) return name;
  }
  return {};
}

// The port of an interface's tty through the port table; empty when it has none.
std::string PortOfTty(const UsbTree& tree, const fs::path& entry) {
  const std::string tty = TtyOf(entry);
  return tty.empty() ? std::string() : PortOfDeviceNode((fs::path(tree.devFolder) / tty).string());
}

// One line of the discovery trace, when the serial transport's trace switch is on.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  platform::Registry registry(platform::RegistryStore::InFolder(platform::DefaultRegistryFolder()));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  std::string folder;
  try {
    if (!registry.OpenKeyReadOnly("\\SOFTWARE\\HALVORN SA\\DOR") || registry.ReadInteger("Debug") == 0) return;
    folder = registry.ReadString("PathTrace");
  } catch (const platform::RegistryError&) {
    return;
  }
  if (folder.empty()) folder = platform::DataFolder() + "/trace";
  // Device names and serial numbers: private to the user, as the other traces.
  if (platform::CreatePrivateFolders(folder)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line - 2, format, args);
  va_end(args);
  if (length < 0) return;
  std::size_t used = std::min<std::size_t>(static_cast<std::size_t>(length), sizeof line - 3);
  line[used++] = '\r';
  line[used++] = '\n';
  std::string error;
  platform::AppendPrivateFile(folder + "/usb_discovery_Trace.txt", {reinterpret_cast<const uint8_t*>(line), used},
                              error);
}

// Whether an interface entry is a sensor's tty with a port; says in the trace why not, for every
// tty and every interface of a device with the sensor's ids.
bool IsSensorInterface(const DeviceInfoSet& set, const std::string& entry, std::string* port) {
  if (entry.find(':') == std::string::npos) return false;  // a device, not an interface
  const fs::path folder = fs::path(set.tree.root) / entry;
  const fs::path device = fs::path(set.tree.root) / DeviceEntryOf(entry);
  const std::string tty = TtyOf(folder);
  const std::string vendor = Upper(Attribute(device / "idVendor").value_or(""));
  const std::string product = Upper(Attribute(device / "idProduct").value_or(""));
  const bool sensor = vendor == set.sensorId.vendor && product == set.sensorId.product;
  if (!sensor) {
    if (!tty.empty()) {
      Trace("%s (%s) skipped: USB id %s:%s is not the sensor's %s:%s", entry.c_str(), tty.c_str(), vendor.c_str(),
            product.c_str(), set.sensorId.vendor.c_str(), set.sensorId.product.c_str());
    }
    return false;
  }
  if (tty.empty()) {
    Trace("%s of a sensor skipped: the interface has no tty", entry.c_str());
    return false;
  }
  *port = PortOfDeviceNode((fs::path(set.tree.devFolder) / tty).string());
  if (port->empty()) {
    Trace("%s (%s/%s) skipped: the tty has no COM entry in the serial port table", entry.c_str(),
          set.tree.devFolder.c_str(), tty.c_str());
    return false;
  }
  return true;
}

// The entries of the system's own tree, as udev knows them.
std::vector<std::string> UdevEntries() {
  std::vector<std::string> entries;
  udev* context = ::udev_new();
  if (context == nullptr) return entries;
  if (udev_enumerate* enumerate = ::udev_enumerate_new(context)) {
    ::udev_enumerate_add_match_subsystem(enumerate, "usb");
    ::udev_enumerate_scan_devices(enumerate);
    udev_list_entry* item = nullptr;
    udev_list_entry_foreach(item, ::udev_enumerate_get_list_entry(enumerate)) {
      const char* path = ::udev_list_entry_get_name(item);
      if (path != nullptr) entries.push_back(fs::path(path).filename().string());
    }
    ::udev_enumerate_unref(enumerate);
  }
  ::udev_unref(context);
  return entries;
}

// Never destroyed: the device monitor's thread may still ask while the program exits.
std::mutex& KnownMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::set<std::string>& KnownPorts() {
  static auto* ports = new std::set<std::string>;
  return *ports;
}

char* HeapText(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char* HeapCopy(const char* text) { return text != nullptr ? HeapText(text) : nullptr; }

// "USB\VID_vvvv&PID_pppp" of a device entry.
std::optional<std::string> DeviceIdOf(const UsbTree& tree, const std::string& device) {
  const fs::path folder = fs::path(tree.root) / device;
  const auto vendor = Attribute(folder / "idVendor"), product = Attribute(folder / "idProduct");
  if (!vendor || !product) return std::nullopt;
  return "USB\\VID_" + Upper(*vendor) + "&PID_" + Upper(*product);
}

// The instance identifier of a device: its hardware identifier and serial number (or, without
// one, its place on the bus).
std::optional<std::string> DeviceInstanceIdOf(const UsbTree& tree, const std::string& device) {
  const auto base = DeviceIdOf(tree, device);
  if (!base) return std::nullopt;
  const auto serial = Attribute(fs::path(tree.root) / device / "serial");
  return *base + "\\" + (serial ? *serial : device);
}

// The instance identifier of an interface's serial port: the device's own for a
// single-interface device, one of the interface for a composite device.
std::optional<std::string> InstanceIdOf(const UsbTree& tree, const std::string& entry) {
  const std::string device = DeviceEntryOf(entry);
  const auto interfaces = Attribute(fs::path(tree.root) / device / "bNumInterfaces");
  if (!interfaces || std::atoi(interfaces->c_str()) <= 1) return DeviceInstanceIdOf(tree, device);
  const auto base = DeviceIdOf(tree, device);
  const auto number = Attribute(fs::path(tree.root) / entry / "bInterfaceNumber");
  if (!base || !number) return std::nullopt;
  return *base + "&MI_" + Upper(*number) + "\\" + entry;
}

}  // namespace

UsbTree UsbTree::FromEnvironment() {
  return {Environment("QV_USB_DEVICES", "/sys/bus/usb/devices"), Environment("QV_USB_DEV_FOLDER", "/dev")};
}

UsbSensorId UsbSensorId::FromSettings() {
  UsbSensorId id;
  std::ifstream in(platform::DefaultSerialPortsFile(), std::ios::binary);
  if (!in) return id;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (const auto vendor = platform::ProfileLookup(text, "UsbSensor", "VendorId"); vendor && !vendor->empty()) {
    id.vendor = Upper(*vendor);
  }
  if (const auto product = platform::ProfileLookup(text, "UsbSensor", "ProductId"); product && !product->empty()) {
    id.product = Upper(*product);
  }
  return id;
}

DeviceInfoSet DeviceInfoSet::Present() {
  DeviceInfoSet set{UsbTree::FromEnvironment(), UsbSensorId::FromSettings(), {}};
  std::vector<std::string> names;
  if (set.tree.root.rfind("/sys/", 0) == 0) {
    names = UdevEntries();
  } else {
    std::error_code error;
    for (const auto& item : fs::directory_iterator(set.tree.root, error))
      names.push_back(item.path().filename().string());
  }
  for (const std::string& name : names) {
    if (!name.empty() && name[0] != '.') set.elements.push_back({name});
  }
  std::sort(set.elements.begin(), set.elements.end(),
            [](const DeviceElement& a, const DeviceElement& b) { return a.entry < b.entry; });
  return set;
}

int NextSensorPort(const DeviceInfoSet& set, DeviceElement* element, uint32_t* index, std::string* portName) {
  for (; *index < set.elements.size(); ++*index) {
    const DeviceElement& candidate = set.elements[*index];
    std::string port;
    if (!IsSensorInterface(set, candidate.entry, &port)) continue;
    *element = candidate;
    *portName = Upper(port);
    ++*index;
    std::lock_guard hold(KnownMutex());
    KnownPorts().insert(*portName);
    return 1;
  }
  return 0;
}

int FindSensorByPort(std::string& portName, UsbDeviceRecord* record) {
  portName = Upper(portName);
  const DeviceInfoSet set = DeviceInfoSet::Present();
  DeviceElement element;
  std::string port;
  for (uint32_t index = 0; NextSensorPort(set, &element, &index, &port) == 1;) {
    if (port == portName) return FillUsbDeviceRecord(&set, &element, record);
  }
  return kTlUsbOk;
}

int IsSensorPort(std::string& portName) {
  portName = Upper(portName);
  const DeviceInfoSet set = DeviceInfoSet::Present();
  DeviceElement element;
  std::string port;
  for (uint32_t index = 0; NextSensorPort(set, &element, &index, &port) == 1;) {
    if (port == portName) return 1;
  }
  std::lock_guard hold(KnownMutex());
  return KnownPorts().count(portName) != 0 ? 1 : 0;
}

std::string PortOfDeviceNode(const std::string& node) {
  std::error_code error;
  const platform::SerialPortTable table = platform::SerialPortTable::FromSettings();
  for (int number : table.Numbers()) {
    const std::string name = "COM" + std::to_string(number);
    const auto path = table.DevicePath(name);
    if (path && (*path == node || fs::equivalent(*path, node, error))) return name;
  }
  return {};
}

std::string PortOfEntry(const UsbTree& tree, const std::string& entry) {
  return Upper(PortOfTty(tree, fs::path(tree.root) / entry));
}

int FillUsbDeviceRecord(const DeviceInfoSet* set, const DeviceElement* element, UsbDeviceRecord* record) {
  if (set == nullptr || element == nullptr || record == nullptr) return kTlUsbPortClosed;
  const auto instance = InstanceIdOf(set->tree, element->entry);
  if (!instance) return kTlUsbQueryFailed;
  std::string serial;
  if (const int result = GetUsbSerialNumber(*set, *element, *instance, &serial); result != kTlUsbOk) return result;
  const std::string port = PortOfTty(set->tree, fs::path(set->tree.root) / element->entry);
  const auto description = Attribute(fs::path(set->tree.root) / DeviceEntryOf(element->entry) / "product");
  if (port.empty() || !description) return kTlUsbQueryFailed;
  UsbDeviceRecord filled{HeapText(*instance), HeapText(serial), HeapText(*description), HeapText(Upper(port))};
  if (!filled.instanceId || !filled.serialNumber || !filled.description || !filled.portName) {
    FreeUsbDeviceRecord(&filled);
    return kTlUsbNoMemory;
  }
  FreeUsbDeviceRecord(record);
  *record = filled;
  return kTlUsbOk;
}

int GetUsbSerialNumber(const DeviceInfoSet& set, const DeviceElement& element, const std::string& instanceId,
                       std::string* serialNumber) {
  std::string identifier = instanceId;
  if (instanceId.find("&MI_00\\") != std::string::npos) {
    // Interface 0 of a composite device: the serial number is the parent device's.
    const std::string parent = DeviceEntryOf(element.entry);
    std::error_code error;
    if (!fs::is_directory(fs::path(set.tree.root) / parent, error)) return kTlUsbNoParent;
    const auto parentId = DeviceInstanceIdOf(set.tree, parent);
    if (!parentId) return kTlUsbQueryFailed;
    identifier = *parentId;
  }
  *serialNumber = identifier.substr(identifier.rfind('\\') + 1);
  return kTlUsbOk;
}

int CopyUsbDeviceRecord(UsbDeviceRecord* destination, const UsbDeviceRecord* source) {
  if (source == nullptr || destination == nullptr) return kTlUsbNullArgument;
  UsbDeviceRecord copy{HeapCopy(source->instanceId), HeapCopy(source->serialNumber), HeapCopy(source->description),
                       HeapCopy(source->portName)};
  if ((source->instanceId && !copy.instanceId) || (source->serialNumber && !copy.serialNumber) ||
      (source->description && !copy.description) || (source->portName && !copy.portName)) {
    FreeUsbDeviceRecord(&copy);
    return kTlUsbNoMemory;
  }
  *destination = copy;
  return kTlUsbOk;
}

int FreeUsbDeviceRecord(UsbDeviceRecord* record) {
  if (record == nullptr) return kTlUsbOk;
  for (char** text : {&record->instanceId, &record->serialNumber, &record->description, &record->portName}) {
    std::free(*text);
    *text = nullptr;
  }
  return kTlUsbOk;
}

}  // namespace kpt_loader
