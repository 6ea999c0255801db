#pragma once
// Clocks of the SDK on the high-resolution counter of a device clock (platform/DeviceClock.h):
// the real one in the library, a manual one in tests.

#include <cstdint>

#include "platform/DeviceClock.h"

namespace wx_sdk {

// The clock every scanner of the process runs on: real time, or the clock a test program put in
// place before the SDK's first use.
const platform::DeviceClock& sdkClock();
// For a test program: the SDK runs on `clock`, which outlives every use, when this comes before
// the SDK's first use.
void placeSdkClock(const platform::DeviceClock& clock);

// Two counter readings, start then stop.
struct Stopwatch {
  int64_t start = 0;
  int64_t stop = 0;
};

// The counter difference in whole milliseconds (truncated).
int32_t counterToMs(const platform::DeviceClock& clock, int64_t difference);
double counterToSeconds(const platform::DeviceClock& clock, int64_t difference);
void startClock(const platform::DeviceClock& clock, Stopwatch& stopwatch);
void stopClock(const platform::DeviceClock& clock, Stopwatch& stopwatch);
int32_t elapsedMs(const platform::DeviceClock& clock, const Stopwatch& stopwatch);
double elapsedSeconds(const platform::DeviceClock& clock, const Stopwatch& stopwatch);
// The calendar time in seconds.
int64_t clockSeconds(const platform::DeviceClock& clock);

}  // namespace wx_sdk
