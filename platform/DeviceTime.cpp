#include "platform/DeviceTime.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

// Every copy of this unit (each device library carries one) starts from the same setting.
std::atomic<uint32_t>& SpeedWord() {
  static std::atomic<uint32_t> speed = [] {
    const char* text = std::getenv("QV_DEVICE_TIME_SPEED");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 1;
    return static_cast<uint32_t>(value >= 1 && value <= 1000 ? value : 1);
  }();
  return speed;
}

}  // namespace

std::chrono::milliseconds DeviceTime::Real(std::chrono::milliseconds device) {
  if (device.count() <= 0) return std::chrono::milliseconds(0);
  const int64_t speed = SpeedWord().load();
  return std::chrono::milliseconds((device.count() + speed - 1) / speed);
}

void DeviceTime::Sleep(std::chrono::milliseconds device) { std::this_thread::sleep_for(Real(device)); }

void DeviceTime::SetSpeed(uint32_t factor) { SpeedWord() = factor == 0 ? 1 : factor; }

uint32_t DeviceTime::Speed() { return SpeedWord().load(); }

}  // namespace platform
