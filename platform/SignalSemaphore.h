#pragma once
// A semaphore of count 0 and maximum 1, as device code made them on Windows: a release while it
// is signalled does nothing, so several releases before a wait wake the waiter once.

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/DeviceClock.h"

namespace platform {

class SignalSemaphore {
 public:
  void release();
  // Takes the signal, waiting at most `timeoutMs` on `clock`; false when the time ran out.
  bool wait(const DeviceClock& clock, int64_t timeoutMs);
  // Takes the signal, waiting as long as it takes.
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable signalled_;
  bool set_ = false;
};

}  // namespace platform
