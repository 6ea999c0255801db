// Frame pool, frame queues, the clock functions and the capability table.

#include <gtest/gtest.h>

#include <future>

#include "scanner_sdk/DeviceCapability.h"
#include "scanner_sdk/FramePool.h"
#include "scanner_sdk/FrameQueue.h"
#include "scanner_sdk/ScannerClock.h"
#include "scanner_sdk/ScannerCodes.h"

namespace wx_sdk {
namespace {

TEST(FrameQueue, CapacityOneTable) {
  FramePool pool(0, 2, 4, 3);
  Frame* a = pool.takeFrame();
  Frame* b = pool.takeFrame();
  FrameQueue queue(1);
  Frame* taken = nullptr;
  struct Step {
    const char* name;
    bool put;
    Frame* frame;
    int32_t expected;
    Frame* expectedFrame;
  } const steps[] = {
      {"take from empty", false, nullptr, kQueueEmpty, nullptr},
      {"put a", true, a, kOk, nullptr},
      {"put b on full", true, b, kQueueFull, nullptr},
      {"null on full", true, nullptr, kOk, nullptr},
      {"take a", false, nullptr, kOk, a},
      {"take from empty again", false, nullptr, kQueueEmpty, nullptr},
      {"put b", true, b, kOk, nullptr},
      {"take b", false, nullptr, kOk, b},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.put) {
      EXPECT_EQ(queue.putFrame(step.frame), step.expected);
    } else {
      taken = nullptr;
      EXPECT_EQ(queue.takeFromQueue(taken), step.expected);
      EXPECT_EQ(taken, step.expectedFrame);
    }
  }
}

TEST(FrameQueue, FramesComeOutInOrderAcrossTheWrap) {
  FramePool pool(0, 5, 2, 2);
  FrameQueue queue(3);
  std::vector<Frame*> frames;
  for (int i = 0; i < 5; ++i) frames.push_back(pool.takeFrame());
  Frame* taken;
  ASSERT_EQ(queue.putFrame(frames[0]), kOk);
  ASSERT_EQ(queue.putFrame(frames[1]), kOk);
  ASSERT_EQ(queue.takeFromQueue(taken), kOk);
  ASSERT_EQ(queue.putFrame(frames[2]), kOk);
  ASSERT_EQ(queue.putFrame(frames[3]), kOk);
  EXPECT_EQ(queue.putFrame(frames[4]), kQueueFull);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(queue.takeFromQueue(taken), kOk);
    EXPECT_EQ(taken, frames[i]);
  }
}

// Clearing a queue gives its frames back, so the pool does not run dry.
TEST(FrameQueue, ClearingGivesTheFramesBackToThePool) {
  FramePool pool(0, 2, 2, 2);
  FrameQueue queue(2);
  ASSERT_EQ(queue.putFrame(pool.takeFrame()), kOk);
  ASSERT_EQ(queue.putFrame(pool.takeFrame()), kOk);
  EXPECT_EQ(pool.takeFrame(), nullptr);
  EXPECT_EQ(queue.clearQueue(pool), kOk);
  EXPECT_EQ(queue.count(), 0);
  EXPECT_NE(pool.takeFrame(), nullptr);
  EXPECT_NE(pool.takeFrame(), nullptr);
  Frame* frame = pool.takeFrame();
  EXPECT_EQ(frame, nullptr);
  queue.putFrame(pool.captureFrame());
  EXPECT_EQ(queue.resizeQueue(4, pool), kOk);
  EXPECT_EQ(queue.capacity(), 4);
  EXPECT_EQ(queue.count(), 0);
}

