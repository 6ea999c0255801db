// A manual clock that a test puts in place of the process's device clock, so that the device
// code given no clock of its own (the sensor kit, inside every library) times out only when the
// test moves it. Make it before the simulated devices and links, so that it outlives every wait
// begun on it, and take it away before code that waits on its own (a close) runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>

#include "platform/DeviceClock.h"
#include "testing/HangGuard.h"

namespace qvtesting {

class HandMovedClock {
 public:
  HandMovedClock() = default;
  HandMovedClock(const HandMovedClock&) = delete;
  HandMovedClock& operator=(const HandMovedClock&) = delete;
  ~HandMovedClock() { Remove(); }

  // From now on the device code's waits begin on this clock.
  void Place() { platform::useProcessDeviceClock(&clock_); }
  // From now on they begin on real time again.
  void Remove() { platform::useProcessDeviceClock(nullptr); }

  // Runs `operation` on a thread of its own and moves the clock on in `stepMs` steps until it has
  // ended; `movedMs` (when given) gets the clock time that passed.
  template <class Operation>
  auto RunAdvancing(int64_t stepMs, Operation operation, int64_t* movedMs = nullptr) {
    auto running = std::async(std::launch::async, operation);
    int64_t moved = 0;
    AwaitOrEnd(
        "the operation on the hand-moved clock",
        [&] { return running.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready; },
        [&] {
          clock_.advanceMs(stepMs);
          moved += stepMs;
        });
    if (movedMs != nullptr) *movedMs = moved;
    return running.get();
  }

 private:
  platform::ManualDeviceClock clock_;
};

}  // namespace qvtesting
