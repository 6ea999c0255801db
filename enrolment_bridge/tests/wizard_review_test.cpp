// The enrolment wizard end to end on the simulated Identix scanner, through the enrolment export:
// a failed slap recaptured with fewer fingers under the supervisor override, an empty platen shown
// as a failed slap, and a finger dropped by the quality review.

#include "enrolment_bridge/frmDisplaySlapU.h"
#include "enrolment_bridge/tests/WizardRun.h"

namespace {

using vss_testing::EnrolmentSlots;
using vss_testing::Scanner;
using vss_testing::SelectOnly;
using vss_testing::WizardOperator;
using vss_testing::WizardRun;

// The operator selects the right hand's four fingers and accepts the segmentation of a slap that
// fails; after the clean-platen prompt the failed slap's text is kept and `answer` answers its form.
WizardOperator& RightFourFail(WizardOperator& wizard, QString& failureText, WizardOperator::Action answer) {
  qvtesting::ScriptedOperator& op = wizard.op();
  return wizard.Then("TfrmSelectFingersToCapture",
                     [&op](QWidget* form) {
                       SelectOnly(op, form, {1, 2, 3, 4});
                     })
      .AcceptSegmentation()
      .CleanScanner()
      .Then("TfrmDisplayFailedCapturedSlap", [&op, &failureText, answer](QWidget* form) {
        failureText = op.Text(form, "memInformation");
        answer(form);
      });
}

TEST_F(WizardRun, AFailedSlapIsShownAndRecapturedWithTheFingersStillSelected) {
  ASSERT_EQ(IdentixSetOverride(1), 0);
  // Only the index finger touches the platen, twice.
  Scanner().QueueSlap({TPSIM_RIGHT_FOUR, 41, 1, 0});
  Scanner().QueueSlap({TPSIM_RIGHT_FOUR, 41, 1, 0});
  WizardOperator wizard(op_);
  QString failureText;
  RightFourFail(wizard, failureText,
                [&](QWidget* form) {
                  auto* failed = dynamic_cast<vss::TfrmDisplayFailedCapturedSlap*>(form);
                  ASSERT_NE(failed, nullptr);
                  for (int finger : {2, 3, 4}) failed->SelectFinger(finger);
                  op_.Click(form, "btnRecapture");
                })
      .AcceptSegmentation()
      .Click("TfrmDisplayFingers", "btnNextStep");
  EnrolmentSlots caller;
  ASSERT_EQ(caller.Enrol(1), 0);

  EXPECT_TRUE(failureText.startsWith("Expected 4 finger(s), but found 1 finger(s) \n")) << failureText.toStdString();
  EXPECT_TRUE(wizard.Messages().empty()) << "no verification under the override";
  EXPECT_TRUE(EnrolmentSlots::Filled(caller.images[1], vss::kFingerImageSize));
  EXPECT_GT(caller.qualities[1], 0);
  EXPECT_TRUE(IdentixIsFingerAvailable(2, nullptr));
  for (int i : {0, 2, 3, 4, 5, 6, 7, 8, 9}) {
    EXPECT_TRUE(EnrolmentSlots::Empty(caller.images[i])) << i;
    EXPECT_EQ(caller.qualities[i], 0) << i;
  }
  for (const auto& encoding : caller.templates) EXPECT_TRUE(EnrolmentSlots::Empty(encoding)) << "no encodings";
  EXPECT_TRUE(EnrolmentSlots::Filled(caller.images[12], vss::kSlapImageSize));
  EXPECT_TRUE(EnrolmentSlots::Empty(caller.images[13]) && EnrolmentSlots::Empty(caller.images[14]));
}

// A slap in which the segmentation finds no finger is the wrong count of fingers: the failed slap
// is shown with none found, and cancelling it goes back to the finger selection.
TEST_F(WizardRun, AnEmptyPlatenIsShownAsAFailedSlapWithNoFingerFound) {
  const TPSIM_Step blank[] = {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE}, {TP_STATUS_FINAL_IMAGE, 0, 0, 255}};
  Scanner().QueueAcquisition(blank, 2, nullptr);
  WizardOperator wizard(op_);
  QString failureText;
  RightFourFail(wizard, failureText, [&](QWidget* form) { op_.Click(form, "btnCancel"); })
      .Answer(true)
      .Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
  EnrolmentSlots caller;
  EXPECT_EQ(caller.Enrol(1), -2007);
  EXPECT_TRUE(failureText.startsWith("Expected 4 finger(s), but found 0 finger(s) \n")) << failureText.toStdString();
  EXPECT_EQ(wizard.Messages(), std::vector<std::string>{"Are you sure that you want to cancel the enrolment process?"});
  EXPECT_TRUE(caller.AllEmpty());
}

TEST_F(WizardRun, AFingerBelowTheMinimumQualityIsDroppedAfterTwoRecaptures) {
  // The index and ring fingers are to be taken; the ring finger is smudged in every capture.
  constexpr int32_t kSeed = 51;
  for (int capture = 0; capture < 3; ++capture) Scanner().QueueSlap({TPSIM_RIGHT_FOUR, kSeed, 0, 3});
  WizardOperator wizard(op_);
  std::vector<bool> continueEnabled;
  auto review = [&](bool last) {
    return [&, last](QWidget* form) {
      continueEnabled.push_back(op_.Control(form, "btnContinue")->isEnabled());
      op_.Click(form, last ? "btnContinue" : "btnRecapture");
    };
  };
  wizard.Then("TfrmSelectFingersToCapture",
              [&](QWidget* form) {
                SelectOnly(op_, form, {1, 2, 3, 4});
              })
      .AcceptSegmentation()
      .Then("TfrmFingerQuality", review(false))
      .AcceptSegmentation()
      .Then("TfrmFingerQuality", review(false))
      .AcceptSegmentation()
      .Then("TfrmFingerQuality", review(true))
      .Answer(true)
      .Then("TfrmDisplayFingers",
            [&](QWidget* form) {
              vss_testing::QueueVerificationCaptures(op_, form, {kSeed, 0, 0});
              op_.Click(form, "btnNextStep");
            })
      .Ok();
  EnrolmentSlots caller;
  ASSERT_EQ(caller.Enrol(1), 0);

  EXPECT_EQ(continueEnabled, (std::vector<bool>{false, false, true})) << "continuing is allowed after two recaptures";
  EXPECT_FALSE(IdentixIsFingerAvailable(4, nullptr)) << "the ring finger was dropped";
  EXPECT_TRUE(EnrolmentSlots::Empty(caller.images[3]) && EnrolmentSlots::Empty(caller.templates[3]));
  EXPECT_EQ(caller.qualities[3], 0);
  EXPECT_TRUE(EnrolmentSlots::Filled(caller.images[1], vss::kFingerImageSize));
  EXPECT_LE(caller.qualities[1], 2);
  EXPECT_TRUE(EnrolmentSlots::Filled(caller.images[12], vss::kSlapImageSize)) << "the slap keeps its other fingers";
}

}  // namespace
