#pragma once
// The clock that device code reads for every time-out and frame pace, so that tests can run a
// simulated device at full speed on a clock they drive themselves.
//
// The counter stands for the high-resolution performance counter: `counter()` ticks at
// `frequency()` ticks per second and never goes back. Waits take a deadline in ticks of the same
// clock and wake as soon as their event happens; they give up once the clock has reached the
// deadline.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace platform {

class DeviceClock {
 public:
  virtual ~DeviceClock() = default;

  virtual int64_t counter() const = 0;
  virtual int64_t frequency() const = 0;
  // The calendar time in seconds (the C library's time on the system clock).
  virtual std::time_t calendarSeconds() const = 0;

  // The counter reading `ms` milliseconds from now (negative values count as 0).
  int64_t deadlineAfterMs(int64_t ms) const;
  int64_t ticksToMs(int64_t ticks) const;

  // Waits until `fd` is ready for `events` (poll flags) or the deadline has passed. True when the
  // descriptor is ready (or in error, which the caller's next read or write reports).
  bool waitFd(int fd, short events, int64_t deadline) const;
  // Waits on `condition` with `lock` held until `ready()` or the deadline; the result of ready().
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, int64_t deadline,
                 const std::function<bool()>& ready) const;
  // Sleeps until the deadline.
  virtual void sleepUntil(int64_t deadline) const;
  // Takes `mutex` (a timed mutex) unless the deadline passes first; true when it was taken.
  template <class TimedMutex>
  bool lockUntil(TimedMutex& mutex, int64_t deadline) const;

  // The real milliseconds to wait before the counter is looked at again, or -1 once the deadline
  // has passed.
  int realWaitMs(int64_t deadline) const;

 protected:
  // The longest real wait, in milliseconds, before the counter is read again while `ticksLeft`
  // (more than 0) ticks are left to a deadline.
  virtual int64_t realSliceMs(int64_t ticksLeft) const = 0;
};

template <class TimedMutex>
bool DeviceClock::lockUntil(TimedMutex& mutex, int64_t deadline) const {
  for (int waitMs; (waitMs = realWaitMs(deadline)) >= 0;) {
    if (mutex.try_lock_for(std::chrono::milliseconds(waitMs))) return true;
  }
  return mutex.try_lock();
}

// Real time: the monotonic clock in nanoseconds.
class SystemDeviceClock final : public DeviceClock {
 public:
  int64_t counter() const override;
  int64_t frequency() const override { return 1'000'000'000; }
  std::time_t calendarSeconds() const override;

 protected:
  int64_t realSliceMs(int64_t ticksLeft) const override;
};

// The process's real-time clock, for code whose clock a test may replace.
const DeviceClock& systemDeviceClock();

// A clock that moves only when a test moves it. Waiters notice a move within one short real
// slice; their events (data on a descriptor, a notified condition) wake them at once.
class ManualDeviceClock final : public DeviceClock {
 public:
  // Microsecond ticks, like a performance counter of 1 MHz.
  int64_t counter() const override;
  int64_t frequency() const override { return 1'000'000; }
  std::time_t calendarSeconds() const override;

  void advanceMs(int64_t ms);

 protected:
  int64_t realSliceMs(int64_t) const override { return 1; }

 private:
  mutable std::mutex mutex_;
  int64_t micros_ = 0;
};

// Real time on which a pause costs nothing, for tests that run device code at full speed: a sleep
// moves the clock on to its deadline at once, every other wait runs out in real time, and a test
// moves the clock on by hand for the time-outs it expects to run out. Waiters notice a move within
// a few real milliseconds; their events wake them at once.
class SkippingDeviceClock final : public DeviceClock {
 public:
  // Nanosecond ticks: the monotonic clock plus the time skipped.
  int64_t counter() const override;
  int64_t frequency() const override { return 1'000'000'000; }
  std::time_t calendarSeconds() const override;

  void sleepUntil(int64_t deadline) const override;
  void advanceMs(int64_t ms);

 protected:
  int64_t realSliceMs(int64_t ticksLeft) const override;

 private:
  mutable std::atomic<int64_t> skipped_{0};
};

// The clock of device code that is given none (the sensor kit, whose interfaces are C functions):
// the clock a test put in place, else real time. It reaches the copy inside every device library.
const DeviceClock& processDeviceClock();
// For tests: the clock processDeviceClock() gives from now on (nullptr: real time again). It must
// outlive every wait begun on it; waits begun before keep the clock they began on.
void useProcessDeviceClock(const DeviceClock* clock);

}  // namespace platform
