// Waits of a test's main thread that keep its messages running.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/ProcessMessages.h"
#include "testing/HangGuard.h"

namespace qvtesting {

// Pumps the main thread until the condition holds or the wait passes.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    platform::WaitAndProcessMessages(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs work on a thread of its own while the main thread pumps, and returns when it is done.
inline void RunBesidePump(const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  std::thread t([&] {
    work();
    finished = true;
  });
  if (!PumpUntil([&] { return finished.load(); }, kHangBound)) EndHungTest("the work beside the pump");
  t.join();
}

}  // namespace qvtesting
