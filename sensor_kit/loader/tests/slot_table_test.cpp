// The upgrade slot table walked through its states, one step a row.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sensor_kit/loader/UpgradeSlotTable.h"

namespace {

using kpt_loader::UpgradeSlot;
using kpt_loader::UpgradeSlotTable;

// What the callbacks saw, in order.
std::string g_log;

void OnStart(const char* serial) { g_log += std::string("start ") + serial + ";"; }
void OnReset() { g_log += "reset;"; }
void OnResult(const char* serial, uint8_t loaded, uint8_t coherent) {
  g_log += std::string("result ") + serial + " " + std::to_string(loaded) + std::to_string(coherent) + ";";
}

UpgradeSlot Job(const std::string& serial) {
  UpgradeSlot job;
  std::strcpy(job.serialNumber, serial.c_str());
  std::strcpy(job.portName, ("COM" + serial).c_str());
  std::strcpy(job.firmwarePath, "/firm/bundle.bin");
  job.baudRate = 57600;
  job.startCallback = OnStart;
  job.resetCallback = OnReset;
  job.resultCallback = OnResult;
  return job;
}

// One character a slot: the sensor's serial number, upper case while running, lower case when
// finished, "." when free.
std::string State(UpgradeSlotTable& table) {
  std::string state;
  for (int i = 0; i < kpt_loader::kUpgradeSlots; ++i) {
    const UpgradeSlot slot = table.Slot(i);
    if (slot.serialNumber[0] == '\0') {
      state += '.';
    } else {
      state += slot.busy ? slot.serialNumber[0] : static_cast<char>(std::tolower(slot.serialNumber[0]));
    }
  }
  return state;
}

TEST(UpgradeSlotTable, StatesStepByStep) {
  UpgradeSlotTable table;
  table.Init();
  std::map<std::string, std::string> plugged;  // port -> serial number now there
  table.SetPortSearch([&](const std::string& port) { return plugged.count(port) ? plugged[port] : std::string(); });
  const auto allocate = [&](const std::string& serial, bool taken) {
    UpgradeSlot* slot = table.Allocate(Job(serial));
    EXPECT_EQ(slot != nullptr, taken) << serial;
  };

  struct Step {
    const char* what;
    std::function<void()> action;
    const char* state;
    int count;
    const char* log;
  };
  const Step steps[] = {
      {"eight sensors",
       [&] {
         for (const char* s : {"A", "B", "C", "D", "E", "F", "G", "H"}) allocate(s, true);
       },
       "ABCDEFGH", 8, "start A;start B;start C;start D;start E;start F;start G;start H;"},
      {"a ninth while full", [&] { allocate("I", false); }, "ABCDEFGH", 8, ""},
      {"B and D finish", [&] { table.SetBusy(1, 0), table.SetBusy(3, 0); }, "AbCdEFGH", 8, ""},
      {"finished B is still tracked",
       [&] {
         EXPECT_TRUE(table.IsTracked("B"));
         allocate("B", false);
       },
       "AbCdEFGH", 8, ""},
      {"B still plugged, D gone, running C gone too",
       [&] {
         plugged = {{"COMB", "B"}};
         table.ReleaseUnplugged();
       },
       "AbC.EFGH", 7, "reset;"},
      {"running A released", [&] { table.Release(0); }, ".bC.EFGH", 6, "reset;"},
      {"a cleared slot again: no second reset, count kept",
       [&] {
         table.Clear(0);
         table.Release(0);
       },
       ".bC.EFGH", 6, ""},
      {"running B tracked again: refused though slots are free",
       [&] {
         table.SetBusy(1, 1);
         allocate("B", false);
       },
       ".BC.EFGH", 6, ""},
      {"the first free slot in index order", [&] { allocate("J", true); }, "JBC.EFGH", 7, "start J;"},
      {"index -1 does nothing", [&] { table.SetBusy(-1, 0), table.ReportResult(-1, 1, 1), table.Release(-1); },
       "JBC.EFGH", 7, ""},
      {"result of C", [&] { table.ReportResult(table.FindBySerial("C"), 1, 0); }, "JBC.EFGH", 7, "result C 10;"},
      {"idle release frees the finished ones",
       [&] {
         table.SetBusy(2, 0), table.SetBusy(4, 0);
         table.ReleaseIdle();
       },
       "JB...FGH", 5, "reset;reset;"},
      {"release all", [&] { table.ReleaseAll(); }, "........", 0, "reset;reset;reset;reset;reset;"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    g_log.clear();
    step.action();
    EXPECT_EQ(State(table), step.state);
    EXPECT_EQ(table.Count(), step.count);
    EXPECT_EQ(g_log, step.log);
  }
  EXPECT_EQ(table.FindBySerial(""), -1);
  for (int i = 0; i < kpt_loader::kUpgradeSlots; ++i) EXPECT_EQ(table.Slot(i).baudRate, kpt_loader::kSlotDefaultBaud);
}

// Runs whose sensor left while they ran (a removal of its port), in either order of the run's
// end and the removal.
TEST(UpgradeSlotTable, ARunLostToItsSensorLeavingFreesItsSlot) {
  UpgradeSlotTable table;
  table.Init();
  table.SetPortSearch([](const std::string&) { return std::string(); });
  for (const char* s : {"A", "B", "C", "D", "E"}) ASSERT_NE(table.Allocate(Job(s)), nullptr);
  std::vector<std::string> offered;
  const auto removal = [&](const char* port) { offered = table.NoteRemoval(port); };
  struct Step {
    const char* what;
    std::function<void()> action;
    const char* state;
    std::vector<std::string> offered;
  };
  const Step steps[] = {
      {"A, B and C leave while they run", [&] { removal("COMA"), removal("COMB"), removal("COMC"); }, "ABCDE...", {}},
      {"A lost: released", [&] { EXPECT_TRUE(table.EndRun(0, true)); }, ".BCDE...", {}},
      {"B done though it left (a restart): kept", [&] { EXPECT_FALSE(table.EndRun(1, false)); }, ".bCDE...", {}},
      {"D lost before its removal is seen: kept", [&] { EXPECT_FALSE(table.EndRun(3, true)); }, ".bCdE...", {}},
      {"then D's removal releases it", [&] { removal("COMD"); }, ".bC.E...", {"D"}},
      {"E lost, never left: kept", [&] { EXPECT_FALSE(table.EndRun(4, true)); }, ".bC.e...", {}},
      {"a slot taken again starts afresh", [&] { ASSERT_NE(table.Allocate(Job("F")), nullptr); }, "FbC.e...", {}},
      {"F lost without leaving: kept", [&] { EXPECT_FALSE(table.EndRun(0, true)); }, "fbC.e...", {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    offered.clear();
    step.action();
    EXPECT_EQ(State(table), step.state);
    EXPECT_EQ(offered, step.offered);
  }
}

TEST(UpgradeSlotTable, AllocateCopiesTheJobAndCutsLongTexts) {
  UpgradeSlotTable table;
  table.Init();
  UpgradeSlot job = Job("SN-1");
  job.workerThread = &job;
  std::memset(job.firmwarePath, 'p', sizeof job.firmwarePath);  // no terminator at all
  UpgradeSlot* slot = table.Allocate(job);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(table.IndexOf(slot), 0);
  EXPECT_EQ(std::strlen(slot->firmwarePath), 255u);
  EXPECT_STREQ(slot->portName, "COMSN-1");
  EXPECT_EQ(slot->baudRate, 57600u);
  EXPECT_EQ(slot->workerThread, nullptr);
  EXPECT_EQ(slot->busy, 1);
  EXPECT_EQ(table.FindBySerial("sn-1"), -1);  // case counts
  slot->workerThread = &table;
  table.Release(0);
  EXPECT_EQ(table.Slot(0).workerThread, &table);  // clearing keeps the handle
}

// The thread cases (UpgradeSlotTableThreads.*) also run alone, labelled for the ThreadSanitizer
// build: a field touched without the table's lock shows there as a race.
TEST(UpgradeSlotTableThreads, ThreadsTakeAndFreeSlotsAtOnce) {
  UpgradeSlotTable table;
  table.Init();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&table, t] {
      for (int round = 0; round < 200; ++round) {
        UpgradeSlot job;
        std::snprintf(job.serialNumber, sizeof job.serialNumber, "T%d-%d", t, round % 3);
        if (table.Allocate(job) != nullptr) table.Release(table.FindBySerial(job.serialNumber));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(State(table), "........");
}

// Workers mark their own slots (result, finished) while the monitor releases the finished ones
// whose sensors have gone: a running slot is never taken from its worker.
TEST(UpgradeSlotTableThreads, WorkersMarkTheirSlotsWhileTheMonitorReleases) {
  UpgradeSlotTable table;
  table.Init();
  table.SetPortSearch([](const std::string&) { return std::string(); });  // every sensor is gone
  std::atomic<int> reported{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&table, &reported, t] {
      for (int round = 0; round < 200; ++round) {
        UpgradeSlot job;
        std::snprintf(job.serialNumber, sizeof job.serialNumber, "W%d-%d", t, round);
        std::snprintf(job.portName, sizeof job.portName, "COM%d", t + 3);
        job.resultCallback = [](const char*, uint8_t, uint8_t) {};
        UpgradeSlot* slot = table.Allocate(job);
        if (slot == nullptr) continue;  // all eight taken: finished ones wait for the monitor
        const int index = table.IndexOf(slot);
        ASSERT_GE(index, 0);
        table.SetBusy(index, 1);
        table.ReportResult(index, 1, 1);
        ++reported;
        table.SetBusy(index, 0);  // from here on the slot is the monitor's
      }
    });
  }
  bool runningReleased = false;
  std::thread monitor([&] {
    while (!done) {
      table.ReleaseUnplugged();
      for (int i = 0; i < kpt_loader::kUpgradeSlots; ++i) {
        const UpgradeSlot slot = table.Slot(i);
        if (slot.busy != 0 && slot.serialNumber[0] == '\0') runningReleased = true;
      }
    }
  });
  for (auto& worker : workers) worker.join();
  done = true;
  monitor.join();
  table.ReleaseUnplugged();
  EXPECT_FALSE(runningReleased);
  EXPECT_GT(reported.load(), 0);
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(State(table), "........");
}

}  // namespace
