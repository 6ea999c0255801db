// The stand-in thread: Synchronize, termination, OnTerminate and FreeOnTerminate.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProcessMessages.h"
#include "platform/TThread.h"
#include "platform/WaitRounds.h"
#include "testing/GuardRounds.h"

namespace platform {
namespace {

using qvtesting::kGuardRounds;

// Runs a function as its Execute.
class FunctionThread : public TThread {
 public:
  explicit FunctionThread(std::function<void(FunctionThread&)> body, std::function<void()> onDestroy = {})
      : body_(std::move(body)), onDestroy_(std::move(onDestroy)) {}
  ~FunctionThread() override {
    if (onDestroy_) onDestroy_();
  }

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(FunctionThread&)> body_;
  std::function<void()> onDestroy_;
};

TEST(TThread, SynchronizeRunsOnTheMainThreadWhileItPumpsAndWaitsForTheJob) {
  EnsureApplication();
  std::atomic<int> value{0};
  std::atomic<bool> jobOnMain{false};
  std::atomic<int> seenAfterSynchronize{-1};
  std::atomic<bool> done{false};
  FunctionThread thread([&](FunctionThread&) {
    value = 1;
    TThread::Synchronize([&] {
      jobOnMain = IsMainThread();
      value = 2;
    });
    seenAfterSynchronize = value.load();
    done = true;
  });
  thread.Start();
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return done.load(); }));
  EXPECT_TRUE(jobOnMain);
  EXPECT_EQ(seenAfterSynchronize, 2);
  thread.WaitFor();
}

// Plain data, no atomics: under the thread checker both hand-offs of Synchronize, and the end
// that WaitFor waits for, have to be seen as ordered.
TEST(TThread, PlainDataCrossesSynchronizeAndWaitFor) {
  std::vector<int> steps;
  FunctionThread thread([&](FunctionThread&) {
    steps.push_back(1);
    TThread::Synchronize([&] { steps.push_back(2); });
    steps.push_back(3);
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
}

TEST(TThread, SynchronizeOnTheMainThreadRunsTheJobAtOnce) {
  EnsureApplication();
  bool ran = false;
  TThread::Synchronize([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(TThread, SynchronizeThrowsTheJobsExceptionInTheCallingThread) {
  std::string caught;
  FunctionThread thread([&](FunctionThread&) {
    try {
      TThread::Synchronize([] { throw std::runtime_error("refused on main"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_EQ(caught, "refused on main");
}

TEST(TThread, TerminateEndsAnExecuteThatLooksAtTerminated) {
  std::atomic<int> rounds{0};
  FunctionThread thread([&](FunctionThread& self) {
    while (!self.Terminated()) {
      WaitRounds(1, [] { return false; });
      ++rounds;
    }
  });
  thread.Start();
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return rounds > 2; }));
  EXPECT_FALSE(thread.Finished());
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
}

TEST(TThread, OnTerminateRunsOnTheMainThreadBeforeAFreeOnTerminateThreadFreesItself) {
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyedOnMain{true};
  bool terminateOnMain = false;
  bool destroyedBeforeTerminate = true;
  auto* thread = new FunctionThread([](FunctionThread&) {},
                                    [&] {
                                      destroyedOnMain = IsMainThread();
                                      destroyed = true;
                                    });
  thread->FreeOnTerminate = true;
  thread->OnTerminate = [&](TThread* sender) {
    EXPECT_EQ(sender, thread);
    terminateOnMain = IsMainThread();
    destroyedBeforeTerminate = destroyed;
  };
  thread->Start();
  ASSERT_TRUE(WaitRounds(kGuardRounds, [&] { return destroyed.load(); }));
  EXPECT_TRUE(terminateOnMain);
  EXPECT_FALSE(destroyedBeforeTerminate);
  EXPECT_FALSE(destroyedOnMain);
}

TEST(TThread, KeepsAnExceptionThatLeftExecute) {
  FunctionThread thread([](FunctionThread&) { throw std::logic_error("broken session"); });
  bool terminated = false;
  thread.OnTerminate = [&](TThread*) { terminated = true; };
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(terminated);
  ASSERT_TRUE(thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::logic_error);
}

}  // namespace
}  // namespace platform
