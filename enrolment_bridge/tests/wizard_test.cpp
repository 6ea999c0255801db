// The enrolment wizard end to end on the simulated Identix scanner, through the enrolment export:
// all ten fingers and the three slaps captured, verified and copied out.

#include "enrolment_bridge/tests/WizardRun.h"

namespace {

using vss_testing::EnrolmentSlots;
using vss_testing::kLenientNFIQ;
using vss_testing::Scanner;
using vss_testing::WizardOperator;
using vss_testing::WizardRun;

constexpr const char* kVerificationNotice =
    "Random finger verification will now be performed to ensure that the captured fingers were captured in the "
    "correct sequence. After clicking 'OK', place the corresponding blinking finger onto the scanner for capture.";

void QueueHands(const std::array<int32_t, 3>& seeds) {
  Scanner().QueueSlap({TPSIM_RIGHT_FOUR, seeds[0], 0, 0});
  Scanner().QueueSlap({TPSIM_LEFT_FOUR, seeds[1], 0, 0});
  Scanner().QueueSlap({TPSIM_TWO_THUMBS, seeds[2], 0, 0});
}

TEST_F(WizardRun, AllTenFingersAreCapturedVerifiedAndCopiedOut) {
  const std::array<int32_t, 3> seeds = {11, 12, 13};
  QueueHands(seeds);
  WizardOperator wizard(op_);
  std::pair<int, int> verified;
  vss_testing::AnswerTenFingerEnrolment(
      wizard, verified, [&](QWidget* review) { return vss_testing::QueueVerificationCaptures(op_, review, seeds); });
  EnrolmentSlots caller;
  ASSERT_EQ(caller.Enrol(kLenientNFIQ), 0);

  EXPECT_EQ(wizard.Messages(), std::vector<std::string>{kVerificationNotice});
  EXPECT_NE(verified.second, vss::kNoVerificationFinger) << "two fingers verified";
  EXPECT_EQ(pauses_, (std::vector<int32_t>{2000, 2500, 2000, 2500})) << "attempt and verdict of each finger";
  vss_testing::ExpectWholeEnrolment(caller, kLenientNFIQ, IdentixIsFingerAvailable, IdentixIsSlapAvailable);
  vss_testing::ExpectNoFingerBitmaps();
}

}  // namespace
