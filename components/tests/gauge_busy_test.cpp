#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "components/BusyGaugeU.h"
#include "components/CGauge.h"
#include "platform/ProcessMessages.h"
#include "testing/PumpUntil.h"

namespace components {
namespace {

using namespace std::chrono_literals;

// Pumps the main thread's messages until `done`; fails instead of hanging for ever.
void PumpUntil(const std::function<bool()>& done) {
  ASSERT_TRUE(qvtesting::PumpUntil(done, 30s)) << "the gauge never got there";
}

// The values a gauge is given, one per assignment of Progress (the worker's ticks included).
class Recorder {
 public:
  explicit Recorder(TCGauge& gauge) {
    gauge.OnProgressChange = [this](int progress) { values.push_back(progress); };
  }
  std::vector<int> values;
};

// What a gauge running from its start shows: the first 0, then each tick's assignments.
std::vector<int> ExpectedTicks(int minValue, int maxValue, int step, size_t count) {
  std::vector<int> expected = {std::max(0, minValue)};
  int progress = expected[0];
  while (expected.size() < count) {
    progress = std::min(progress + step, maxValue);
    expected.push_back(progress);
    if (progress >= maxValue) {
      progress = minValue;
      expected.push_back(progress);
    }
  }
  expected.resize(count);
  return expected;
}

std::vector<int> FirstOf(const std::vector<int>& values, size_t count) {
  return std::vector<int>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size())));
}

TEST(TCGaugeTest, ProgressStaysWithinTheRange) {
  TCGauge gauge;
  EXPECT_EQ(gauge.MinValue(), 0);
  EXPECT_EQ(gauge.MaxValue(), 100);
  EXPECT_EQ(gauge.Progress(), 0);
  struct Case {
    int minValue, maxValue, set, progress, percent;
  };
  for (const Case& c : std::vector<Case>{{0, 100, 150, 100, 100},
                                         {0, 100, -5, 0, 0},
                                         {0, 100, 37, 37, 37},
                                         {20, 70, 0, 20, 0},
                                         {20, 70, 45, 45, 50},
                                         {5, 5, 9, 5, 0}}) {
    SCOPED_TRACE(std::to_string(c.minValue) + ".." + std::to_string(c.maxValue) + " set " + std::to_string(c.set));
    gauge.setMinValue(std::min(c.minValue, gauge.MinValue()));
    gauge.setMaxValue(c.maxValue);
    gauge.setMinValue(c.minValue);
    gauge.setProgress(c.set);
    EXPECT_EQ(gauge.Progress(), c.progress);
    EXPECT_EQ(gauge.PercentDone(), c.percent);
  }
  gauge.setMaxValue(100);
  gauge.setMinValue(0);
  gauge.setProgress(80);
  gauge.setMaxValue(50);
  EXPECT_EQ(gauge.Progress(), 50);
  gauge.setMinValue(50);
  EXPECT_EQ(gauge.Progress(), 50);
  EXPECT_THROW(gauge.setMinValue(51), std::out_of_range);
  EXPECT_THROW(gauge.setMaxValue(49), std::out_of_range);
}

TEST(TCGaugeTest, HorizontalBarFillsItsShareFromTheLeft) {
  TCGauge gauge;
  gauge.resize(200, 20);
  gauge.setShowText(false);
  gauge.setProgress(50);
  const QImage image = gauge.grab().toImage();
  const QColor fore = gauge.palette().color(QPalette::Highlight);
  const QColor back = gauge.palette().color(QPalette::Base);
  EXPECT_EQ(image.pixelColor(50, 10), fore);
  EXPECT_EQ(image.pixelColor(150, 10), back);
  for (TCGaugeKind kind :
       {TCGaugeKind::gkText, TCGaugeKind::gkVerticalBar, TCGaugeKind::gkPie, TCGaugeKind::gkNeedle}) {
    gauge.setKind(kind);
    gauge.setShowText(true);
    EXPECT_FALSE(gauge.grab().isNull());
  }
}

TEST(TBusyGaugeTest, TickSequencesWrapAtTheMaximum) {
  struct Case {
    int minValue, maxValue, step;
    std::vector<int> start;  // written out for the first cases, as a reader checks them
  };
  const std::vector<Case> cases = {
      {0, 100, 10, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 10, 20}},
      {0, 100, 30, {0, 30, 60, 90, 100, 0, 30, 60, 90, 100, 0, 30}},
      // 0 is clamped to the minimum, at the start and at every wrap.
      {5, 100, 30, {5, 35, 65, 95, 100, 5, 35, 65, 95, 100, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + " from " + std::to_string(c.minValue));
    TBusyGauge gauge;
    gauge.setMinValue(c.minValue);
    gauge.setMaxValue(c.maxValue);
    gauge.setProgress(50);
    Recorder recorder(gauge);
    const size_t wanted = 30;
    gauge.StartBusyProcess(c.step, 0);
    EXPECT_TRUE(gauge.Busy());
    PumpUntil([&] { return recorder.values.size() >= wanted; });
    gauge.StopBusyProcess();
    EXPECT_FALSE(gauge.Busy());
    EXPECT_EQ(gauge.Progress(), c.minValue);
    EXPECT_EQ(FirstOf(recorder.values, c.start.size()), c.start);
    EXPECT_EQ(FirstOf(recorder.values, wanted), ExpectedTicks(c.minValue, c.maxValue, c.step, wanted));
  }
}