// Several puts before a wait wake it once; the next wait runs to its time-out on the clock.
TEST(FrameQueue, WakeUpsDoNotCount) {
  platform::ManualDeviceClock clock;
  FramePool pool(0, 2, 2, 2);
  FrameQueue queue(2);
  queue.putFrame(pool.takeFrame());
  queue.putFrame(pool.takeFrame());
  queue.waitPushed(clock, 1000);  // signalled: returns at once
  auto second = std::async(std::launch::async, [&] { queue.waitPushed(clock, 1000); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  clock.advanceMs(1000);
  second.get();
  Frame* taken;
  queue.takeFromQueue(taken);
  queue.waitPopped(clock, 1000);
}

TEST(FramePool, TakeGiveBackAndResize) {
  FramePool pool(0, 2, 4, 3);
  EXPECT_EQ(pool.captureFrame()->width, 2560);
  EXPECT_EQ(pool.captureFrame()->height, 1920);
  EXPECT_EQ(pool.workingFrame1()->width, 1600);
  EXPECT_EQ(pool.workingFrame2()->height, 1500);
  Frame* first = pool.takeFrame();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->inUse, 1u);
  EXPECT_EQ(first->pixels, std::vector<uint8_t>(12, 255));
  first->captureFrameFlag = 1;
  first->pixels[0] = 7;
  Frame* second = pool.takeFrame();
  EXPECT_EQ(pool.takeFrame(), nullptr);
  pool.giveBackFrame(nullptr);
  pool.giveBackFrame(second);
  EXPECT_EQ(pool.takeFrame(), second);

  // The same count and size: every record free again, not made anew.
  pool.resizePool(2, 4, 3);
  EXPECT_EQ(first->inUse, 0u);
  EXPECT_EQ(first->captureFrameFlag, 0u);
  EXPECT_EQ(pool.takeFrame(), first);
  EXPECT_EQ(first->pixels[0], 7);

  pool.resizePool(3, 5, 5);
  EXPECT_EQ(pool.frameCount(), 3);
  Frame* fresh = pool.takeFrame();
  EXPECT_EQ(fresh->width, 5);
  EXPECT_EQ(fresh->pixels, std::vector<uint8_t>(25, 255));
  EXPECT_EQ(pool.captureFrame()->width, 2560);  // the fixed records keep their size
}

TEST(FramePool, TheFixedRecordsClearTheirCaptureFlag) {
  FramePool pool(50, 1, 2, 2);
  pool.captureFrame()->captureFrameFlag = 1;
  EXPECT_EQ(pool.captureFrame()->captureFrameFlag, 0u);
  EXPECT_EQ(pool.captureFrame()->width, 1000);
  EXPECT_EQ(pool.workingFrame1()->width, 500);
}

TEST(ScannerClock, StopwatchAndConversions) {
  platform::ManualDeviceClock clock;
  EXPECT_EQ(counterToMs(clock, clock.frequency()), 1000);
  EXPECT_EQ(counterToMs(clock, 1999), 1);  // truncated
  EXPECT_DOUBLE_EQ(counterToSeconds(clock, clock.frequency() / 4), 0.25);
  Stopwatch stopwatch;
  startClock(clock, stopwatch);
  clock.advanceMs(250);
  stopClock(clock, stopwatch);
  EXPECT_EQ(elapsedMs(clock, stopwatch), 250);
  EXPECT_DOUBLE_EQ(elapsedSeconds(clock, stopwatch), 0.25);
  int64_t before = clockSeconds(clock);
  clock.advanceMs(3000);
  EXPECT_EQ(clockSeconds(clock), before + 3);
  EXPECT_EQ(counterToMs(sdkClock(), sdkClock().frequency()), 1000);
}

TEST(DeviceCapability, EntriesByType) {
  struct {
    int32_t type, index, value;
  } const cases[] = {
      {0, 0, 2560},   {1, 1, 1920}, {16, 6, 1500},  {17, 22, 900},  {32, 0, 3776}, {48, 4, 30},
      {49, 23, 1500}, {50, 6, 936}, {50, 40, 1600}, {32, 37, 1050}, {0, 41, 1500}, {50, 28, 500},
      {2, 0, 1},      {5, 0, 1},    {51, 0, 1},     {0, 42, 1},     {0, -1, 1},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(deviceCapability(test.type, test.index), test.value) << test.type << " " << test.index;
  }
}

}  // namespace
}  // namespace wx_sdk
