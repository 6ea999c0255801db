#include "platform/DeviceClock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

int64_t DeviceClock::deadlineAfterMs(int64_t ms) const {
  return counter() + std::max<int64_t>(ms, 0) * frequency() / 1000;
}

int64_t DeviceClock::ticksToMs(int64_t ticks) const { return ticks * 1000 / frequency(); }

// The real milliseconds to wait for the next look at the counter, or -1 once the deadline has
// passed.
static int nextSliceMs(const DeviceClock& clock, int64_t deadline, int sliceMs) {
  int64_t left = deadline - clock.counter();
  if (left <= 0) return -1;
  // Round up, so that a wait on the real clock does not wake just before its deadline.
  int64_t leftMs = (left * 1000 + clock.frequency() - 1) / clock.frequency();
  if (sliceMs >= 0) leftMs = std::min<int64_t>(leftMs, sliceMs);
  return static_cast<int>(std::min<int64_t>(leftMs, 1'000'000));
}

bool DeviceClock::waitFd(int fd, short events, int64_t deadline) const {
  for (;;) {
    pollfd entry{fd, events, 0};
    int sliceMs = nextSliceMs(*this, deadline, realSliceMs());
    int ready = ::poll(&entry, 1, sliceMs < 0 ? 0 : sliceMs);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;
    if (sliceMs < 0) return false;
  }
}

bool DeviceClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, int64_t deadline,
                            const std::function<bool()>& ready) const {
  for (;;) {
    if (ready()) return true;
    int sliceMs = nextSliceMs(*this, deadline, realSliceMs());
    if (sliceMs < 0) return false;
    condition.wait_for(lock, std::chrono::milliseconds(sliceMs));
  }
}

void DeviceClock::sleepUntil(int64_t deadline) const {
  for (int sliceMs; (sliceMs = nextSliceMs(*this, deadline, realSliceMs())) >= 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
  }
}

int64_t SystemDeviceClock::counter() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::time_t SystemDeviceClock::calendarSeconds() const { return std::time(nullptr); }

int64_t ManualDeviceClock::counter() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return micros_;
}

// A fixed calendar start keeps tests reproducible.
std::time_t ManualDeviceClock::calendarSeconds() const { return 1'700'000'000 + counter() / 1'000'000; }

void ManualDeviceClock::advanceMs(int64_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  micros_ += ms * 1000;
}

const DeviceClock& systemDeviceClock() {
  static const SystemDeviceClock clock;
  return clock;
}

}  // namespace platform
