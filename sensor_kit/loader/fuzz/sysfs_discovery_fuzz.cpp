// The text of the sysfs-like USB tree that the discovery reads. The input's lines are a device's
// idVendor, idProduct, serial, product and bNumInterfaces, its interface's bInterfaceNumber and
// the name of the interface's tty; the tree is written with them and searched for sensors.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sensor_kit/loader/SensorPortDiscovery.h"

namespace {

namespace fs = std::filesystem;
namespace kl = kpt_loader;

std::string g_folder;

void RemoveFolder() {
  std::error_code ignored;
  fs::remove_all(g_folder, ignored);
}

void Write(const fs::path& file, std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

// A name the tree's listing could give: one path component.
bool IsEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = (fs::temp_directory_path() / "sysfs-fuzz-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 0;
  g_folder = folder;
  std::atexit(RemoveFolder);
  fs::create_directories(g_folder + "/dev");
  Write(g_folder + "/dev/ttyACM0", "");
  ::setenv("XDG_CONFIG_HOME", g_folder.c_str(), 1);
  ::setenv("XDG_DATA_HOME", g_folder.c_str(), 1);
  ::setenv("QV_USB_DEVICES", (g_folder + "/usb").c_str(), 1);
  ::setenv("QV_USB_DEV_FOLDER", (g_folder + "/dev").c_str(), 1);
  ::setenv("QV_SERIAL_PORTS", ("COM3=" + g_folder + "/dev/ttyACM0").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (size_t at = 0; at <= text.size() && lines.size() < 7;) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  lines.resize(7);
  const std::string tty = IsEntryName(lines[6]) ? std::string(lines[6]) : "ttyACM0";

  const fs::path root = g_folder + "/usb";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root / "1-1");
  fs::create_directories(root / "1-1:1.0" / "tty" / tty);
  const char* deviceFiles[] = {"idVendor", "idProduct", "serial", "product", "bNumInterfaces"};
  for (size_t i = 0; i < std::size(deviceFiles); ++i) Write(root / "1-1" / deviceFiles[i], lines[i]);
  Write(root / "1-1:1.0" / "bInterfaceNumber", lines[5]);

  kl::DeviceInfoSet set;
  set.tree = kl::UsbTree::FromEnvironment();
  set.elements = {{"1-1"}, {"1-1:1.0"}};
  kl::DeviceElement element;
  uint32_t index = 0;
  std::string port;
  while (kl::NextSensorPort(set, &element, &index, &port) == 1) {
    UsbDeviceRecord record{};
    if (kl::FillUsbDeviceRecord(&set, &element, &record) == 0) kl::FreeUsbDeviceRecord(&record);
    std::string serial;
    kl::GetUsbSerialNumber(set, element, element.entry, &serial);
  }
  for (const kl::DeviceElement& entry : set.elements) kl::PortOfEntry(set.tree, entry.entry);
  return 0;
}
