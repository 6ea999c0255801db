// The threads of the test's own process, as the kernel lists them, for the threads of libraries
// (Qt's) that a test cannot join and whose end no event tells.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace qvtesting {

inline std::size_t ThreadsOfTheProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

inline bool ThreadOfTheProcessRuns(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string taskName;
    std::getline(std::ifstream(task.path() / "comm"), taskName);
    if (taskName == name) return true;
  }
  return false;
}

// Looks every millisecond until `done` holds or `bound` has passed; false then. It does not pump
// messages: it serves at exit too, when the application object is gone.
inline bool AwaitThreads(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qvtesting
