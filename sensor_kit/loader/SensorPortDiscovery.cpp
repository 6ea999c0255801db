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
#include <optional>
#include <string_view>

#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/LockedFile.h"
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

// The ttys that take a name by rule: a family's name prefix, the number its tty 0 takes, and how
// many follow.
struct TtyFamily {
  const char* prefix;
  int first;
  int count;
};
constexpr TtyFamily kNamedTtys[] = {{"ttyACM", 51, 25}, {"ttyUSB", 76, 24}};

// The number a sensor's tty is named by rule, or 0 for a name outside the rule.
int GivenPortNumber(const std::string& tty) {
  for (const TtyFamily& family : kNamedTtys) {
    const std::string_view prefix = family.prefix;
    if (tty.size() <= prefix.size() || tty.size() > prefix.size() + 3 || tty.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string digits = tty.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    if (digits.size() > 1 && digits[0] == '0') return 0;
    const int number = std::atoi(digits.c_str());
    return number < family.count ? family.first + number : 0;
  }
  return 0;
}

// What an interface entry of the tree is.
struct InterfaceLook {
  enum class Kind { NotInterface, Foreign, NoTty, OutsideTheRule, NameTaken, Sensor } kind;
  std::string tty, vendor, product;
  std::string port;  // a sensor's: through the port table, else by rule
  int givenNumber = 0;
};

InterfaceLook LookAt(const UsbTree& tree, const UsbSensorId& sensorId, const std::string& entry) {
  InterfaceLook look{InterfaceLook::Kind::NotInterface, {}, {}, {}, {}, 0};
  if (entry.find(':') == std::string::npos) return look;  // a device, not an interface
  const fs::path device = fs::path(tree.root) / DeviceEntryOf(entry);
  look.tty = TtyOf(fs::path(tree.root) / entry);
  look.vendor = Upper(Attribute(device / "idVendor").value_or(""));
  look.product = Upper(Attribute(device / "idProduct").value_or(""));
  if (look.vendor != sensorId.vendor || look.product != sensorId.product) {
    look.kind = InterfaceLook::Kind::Foreign;
    return look;
  }
  if (look.tty.empty()) {
    look.kind = InterfaceLook::Kind::NoTty;
    return look;
  }
  look.kind = InterfaceLook::Kind::Sensor;
  look.port = PortOfDeviceNode((fs::path(tree.devFolder) / look.tty).string());
  if (!look.port.empty()) return look;
  look.givenNumber = GivenPortNumber(look.tty);
  if (look.givenNumber == 0) {
    look.kind = InterfaceLook::Kind::OutsideTheRule;
    return look;
  }
  // The table pins its names: one it gives another device is not given again.
  const std::vector<int> pinned = platform::SerialPortTable::FromSettings().Numbers();
  if (std::find(pinned.begin(), pinned.end(), look.givenNumber) != pinned.end()) {
    look.kind = InterfaceLook::Kind::NameTaken;
    return look;
  }
  look.port = "COM" + std::to_string(look.givenNumber);
  return look;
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
  const InterfaceLook look = LookAt(set.tree, set.sensorId, entry);
  const std::string node = set.tree.devFolder + "/" + look.tty;
  switch (look.kind) {
    case InterfaceLook::Kind::NotInterface:
      return false;
    case InterfaceLook::Kind::Foreign:
      if (!look.tty.empty()) {
        Trace("%s (%s) skipped: USB id %s:%s is not the sensor's %s:%s", entry.c_str(), look.tty.c_str(),
              look.vendor.c_str(), look.product.c_str(), set.sensorId.vendor.c_str(), set.sensorId.product.c_str());
      }
      return false;
    case InterfaceLook::Kind::NoTty:
      Trace("%s of a sensor skipped: the interface has no tty", entry.c_str());
      return false;
    case InterfaceLook::Kind::OutsideTheRule:
      Trace("%s (%s) skipped: the serial port table does not name the tty, and no name is given to a tty so named",
            entry.c_str(), node.c_str());
      return false;
    case InterfaceLook::Kind::NameTaken:
      Trace("%s (%s) skipped: the serial port table does not name the tty, and gives its name COM%d to another device",
            entry.c_str(), node.c_str(), look.givenNumber);
      return false;
    case InterfaceLook::Kind::Sensor:
      *port = look.port;
      return true;
  }
  return false;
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

// The ports of the sensors ever seen, one a line, kept across runs.
std::string KnownPortsFile() { return platform::DataFolder() + "/known_sensor_ports"; }

bool HasLine(const std::string& text, const std::string& line) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (text.compare(at, end - at, line) == 0) return true;
    at = end + 1;
  }
  return false;
}

