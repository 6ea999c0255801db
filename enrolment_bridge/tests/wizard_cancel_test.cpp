// The enrolment wizard end to end on the simulated Identix scanner, through the enrolment export:
// a cancelled capture and a duplicate finger send the operator back to the finger selection.

#include "enrolment_bridge/tests/WizardRun.h"

namespace {

using vss_testing::EnrolmentSlots;
using vss_testing::kLenientNFIQ;
using vss_testing::Scanner;
using vss_testing::WizardOperator;
using vss_testing::WizardRun;

constexpr const char* kCancelQuestion = "Are you sure that you want to cancel the enrolment process?";

TEST_F(WizardRun, CancelledCaptureReturnsToTheSelectionWhereTheEnrolmentEnds) {
  Scanner().QueueWaitingAcquisition();
  WizardOperator wizard(op_);
  wizard.Click("TfrmSelectFingersToCapture", "btnNextStep")
      .Then(
          "frmCaptureFingers", [&](QWidget* capture) { op_.Click(capture, "btnCancelEnrollment"); }, false)
      .Answer(true)
      .Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
  EnrolmentSlots caller;
  EXPECT_EQ(caller.Enrol(kLenientNFIQ), -2007);
  EXPECT_EQ(wizard.Messages(), std::vector<std::string>{kCancelQuestion});
  EXPECT_TRUE(caller.AllEmpty());
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(IdentixIsFingerAvailable(i, nullptr));
}

TEST_F(WizardRun, ADuplicateFingerIsRefusedAndNoStartsAgain) {
  // The right little finger, then the left index finger, which the operator presents with the
  // same right hand again: its rightmost finger is the little finger taken before.
  Scanner().QueueSlap({TPSIM_RIGHT_FOUR, 21, 0, 0});
  Scanner().QueueSlap({TPSIM_RIGHT_FOUR, 21, 0, 0});
  WizardOperator wizard(op_);
  wizard.Then("TfrmSelectFingersToCapture",
              [&](QWidget* form) {
                vss_testing::SelectOnly(op_, form, {4, 6});
              })
      .AcceptSegmentation()
      .AcceptSegmentation()
      .Answer(false)
      .Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
  EnrolmentSlots caller;
  EXPECT_EQ(caller.Enrol(kLenientNFIQ), -2007);
  EXPECT_EQ(wizard.Messages(), std::vector<std::string>{vss::kDuplicateFingerQuestion});
  EXPECT_TRUE(caller.AllEmpty());
}

}  // namespace
