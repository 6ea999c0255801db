#include "sensor_kit/loader/HotPlugSource.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kpt_loader {

HotPlugSource::HotPlugSource(UsbTree tree) : tree_(std::move(tree)) {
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

HotPlugSource::~HotPlugSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<HotPlugEvent> HotPlugSource::Take() {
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
