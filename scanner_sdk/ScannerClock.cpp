#include "scanner_sdk/ScannerClock.h"

namespace wx_sdk {

namespace {

const platform::DeviceClock*& placedClock() {
  static const platform::DeviceClock* placed = nullptr;
  return placed;
}

}  // namespace

const platform::DeviceClock& sdkClock() {
  static const platform::DeviceClock& clock = placedClock() != nullptr ? *placedClock() : platform::systemDeviceClock();
  return clock;
}

void placeSdkClock(const platform::DeviceClock& clock) { placedClock() = &clock; }

int32_t counterToMs(const platform::DeviceClock& clock, int64_t difference) {
  return static_cast<int32_t>(static_cast<double>(difference) * 1000.0 / static_cast<double>(clock.frequency()));
}

double counterToSeconds(const platform::DeviceClock& clock, int64_t difference) {
  return static_cast<double>(difference) / static_cast<double>(clock.frequency());
}

void startClock(const platform::DeviceClock& clock, Stopwatch& stopwatch) { stopwatch.start = clock.counter(); }

void stopClock(const platform::DeviceClock& clock, Stopwatch& stopwatch) { stopwatch.stop = clock.counter(); }

int32_t elapsedMs(const platform::DeviceClock& clock, const Stopwatch& stopwatch) {
  return counterToMs(clock, stopwatch.stop - stopwatch.start);
}

double elapsedSeconds(const platform::DeviceClock& clock, const Stopwatch& stopwatch) {
  return counterToSeconds(clock, stopwatch.stop - stopwatch.start);
}

int64_t clockSeconds(const platform::DeviceClock& clock) { return static_cast<int64_t>(clock.calendarSeconds()); }

}  // namespace wx_sdk
