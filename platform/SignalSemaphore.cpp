#include "platform/SignalSemaphore.h"

namespace platform {

void SignalSemaphore::release() {
  std::lock_guard<std::mutex> hold(mutex_);
  set_ = true;
  signalled_.notify_one();
}

bool SignalSemaphore::wait(const DeviceClock& clock, int64_t timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!clock.waitUntil(hold, signalled_, clock.deadlineAfterMs(timeoutMs), [this] { return set_; })) return false;
  set_ = false;
  return true;
}

void SignalSemaphore::wait() {
  std::unique_lock<std::mutex> hold(mutex_);
  signalled_.wait(hold, [this] { return set_; });
  set_ = false;
}

}  // namespace platform
