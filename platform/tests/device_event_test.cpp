// Manual- and automatic-reset events, alone and waited on together.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/DeviceEvent.h"

namespace {

using platform::DeviceEvent;
constexpr int64_t kNone = 0;

TEST(DeviceEvent, ManualStaysSetAutomaticWakesOnce) {
  platform::ManualDeviceClock clock;
  DeviceEvent manual(DeviceEvent::Reset::Manual), automatic(DeviceEvent::Reset::Automatic);
  EXPECT_FALSE(manual.Wait(clock, kNone));
  manual.Set();
  automatic.Set();
  EXPECT_TRUE(manual.Wait(clock, kNone));
  EXPECT_TRUE(manual.Wait(clock, kNone));
  EXPECT_TRUE(automatic.Wait(clock, kNone));
  EXPECT_FALSE(automatic.Wait(clock, kNone));
  manual.ResetEvent();
  EXPECT_FALSE(manual.IsSet());
  DeviceEvent initially(DeviceEvent::Reset::Manual, true);
  EXPECT_TRUE(initially.IsSet());
}

TEST(DeviceEvent, WaitAnyGivesTheFirstSignalledAndWakesOnASetFromAnotherThread) {
  platform::ManualDeviceClock clock;
  DeviceEvent stop(DeviceEvent::Reset::Manual), data(DeviceEvent::Reset::Automatic);
  EXPECT_EQ(DeviceEvent::WaitAny({&stop, &data}, clock, kNone), -1);
  std::thread setter([&] { data.Set(); });
  EXPECT_EQ(DeviceEvent::WaitAny({&stop, &data}, clock, DeviceEvent::kForever), 1);
  setter.join();
  EXPECT_FALSE(data.IsSet());
  stop.Set();
  data.Set();
  EXPECT_EQ(DeviceEvent::WaitAny({&stop, &data}, clock, kNone), 0);
  EXPECT_TRUE(data.IsSet());  // not taken: the first signalled one ended the wait
}

TEST(DeviceEvent, AWaitRunsOutWhenTheClockPassesItsTimeOut) {
  platform::ManualDeviceClock clock;
  DeviceEvent event(DeviceEvent::Reset::Manual);
  auto waiting = std::async(std::launch::async, [&] { return event.Wait(clock, 50); });
  int64_t moved = 0;
  while (waiting.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    clock.advanceMs(10);
    moved += 10;
  }
  EXPECT_FALSE(waiting.get());
  EXPECT_GE(moved, 50);
}

}  // namespace
