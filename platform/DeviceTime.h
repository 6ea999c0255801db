#pragma once
// The time of the single-finger sensor's code: every time-out, wait and pace of the sensor
// libraries and the simulated sensor passes through here, so tests can run sensor time faster
// than real time and still wait on real events (a read, a write) with the scaled time-outs.

#include <chrono>
#include <cstdint>

namespace platform {

class DeviceTime {
 public:
  // The real duration of a span of device time (at least 1 ms for a nonzero span).
  static std::chrono::milliseconds Real(std::chrono::milliseconds device);
  static void Sleep(std::chrono::milliseconds device);
  // Device time runs `factor` times as fast as real time; 1 is real time. The process starts
  // with the environment variable QV_DEVICE_TIME_SPEED (1..1000, default 1), which reaches the
  // copy inside every device library; SetSpeed changes only the caller's own copy.
  static void SetSpeed(uint32_t factor);
  static uint32_t Speed();
};

}  // namespace platform
