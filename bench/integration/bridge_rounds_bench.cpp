// What a desk keeps from round to round: each round creates a new interface, captures the right
// four fingers on the simulated slap scanner through the enrolment bridge's wizard (the slap, its
// review, the operator verified again), packages them and destroys the interface. After each
// round the program's resident size is printed beside that of the first round of the same run,
// and from round 6 on its growth since round 5.
//
// The rounds are the repetitions of one case (20 unless --gtest_repeat says otherwise), on the
// capture test's own fixture, its X server and its test host.

#include <gtest/gtest.h>

#include <malloc.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "integration/tests/BridgeCaptureFixture.h"

namespace qvi_test {
namespace {

// The resident size of this process in MB, as the kernel counts it.
double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Prints the resident size after each round, beside the first round's.
class ResidentSizePerRound : public testing::EmptyTestEventListener {
 public:
  void OnTestIterationEnd(const testing::UnitTest&, int iteration) override {
    const double now = ResidentMB();
    if (iteration == 0) first_ = now;
    if (iteration == 4) fifth_ = now;
    std::printf("round %2d  resident %7.1f MB  first round %7.1f MB  growth %+6.1f MB", iteration + 1, now, first_,
                now - first_);
    if (iteration > 4) std::printf("  since round 5 %+6.1f MB", now - fifth_);
    // What the program's blocks hold, against what the allocator keeps from the system for them.
    const struct mallinfo2 heap = ::mallinfo2();
    std::printf("  in blocks %6.1f MB  kept by malloc %6.1f MB", (heap.uordblks + heap.hblkhd) / 1048576.0,
                (heap.arena + heap.hblkhd) / 1048576.0);
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  double first_ = 0;
  double fifth_ = 0;
};

const bool g_listening = [] {
  // Read at the flags' definition in the copy the program runs as (see RunFromTemporaryCopy).
  ::setenv("GTEST_REPEAT", "20", 0);
  testing::UnitTest::GetInstance()->listeners().Append(new ResidentSizePerRound);
  return true;
}();

TEST_F(VelloqThroughBridge, RoundOfANewInterfaceAndACapture) {
  WizardOperator wizard(op_);
  CaptureTheRightFour(wizard);
  const int32_t length = Capture();
  ASSERT_GT(length, 0) << Last().second;
  EXPECT_EQ(QVValidateOfflineDataPackage(package_, length), 0) << Last().second;
  EXPECT_EQ(QVDestroyAllocatedMemory(&package_), 0);
}

}  // namespace
}  // namespace qvi_test