TEST(TBusyGaugeTest, StopWithoutWorkerOnlyResetsProgress) {
  TBusyGauge gauge;
  gauge.setProgress(40);
  gauge.StopBusyProcess();
  EXPECT_EQ(gauge.Progress(), 0);
  EXPECT_FALSE(gauge.Busy());
}

TEST(TBusyGaugeTest, NewStartAfterStopBeginsAgainFromZero) {
  TBusyGauge gauge;
  Recorder recorder(gauge);
  gauge.StartBusyProcess(10, 0);
  PumpUntil([&] { return recorder.values.size() >= 4; });
  gauge.StopBusyProcess();
  recorder.values.clear();
  gauge.StartBusyProcess(10, 0);
  PumpUntil([&] { return recorder.values.size() >= 3; });
  gauge.StopBusyProcess();
  EXPECT_EQ(FirstOf(recorder.values, 3), std::vector<int>({0, 10, 20}));
}

TEST(TBusyGaugeTest, StopRightAfterStartEnds) {
  TBusyGauge gauge;
  for (int round = 0; round < 20; ++round) {
    gauge.StartBusyProcess(10, round % 2 == 0 ? 0 : 5);
    gauge.StopBusyProcess();
    EXPECT_FALSE(gauge.Busy());
    EXPECT_EQ(gauge.Progress(), 0);
  }
}

TEST(TBusyGaugeTest, StopWhileTheFirstChangeWaitsForTheMainThread) {
  TBusyGauge gauge;
  Recorder recorder(gauge);
  gauge.StartBusyProcess(10, 0);
  // Without pumping, the worker's first job (Progress := 0) waits for this thread.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorder.values.empty());
  gauge.StopBusyProcess();
  EXPECT_FALSE(gauge.Busy());
  EXPECT_EQ(gauge.Progress(), 0);
}

TEST(TBusyGaugeTest, StopWhileATickWaitsForTheMainThread) {
  TBusyGauge gauge;
  Recorder recorder(gauge);
  gauge.StartBusyProcess(10, 0);
  PumpUntil([&] { return recorder.values.size() >= 3; });
  // The worker's pause is 50 ms: its next tick is now waiting for this thread.
  std::this_thread::sleep_for(300ms);
  const size_t before = recorder.values.size();
  gauge.StopBusyProcess();
  EXPECT_FALSE(gauge.Busy());
  EXPECT_EQ(gauge.Progress(), 0);
  // The waiting tick was made during the stop, in order, and the stop's 0 came last.
  ASSERT_GT(recorder.values.size(), before);
  const std::vector<int> ticks(recorder.values.begin(), recorder.values.end() - 1);
  EXPECT_EQ(ticks, ExpectedTicks(0, 100, 10, ticks.size()));
  EXPECT_EQ(recorder.values.back(), 0);
}

TEST(TBusyGaugeTest, StartWhileRunningReplacesTheWorker) {
  TBusyGauge gauge;
  Recorder recorder(gauge);
  gauge.StartBusyProcess(10, 0);
  PumpUntil([&] { return recorder.values.size() >= 3; });
  gauge.StartBusyProcess(30, 0);
  // Whatever the old worker still did was made during the replacement; from here on only the
  // new one acts.
  recorder.values.clear();
  PumpUntil([&] { return recorder.values.size() >= 8; });
  gauge.StopBusyProcess();
  EXPECT_EQ(FirstOf(recorder.values, 8), ExpectedTicks(0, 100, 30, 8));
}

TEST(TBusyGaugeTest, DestroyingTheGaugeEndsItsWorker) {
  auto gauge = std::make_unique<TBusyGauge>();
  int ticks = 0;
  gauge->OnProgressChange = [&](int) { ++ticks; };
  gauge->StartBusyProcess(10, 0);
  PumpUntil([&] { return ticks >= 3; });
  gauge.reset();
  const int atDestruction = ticks;
  for (int round = 0; round < 4; ++round) platform::WaitAndProcessMessages(50ms);
  EXPECT_EQ(ticks, atDestruction);
}

TEST(TBusyGaugeTest, FailingTickEndsTheWorkerAndStopStillFinishes) {
  TBusyGauge gauge;
  std::vector<int> values;
  gauge.OnProgressChange = [&](int progress) {
    values.push_back(progress);
    if (progress == 20) throw std::runtime_error("tick failed");
  };
  gauge.StartBusyProcess(10, 0);
  PumpUntil([&] { return !values.empty() && values.back() == 20; });
  for (int round = 0; round < 4; ++round) platform::WaitAndProcessMessages(50ms);
  EXPECT_EQ(values, std::vector<int>({0, 10, 20}));
  gauge.OnProgressChange = nullptr;
  gauge.StopBusyProcess();
  EXPECT_FALSE(gauge.Busy());
  EXPECT_EQ(gauge.Progress(), 0);
}

}  // namespace
}  // namespace components
