#pragma once
// Arrivals and removals of USB serial ports, as the device-change broadcasts told them, each with
// the port name ("COMn") of its tty: its entry in the port table, or a sensor's name by rule
// (SensorPortDiscovery.h).
//
// Two sources: real devices are followed through udev's tty events; a sysfs-like tree that is
// not the system's own is watched with inotify, an entry that comes or goes with such a port
// giving the event. An entry that comes is read when
// it appears whole, so such a tree is changed by renaming a finished entry into place.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sensor_kit/loader/SensorPortDiscovery.h"

namespace kpt_loader {

struct HotPlugEvent {
  enum class Kind { Arrival, Removal } kind;
  std::string portName;
};

class HotPlugSource {
 public:
  virtual ~HotPlugSource() = default;
  // Readable when events are waiting; -1 when nothing can be watched.
  virtual int Fd() const = 0;
  // The events that have come since the last call.
  virtual std::vector<HotPlugEvent> Take() = 0;
};

// The tree watched with inotify.
class TreeHotPlugSource final : public HotPlugSource {
 public:
  explicit TreeHotPlugSource(UsbTree tree);
  TreeHotPlugSource(const TreeHotPlugSource&) = delete;
  TreeHotPlugSource& operator=(const TreeHotPlugSource&) = delete;
  ~TreeHotPlugSource() override;

  int Fd() const override { return fd_; }
  std::vector<HotPlugEvent> Take() override;

 private:
  UsbTree tree_;
  int fd_ = -1;
  std::vector<std::pair<std::string, std::string>> ports_;  // entry, port name
};

// udev for the system's own tree (under /sys), the inotify watch for any other.
std::unique_ptr<HotPlugSource> MakeHotPlugSource(const UsbTree& tree);

}  // namespace kpt_loader
