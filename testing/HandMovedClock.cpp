#include "testing/HandMovedClock.h"

namespace qvtesting {

platform::SkippingDeviceClock& ProgramDeviceClock() {
  static auto* const clock = new platform::SkippingDeviceClock;  // never freed: threads may wait on it at exit
  return *clock;
}

namespace {

[[maybe_unused]] const bool kPlaced = [] {
  platform::useProcessDeviceClock(&ProgramDeviceClock());
  return true;
}();

}  // namespace
}  // namespace qvtesting
