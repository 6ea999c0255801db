#pragma once
// Events as device code made them on Windows: a manual-reset event stays signalled until it is
// reset and wakes every waiter; an automatic-reset event wakes one waiter and resets itself.
// Waits take real time; device code converts its time-outs first (DeviceTime.h).

#include <chrono>
#include <cstddef>
#include <initializer_list>

namespace platform {

class DeviceEvent {
 public:
  enum class Reset { Manual, Automatic };
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

  explicit DeviceEvent(Reset reset, bool signalled = false) : automatic_(reset == Reset::Automatic), set_(signalled) {}
  DeviceEvent(const DeviceEvent&) = delete;
  DeviceEvent& operator=(const DeviceEvent&) = delete;

  void Set();
  void ResetEvent();
  bool IsSet() const;
  // True when the event was signalled within the time-out (an automatic event is taken).
  bool Wait(std::chrono::milliseconds timeout);
  // The index of the first signalled event within the time-out (an automatic one is taken), or
  // -1 when the time ran out.
  static int WaitAny(std::initializer_list<DeviceEvent*> events, std::chrono::milliseconds timeout);

 private:
  bool automatic_;
  bool set_;
};

}  // namespace platform
