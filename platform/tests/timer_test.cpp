// The stand-in timer: fires inside pumped waits, on its own thread, never re-entered.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ProcessMessages.h"
#include "platform/TThread.h"
#include "platform/TTimer.h"
#include "platform/WaitRounds.h"
#include "testing/GuardRounds.h"

namespace platform {
namespace {

using qvtesting::kGuardRounds;

TEST(TTimer, FiresInsideAPumpedWait) {
  TTimer timer;
  timer.setInterval(5);
  int fired = 0;
  timer.OnTimer = [&](TTimer* sender) {
    EXPECT_EQ(sender, &timer);
    ++fired;
  };
  EXPECT_TRUE(WaitRounds(kGuardRounds, [&] { return fired >= 3; }));
}

TEST(TTimer, StaysQuietWhenDisabledOrWithoutInterval) {
  TTimer disabled;
  disabled.setInterval(1);
  disabled.setEnabled(false);
  TTimer noInterval;
  noInterval.setInterval(0);
  int fired = 0;
  disabled.OnTimer = [&](TTimer*) { ++fired; };
  noInterval.OnTimer = [&](TTimer*) { ++fired; };
  EXPECT_FALSE(WaitRounds(5, [&] { return fired > 0; }));
}

TEST(TTimer, AWatchdogThatDisablesItselfFiresOnceUntilEnabledAgain) {
  TTimer watchdog;
  watchdog.setEnabled(false);
  watchdog.setInterval(2);
  int fired = 0;
  watchdog.OnTimer = [&](TTimer* sender) {
    ++fired;
    sender->setEnabled(false);
  };
  watchdog.setEnabled(true);
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return fired == 1; }));
  EXPECT_FALSE(WaitRounds(3, [&] { return fired > 1; }));
  watchdog.setEnabled(true);
  EXPECT_TRUE(WaitRounds(kGuardRounds, [&] { return fired == 2; }));
}

TEST(TTimer, IsNotReenteredWhileItsHandlerPumps) {
  TTimer timer;
  timer.setInterval(1);
  int depth = 0;
  int deepest = 0;
  int fired = 0;
  timer.OnTimer = [&](TTimer*) {
    ++depth;
    deepest = std::max(deepest, depth);
    ++fired;
    WaitRounds(1, [] { return false; });  // many intervals pass in here
    --depth;
  };
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return fired >= 3; }));
  EXPECT_EQ(deepest, 1);
}

class TimerThread : public TThread {
 public:
  std::atomic<bool> fired{false};
  std::thread::id firedOn;

 protected:
  void Execute() override {
    TTimer timer;
    timer.setInterval(2);
    timer.OnTimer = [this](TTimer*) {
      firedOn = std::this_thread::get_id();
      fired = true;
    };
    WaitRounds(kGuardRounds, [this] { return fired.load(); });
  }
};

TEST(TTimer, FiresOnTheThreadThatMadeIt) {
  TimerThread thread;
  thread.Start();
  thread.WaitFor();
  ASSERT_TRUE(thread.fired);
  EXPECT_NE(thread.firedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace platform
