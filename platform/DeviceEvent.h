#pragma once
// Events as device code made them on Windows: a manual-reset event stays signalled until it is
// reset and wakes every waiter; an automatic-reset event wakes one waiter and resets itself.
// Waits are measured on a device clock.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/DeviceClock.h"

namespace platform {

class DeviceEvent {
 public:
  enum class Reset { Manual, Automatic };
  // A time-out that never runs out.
  static constexpr int64_t kForever = -1;

  explicit DeviceEvent(Reset reset, bool signalled = false) : automatic_(reset == Reset::Automatic), set_(signalled) {}
  DeviceEvent(const DeviceEvent&) = delete;
  DeviceEvent& operator=(const DeviceEvent&) = delete;

  void Set();
  void ResetEvent();
  bool IsSet() const;
  // True when the event was signalled within the time-out, in milliseconds of the clock (an
  // automatic event is taken).
  bool Wait(const DeviceClock& clock, int64_t timeoutMs);
  // The index of the first signalled event within the time-out (an automatic one is taken), or
  // -1 when the time ran out.
  static int WaitAny(std::initializer_list<DeviceEvent*> events, const DeviceClock& clock, int64_t timeoutMs);

 private:
  bool automatic_;
  bool set_;
};

}  // namespace platform
