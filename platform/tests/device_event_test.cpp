// Manual- and automatic-reset events, alone and waited on together.

#include <gtest/gtest.h>

#include <thread>

#include "platform/DeviceEvent.h"

namespace {

using platform::DeviceEvent;
constexpr std::chrono::milliseconds kNone{0};

TEST(DeviceEvent, ManualStaysSetAutomaticWakesOnce) {
  DeviceEvent manual(DeviceEvent::Reset::Manual), automatic(DeviceEvent::Reset::Automatic);
  EXPECT_FALSE(manual.Wait(kNone));
  manual.Set();
  automatic.Set();
  EXPECT_TRUE(manual.Wait(kNone));
  EXPECT_TRUE(manual.Wait(kNone));
  EXPECT_TRUE(automatic.Wait(kNone));
  EXPECT_FALSE(automatic.Wait(kNone));
  manual.ResetEvent();
  EXPECT_FALSE(manual.IsSet());
  DeviceEvent initially(DeviceEvent::Reset::Manual, true);
  EXPECT_TRUE(initially.IsSet());
}

TEST(DeviceEvent, WaitAnyGivesTheFirstSignalledAndWakesOnASetFromAnotherThread) {
  DeviceEvent stop(DeviceEvent::Reset::Manual), data(DeviceEvent::Reset::Automatic);
  EXPECT_EQ(DeviceEvent::WaitAny({&stop, &data}, kNone), -1);
  std::thread setter([&] { data.Set(); });
  EXPECT_EQ(DeviceEvent::WaitAny({&stop, &data}, DeviceEvent::kForever), 1);
  setter.join();
  EXPECT_FALSE(data.IsSet());
  stop.Set();
  data.Set();
  EXPECT_EQ(DeviceEvent::WaitAny({&stop, &data}, kNone), 0);
  EXPECT_TRUE(data.IsSet());  // not taken: the first signalled one ended the wait
}

}  // namespace
