#pragma once
// Arrivals and removals of USB serial ports, as the device-change broadcasts told them: the
// entries of the sysfs-like tree (SensorPortDiscovery.h) are watched, and an entry that comes
// or goes with a tty in the port table gives an event with its port name. An entry that comes
// is read when it appears whole, so a tree is changed by renaming a finished entry into place.

#include <string>
#include <vector>

#include "sensor_kit/loader/SensorPortDiscovery.h"

namespace kpt_loader {

struct HotPlugEvent {
  enum class Kind { Arrival, Removal } kind;
  std::string portName;
};

class HotPlugSource {
 public:
  explicit HotPlugSource(UsbTree tree);
  HotPlugSource(const HotPlugSource&) = delete;
  HotPlugSource& operator=(const HotPlugSource&) = delete;
  ~HotPlugSource();

  // Readable when events are waiting; -1 when the tree cannot be watched.
  int Fd() const { return fd_; }
  // The events that have come since the last call.
  std::vector<HotPlugEvent> Take();

 private:
  UsbTree tree_;
  int fd_ = -1;
  std::vector<std::pair<std::string, std::string>> ports_;  // entry, port name
};

}  // namespace kpt_loader
