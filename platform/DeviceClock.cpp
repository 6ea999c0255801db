#include "platform/DeviceClock.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform {

int64_t DeviceClock::deadlineAfterMs(int64_t ms) const {
  return counter() + std::max<int64_t>(ms, 0) * frequency() / 1000;
}

int64_t DeviceClock::ticksToMs(int64_t ticks) const { return ticks * 1000 / frequency(); }

int DeviceClock::realWaitMs(int64_t deadline) const {
  const int64_t left = deadline - counter();
  if (left <= 0) return -1;
  return static_cast<int>(std::min<int64_t>(realSliceMs(left), 1'000'000));
}

bool DeviceClock::waitFd(int fd, short events, int64_t deadline) const {
  for (;;) {
    pollfd entry{fd, events, 0};
    int sliceMs = realWaitMs(deadline);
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
    int sliceMs = realWaitMs(deadline);
    if (sliceMs < 0) return false;
    condition.wait_for(lock, std::chrono::milliseconds(sliceMs));
  }
}

void DeviceClock::sleepUntil(int64_t deadline) const {
  for (int sliceMs; (sliceMs = realWaitMs(deadline)) >= 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
  }
}

int64_t SystemDeviceClock::counter() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::time_t SystemDeviceClock::calendarSeconds() const { return std::time(nullptr); }

// Rounded up, so that a wait does not wake just before its deadline.
int64_t SystemDeviceClock::realSliceMs(int64_t ticksLeft) const { return (ticksLeft + 999'999) / 1'000'000; }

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

int64_t SkippingDeviceClock::counter() const { return systemDeviceClock().counter() + skipped_.load(); }

std::time_t SkippingDeviceClock::calendarSeconds() const {
  return std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::now() + std::chrono::nanoseconds(skipped_.load())));
}

void SkippingDeviceClock::sleepUntil(int64_t deadline) const {
  // Skips to the deadline unless another move has already passed it (pauses side by side overlap,
  // as they do in real time).
  const int64_t now = systemDeviceClock().counter();
  int64_t skipped = skipped_.load();
  while (now + skipped < deadline && !skipped_.compare_exchange_weak(skipped, deadline - now)) {
  }
}

void SkippingDeviceClock::advanceMs(int64_t ms) { skipped_ += std::max<int64_t>(ms, 0) * 1'000'000; }

// Short enough that a wait notices a move soon, rounded up like the system clock's.
int64_t SkippingDeviceClock::realSliceMs(int64_t ticksLeft) const {
  return std::min<int64_t>((ticksLeft + 999'999) / 1'000'000, 5);
}

namespace {

using ClockSlot = std::atomic<const DeviceClock*>;

}  // namespace
}  // namespace platform

// The slot of the clock a test put in place. Every copy of this unit in the process (each device
// library carries one) takes the slot of the first copy the dynamic linker makes known by this
// name, which a program exports (a link option of qv_platform_devices) and a library exports
// unless it hides the static libraries in it; without one, its own.
extern "C" __attribute__((visibility("default"))) platform::ClockSlot* qv_process_device_clock_slot() {
  static platform::ClockSlot slot{nullptr};
  return &slot;
}

namespace platform {
namespace {

ClockSlot& PlacedClock() {
  static ClockSlot* const slot = [] {
    using Finder = ClockSlot* (*)();
    const auto found = reinterpret_cast<Finder>(::dlsym(RTLD_DEFAULT, "qv_process_device_clock_slot"));
    return found != nullptr ? found() : qv_process_device_clock_slot();
  }();
  return *slot;
}

}  // namespace

const DeviceClock& processDeviceClock() {
  const DeviceClock* placed = PlacedClock().load();
  return placed != nullptr ? *placed : systemDeviceClock();
}

void useProcessDeviceClock(const DeviceClock* clock) { PlacedClock().store(clock); }

const DeviceClock& systemDeviceClock() {
  static const SystemDeviceClock clock;
  return clock;
}

}  // namespace platform
