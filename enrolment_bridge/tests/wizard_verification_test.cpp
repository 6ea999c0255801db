// The enrolment wizard end to end on the simulated Identix scanner, through the enrolment export:
// a finger that fails every verification attempt sends the operator back to the finger selection.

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

TEST_F(WizardRun, AFingerFailingEveryVerificationAttemptStartsAgain) {
  // Only the right hand is enrolled; the verification captures show a thumb instead.
  Scanner().QueueSlap({TPSIM_RIGHT_FOUR, 31, 0, 0});
  WizardOperator wizard(op_);
  wizard.Then("TfrmSelectFingersToCapture",
              [&](QWidget* form) {
                vss_testing::SelectOnly(op_, form, {1, 2, 3, 4});
              })
      .AcceptSegmentation()
      .Then("TfrmDisplayFingers",
            [&](QWidget* review) {
              // Each time a thumb is presented for the finger asked for.
              for (int attempt = 0; attempt < 4; ++attempt) Scanner().QueueSlap({TPSIM_TWO_THUMBS, 97, 2, 0});
              op_.Click(review, "btnNextStep");
            })
      .Ok()
      .CleanScanner()
      .CleanScanner()
      .CleanScanner()
      .CleanScanner()
      .Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
  EnrolmentSlots caller;
  EXPECT_EQ(caller.Enrol(kLenientNFIQ), -2007);
  EXPECT_EQ(pauses_, (std::vector<int32_t>{2000, 2500, 2000, 2500, 2000, 2500, 2000, 2500}));
  const std::vector<std::string> attempts = {
      "Verification attempt 1 of 4", "Verification failed", "Verification attempt 2 of 4", "Verification failed",
      "Verification attempt 3 of 4", "Verification failed", "Verification attempt 4 of 4", "Verification failed"};
  EXPECT_EQ(progressLines_, attempts) << "four attempts of the first finger, none of the second";
  EXPECT_TRUE(caller.AllEmpty());
}

}  // namespace
