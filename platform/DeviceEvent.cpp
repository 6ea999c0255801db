#include "platform/DeviceEvent.h"

#include <condition_variable>
#include <mutex>

namespace platform {
namespace {

// One lock and wake-up for every event, so a wait on several needs nothing more; device code
// holds few events and signals them seldom. Never destroyed: a device thread that the program
// did not stop (a USB monitor still running as the process exits) may signal an event after the
// other statics are gone.
std::mutex& Lock() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}
std::condition_variable& Changed() {
  static auto* const changed = new std::condition_variable;
  return *changed;
}

}  // namespace

void DeviceEvent::Set() {
  {
    std::lock_guard hold(Lock());
    set_ = true;
  }
  Changed().notify_all();
}

void DeviceEvent::ResetEvent() {
  std::lock_guard hold(Lock());
  set_ = false;
}

bool DeviceEvent::IsSet() const {
  std::lock_guard hold(Lock());
  return set_;
}

bool DeviceEvent::Wait(const DeviceClock& clock, int64_t timeoutMs) { return WaitAny({this}, clock, timeoutMs) == 0; }

int DeviceEvent::WaitAny(std::initializer_list<DeviceEvent*> events, const DeviceClock& clock, int64_t timeoutMs) {
  std::unique_lock hold(Lock());
  int found = -1;
  const auto ready = [&] {
    int index = 0;
    for (DeviceEvent* event : events) {
      if (event->set_) {
        found = index;
        if (event->automatic_) event->set_ = false;
        return true;
      }
      ++index;
    }
    return false;
  };
  if (timeoutMs == kForever) {
    Changed().wait(hold, ready);
  } else if (!clock.waitUntil(hold, Changed(), clock.deadlineAfterMs(timeoutMs), ready)) {
    return -1;
  }
  return found;
}

}  // namespace platform
