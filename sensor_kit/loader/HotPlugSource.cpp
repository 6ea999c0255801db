#include "sensor_kit/loader/HotPlugSource.h"

#include <libudev.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kpt_loader {
namespace {

// udev's tty events; a node without a port (in the port table, or a present sensor's by rule) is
// no sensor port. A removed node's sensor has left the tree already: its port is the one its
// arrival (or the listing at the start) gave.
class UdevHotPlugSource final : public HotPlugSource {
 public:
  UdevHotPlugSource() {
    udev_ = ::udev_new();
    if (udev_ == nullptr) return;
    monitor_ = ::udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_ == nullptr || ::udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr) < 0 ||
        ::udev_monitor_enable_receiving(monitor_) < 0) {
      return;
    }
    fd_ = ::udev_monitor_get_fd(monitor_);
    const DeviceInfoSet present = DeviceInfoSet::Present();
    DeviceElement element;
    std::string port;
    for (uint32_t index = 0; NextSensorPort(present, &element, &index, &port) == 1;) {
      const std::string tty = NodeOfEntry(present.tree, element.entry);
      if (!tty.empty()) ports_.emplace_back(tty, port);
    }
  }
  UdevHotPlugSource(const UdevHotPlugSource&) = delete;
  UdevHotPlugSource& operator=(const UdevHotPlugSource&) = delete;
  ~UdevHotPlugSource() override {
    if (monitor_ != nullptr) ::udev_monitor_unref(monitor_);
    if (udev_ != nullptr) ::udev_unref(udev_);
  }

  int Fd() const override { return fd_; }

  std::vector<HotPlugEvent> Take() override {
    std::vector<HotPlugEvent> events;
    if (fd_ < 0) return events;
    while (udev_device* device = ::udev_monitor_receive_device(monitor_)) {
      const char* action = ::udev_device_get_action(device);
      const char* node = ::udev_device_get_devnode(device);
      if (node != nullptr && action != nullptr) Follow(action, node, &events);
      ::udev_device_unref(device);
    }
    return events;
  }

 private:
  void Follow(const char* action, const std::string& node, std::vector<HotPlugEvent>* events) {
    const auto known = std::find_if(ports_.begin(), ports_.end(), [&](const auto& p) { return p.first == node; });
    if (std::strcmp(action, "add") == 0) {
      std::string port = PortOfNode(node);
      if (port.empty()) return;
      if (known != ports_.end()) ports_.erase(known);
      ports_.emplace_back(node, port);
      events->push_back({HotPlugEvent::Kind::Arrival, std::move(port)});
    } else if (std::strcmp(action, "remove") == 0) {
      std::string port = known != ports_.end() ? known->second : PortOfDeviceNode(node);
      if (known != ports_.end()) ports_.erase(known);
      if (!port.empty()) events->push_back({HotPlugEvent::Kind::Removal, std::move(port)});
    }
  }

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  int fd_ = -1;
  std::vector<std::pair<std::string, std::string>> ports_;  // node, port name
};

}  // namespace

std::unique_ptr<HotPlugSource> MakeHotPlugSource(const UsbTree& tree) {
  if (tree.root.rfind("/sys/", 0) == 0) return std::make_unique<UdevHotPlugSource>();
  return std::make_unique<TreeHotPlugSource>(tree);
}

TreeHotPlugSource::TreeHotPlugSource(UsbTree tree) : tree_(std::move(tree)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  if (::inotify_add_watch(fd_, tree_.root.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // The ports of entries already there, so that their removal can be told.
  for (const DeviceElement& element : DeviceInfoSet::Present().elements) {
    std::string port = PortOfEntry(tree_, element.entry);
    if (!port.empty()) ports_.emplace_back(element.entry, std::move(port));
  }
}

TreeHotPlugSource::~TreeHotPlugSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<HotPlugEvent> TreeHotPlugSource::Take() {
  std::vector<HotPlugEvent> events;
  if (fd_ < 0) return events;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->len == 0 || event->name[0] == '.') continue;
      const std::string entry = event->name;
      const auto known = std::find_if(ports_.begin(), ports_.end(), [&](const auto& p) { return p.first == entry; });
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        std::string port = PortOfEntry(tree_, entry);
        if (port.empty()) continue;
        if (known != ports_.end()) ports_.erase(known);
        ports_.emplace_back(entry, port);
        events.push_back({HotPlugEvent::Kind::Arrival, std::move(port)});
      } else if (known != ports_.end()) {
        events.push_back({HotPlugEvent::Kind::Removal, known->second});
        ports_.erase(known);
      }
    }
  }
  return events;
}

}  // namespace kpt_loader
