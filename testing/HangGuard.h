// Waits of test threads that end the test program, saying what they waited for, when the event
// does not come within a bound shorter than the test's time-out: the test fails at once instead
// of hanging until CTest stops it. A thread still inside the code under test cannot be abandoned,
// so the program ends.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qvtesting {

// Long enough for anything that works under load and the sanitizers.
constexpr std::chrono::seconds kHangBound{120};

[[noreturn]] inline void EndHungTest(const char* What) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "%s%s%s: %s did not happen within %lld s\n", test ? test->test_suite_name() : "",
               test ? "." : "", test ? test->name() : "", What, static_cast<long long>(kHangBound.count()));
  std::fflush(stderr);
  std::abort();
}

// Polls `done` until it holds, calling `between` after each poll (by default a short sleep).
template <class Done, class Between>
void AwaitOrEnd(const char* What, Done done, Between between) {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) EndHungTest(What);
    between();
  }
}

template <class Done>
void AwaitOrEnd(const char* What, Done done) {
  AwaitOrEnd(What, done, [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
}

}  // namespace qvtesting
