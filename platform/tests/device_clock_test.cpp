// The device clock's waits and the signal semaphore.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "platform/DeviceClock.h"
#include "platform/SignalSemaphore.h"

namespace platform {
namespace {

TEST(DeviceClock, AManualWaitEndsWhenTheClockPassesItsDeadline) {
  ManualDeviceClock clock;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int64_t deadline = clock.deadlineAfterMs(100);
  auto waiting = std::async(std::launch::async, [&] { return clock.waitFd(fds[0], POLLIN, deadline); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.advanceMs(99);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.advanceMs(1);
  EXPECT_FALSE(waiting.get());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DeviceClock, DataWakesAWaitAtOnce) {
  ManualDeviceClock clock;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto waiting =
      std::async(std::launch::async, [&] { return clock.waitFd(fds[0], POLLIN, clock.deadlineAfterMs(10)); });
  char byte = 1;
  ASSERT_EQ(::write(fds[1], &byte, 1), 1);
  EXPECT_TRUE(waiting.get());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DeviceClock, TheSystemClockTimesOutInRealTime) {
  SystemDeviceClock clock;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int64_t before = clock.counter();
  EXPECT_FALSE(clock.waitFd(fds[0], POLLIN, clock.deadlineAfterMs(5)));
  EXPECT_GE(clock.ticksToMs(clock.counter() - before), 5);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(DeviceClock, ASkippingClockSkipsSleepsAndRunsOtherwiseInRealTime) {
  SkippingDeviceClock clock;
  const std::time_t calendar = clock.calendarSeconds();
  const int64_t tenMinutes = clock.deadlineAfterMs(600'000);
  clock.sleepUntil(tenMinutes);
  EXPECT_GE(clock.counter(), tenMinutes);
  EXPECT_GE(clock.calendarSeconds(), calendar + 600);
  // A sleep to a deadline already passed (another's side by side) skips nothing more.
  const int64_t after = clock.counter();
  clock.sleepUntil(tenMinutes);
  EXPECT_LT(clock.ticksToMs(clock.counter() - after), 60'000);

  // A wait is not a sleep: it runs out in real time, or as soon as the clock is moved past it.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int64_t before = SystemDeviceClock().counter();
  EXPECT_FALSE(clock.waitFd(fds[0], POLLIN, clock.deadlineAfterMs(5)));
  EXPECT_GE(SystemDeviceClock().counter() - before, 5'000'000);
  const int64_t deadline = clock.deadlineAfterMs(600'000);
  auto waiting = std::async(std::launch::async, [&] { return clock.waitFd(fds[0], POLLIN, deadline); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.advanceMs(600'000);
  EXPECT_FALSE(waiting.get());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SignalSemaphore, ReleasesBeforeAWaitWakeItOnce) {
  ManualDeviceClock clock;
  SignalSemaphore semaphore;
  semaphore.release();
  semaphore.release();
  EXPECT_TRUE(semaphore.wait(clock, 0));
  auto second = std::async(std::launch::async, [&] { return semaphore.wait(clock, 50); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.advanceMs(50);
  EXPECT_FALSE(second.get());
  auto third = std::async(std::launch::async, [&] { semaphore.wait(); });
  semaphore.release();
  third.get();
}

}  // namespace
}  // namespace platform