bool KnownPort(const std::string& port) {
  std::string content;
  return !platform::ReadWholeFile(KnownPortsFile(), content) && HasLine(content, port);
}

// A sensor seen on the port: known from now on, also to later runs and other programs.
void RememberPort(const std::string& port) {
  if (KnownPort(port) || platform::CreatePrivateFolders(platform::DataFolder())) return;
  (void)platform::RewriteFileLocked(
      KnownPortsFile(),
      [&](std::string& content) {
        if (HasLine(content, port)) return false;
        if (!content.empty() && content.back() != '\n') content += '\n';
        content += port + "\n";
        return true;
      },
      platform::FileMode::Private);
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

namespace {

// The tty of the present sensor that a port name given by rule stands for.
std::optional<std::string> NodeOfGivenPort(int number) {
  const DeviceInfoSet set = DeviceInfoSet::Present();
  for (const DeviceElement& element : set.elements) {
    const InterfaceLook look = LookAt(set.tree, set.sensorId, element.entry);
    if (look.kind == InterfaceLook::Kind::Sensor && look.givenNumber == number) {
      return (fs::path(set.tree.devFolder) / look.tty).string();
    }
  }
  return std::nullopt;
}

// Every port table of this library opens the names given by rule.
[[maybe_unused]] const bool kGivenPortsOpen = (platform::SerialPortTable::SetGivenPorts(&NodeOfGivenPort), true);

}  // namespace

int NextSensorPort(const DeviceInfoSet& set, DeviceElement* element, uint32_t* index, std::string* portName) {
  for (; *index < set.elements.size(); ++*index) {
    const DeviceElement& candidate = set.elements[*index];
    std::string port;
    if (!IsSensorInterface(set, candidate.entry, &port)) continue;
    *element = candidate;
    *portName = Upper(port);
    ++*index;
    RememberPort(*portName);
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
  return KnownPort(portName) ? 1 : 0;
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
  const InterfaceLook look = LookAt(tree, UsbSensorId::FromSettings(), entry);
  if (look.kind != InterfaceLook::Kind::Sensor) return Upper(PortOfTty(tree, fs::path(tree.root) / entry));
  RememberPort(look.port);
  return look.port;
}

std::string NodeOfEntry(const UsbTree& tree, const std::string& entry) {
  const std::string tty = TtyOf(fs::path(tree.root) / entry);
  return tty.empty() ? std::string() : (fs::path(tree.devFolder) / tty).string();
}

std::string PortOfNode(const std::string& node) {
  const DeviceInfoSet set = DeviceInfoSet::Present();
  std::error_code error;
  for (const DeviceElement& element : set.elements) {
    const InterfaceLook look = LookAt(set.tree, set.sensorId, element.entry);
    if (look.kind != InterfaceLook::Kind::Sensor) continue;
    const fs::path tty = fs::path(set.tree.devFolder) / look.tty;
    if (tty != node && !fs::equivalent(tty, node, error)) continue;
    RememberPort(look.port);
    return look.port;
  }
  return PortOfDeviceNode(node);
}

int FillUsbDeviceRecord(const DeviceInfoSet* set, const DeviceElement* element, UsbDeviceRecord* record) {
  if (set == nullptr || element == nullptr || record == nullptr) return kTlUsbPortClosed;
  const auto instance = InstanceIdOf(set->tree, element->entry);
  if (!instance) return kTlUsbQueryFailed;
  std::string serial;
  if (const int result = GetUsbSerialNumber(*set, *element, *instance, &serial); result != kTlUsbOk) return result;
  std::string port = PortOfTty(set->tree, fs::path(set->tree.root) / element->entry);
  if (port.empty()) port = LookAt(set->tree, set->sensorId, element->entry).port;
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
