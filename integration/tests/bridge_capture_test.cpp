// Capture of an applicant's fingers through the enrolment bridge on device 1 (the simulated
// Identix scanner) and device 2 (the simulated slap scanner): the bridge lies beside the program
// as it lies beside the library, its wizard is answered by the scripted operator, the signed-on
// operator is verified again on the sign-on form with a live finger, and the package goes to the
// test AFIS host program.

#include <gtest/gtest.h>

#include <QTimer>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "integration/tests/BridgeCaptureFixture.h"

namespace qvi_test {
namespace {

// Under the supervisor's override the bridge skips its random verification: the two thumbs of one
// slap are all the wizard asks for, and only they reach the host.
TEST_F(IdentixThroughBridge, SupervisorOverrideThumbsReachTheHost) {
  ASSERT_EQ(QVSetSupervisorOverride(1), 0);
  Scanner().QueueSlap({TPSIM_TWO_THUMBS, 31, 0, 0});
  QueueOperatorFinger();
  FillEntriesOfAnEarlierCapture();
  WizardOperator wizard(op_);
  wizard.Then("TfrmSelectFingersToCapture",
              [this](QWidget* form) {
                SelectOnly(op_, form, {0, 5});
              })
      .AcceptSegmentation()
      .Click("TfrmDisplayFingers", "btnNextStep");
  const int32_t length = Capture();
  ASSERT_GT(length, 0) << Last().second;
  EXPECT_EQ(Last().second, "Success / No Error");
  EXPECT_TRUE(wizard.Messages().empty()) << "no notice of a random verification";
  TPSIM_Record record{};
  Scanner().GetRecord(&record);
  EXPECT_EQ(record.previews, 3) << "the operator's finger twice and one slap";
  EXPECT_EQ(DM->FingerNumber, (std::array<uint16_t, 10>{1, 0, 0, 0, 0, 6, 0, 0, 0, 0}));
  for (int i : {0, 5}) {
    EXPECT_GE(DM->FingerQuality[i], 1);
    EXPECT_LE(DM->FingerQuality[i], 5);
  }
  EXPECT_EQ(SendAndReceivedFingers(length), (std::vector<int>{1, 6}));
  EXPECT_EQ(QVDestroyAllocatedMemory(&package_), 0);
}

// Without the override the wizard verifies the one finger captured before it hands it back.
TEST_F(IdentixThroughBridge, OneFingerVerifiedByTheWizardReachesTheHost) {
  ASSERT_EQ(QVSetSupervisorOverride(0), 0);
  const TPSIM_Hand rightThumb = vss_testing::HandOfFinger(0, 41, true);
  Scanner().QueueSlap(rightThumb);
  Scanner().QueueSlap(rightThumb);  // the wizard's random verification
  QueueOperatorFinger();
  WizardOperator wizard(op_);
  wizard.Then("TfrmSelectFingersToCapture", [this](QWidget* form) { SelectOnly(op_, form, {0}); })
      .AcceptSegmentation()
      .Click("TfrmDisplayFingers", "btnNextStep")
      .Ok();
  const int32_t length = Capture();
  ASSERT_GT(length, 0) << Last().second;
  ASSERT_EQ(wizard.Messages().size(), 1u);
  EXPECT_EQ(wizard.Messages()[0].rfind("Random finger verification will now be performed", 0), 0u);
  EXPECT_EQ(DM->FingerNumber, (std::array<uint16_t, 10>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(SendAndReceivedFingers(length), (std::vector<int>{1}));
  EXPECT_EQ(QVDestroyAllocatedMemory(&package_), 0);
}

// A wizard the operator cancels: the bridge's code and text, the scanner given back by the
// bridge, no package and no finger entry left from before.
TEST_F(IdentixThroughBridge, ACancelledWizardReleasesTheScanner) {
  FillEntriesOfAnEarlierCapture();
  WizardOperator wizard(op_);
  wizard.Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
  EXPECT_EQ(Capture(), -2007);
  EXPECT_EQ(Last(), (std::pair<int32_t, std::string>{-2007, "Identix: Enrollment cancelled by user"}));
  EXPECT_EQ(package_, nullptr);
  EXPECT_FALSE(qvi::InterfaceBusy);
  EXPECT_EQ(DM->FingerNumber, (std::array<uint16_t, 10>{}));
  EXPECT_EQ(DM->ImageSize, (std::array<uint16_t, 10>{}));
  // The bridge holds no scanner any more.
  vss_testing::CallerSlots buffers([](int) { return std::size_t{16}; }, 16, 0);
  EXPECT_EQ(buffers.Enrol(qvi::Bridge.IdentixEnrollPersonAndGetEnrolledFingerData, kDefaultMinimumNFIQ), -2019);
}

// The right slap through the bridge, then the operator verified on the data module's own
// component, which has the scanner back: the slap's four fingers reach the host.
TEST_F(VelloqThroughBridge, ARightSlapReachesTheHostAndTheOwnScannerIsTakenBack) {
  FillEntriesOfAnEarlierCapture();
  WizardOperator wizard(op_);
  CaptureTheRightFour(wizard);
  const int32_t length = Capture();
  ASSERT_GT(length, 0) << Last().second;
  EXPECT_EQ(Last().second, "Success / No Error");
  using simulators::PlatenScene;
  EXPECT_EQ(layings_, (std::vector<PlatenScene>{PlatenScene::Slap, PlatenScene::Finger}))
      << "the slap in the bridge, then the operator's finger on the own component";
  EXPECT_EQ(DM->VelloqConnected, 1);
  EXPECT_EQ(DM->FingerNumber, (std::array<uint16_t, 10>{0, 2, 3, 4, 5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(SendAndReceivedFingers(length), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(QVDestroyAllocatedMemory(&package_), 0);
}

// A scanner unplugged once the bridge's capture is over is not found for the own component: no
// package, no operator verification, and the interface free for the next call.
TEST_F(VelloqThroughBridge, NoScannerAfterTheBridgeCaptureLeavesTheInterfaceFree) {
  unplugAfterLift_ = 1;
  WizardOperator wizard(op_);
  CaptureTheRightFour(wizard);
  EXPECT_EQ(Capture(), -30002);
  EXPECT_EQ(Last(), (std::pair<int32_t, std::string>{-30002, "Velloq Devices could not be detected."}));
  EXPECT_EQ(package_, nullptr);
  EXPECT_EQ(layings_, std::vector<simulators::PlatenScene>{simulators::PlatenScene::Slap})
      << "no finger asked for on the sign-on form";
  EXPECT_FALSE(qvi::InterfaceBusy);
  EXPECT_EQ(QVSetSupervisorOverride(0), 0) << "not refused as busy";
}

// A capture runs under the override as the integrator has set it for it: a device-1 capture under
// the override leaves none with the bridge for a later device-2 capture, whose duplicate check
// refuses the left hand laid as the right four and again as itself.
TEST_F(VelloqThroughBridge, AnEarlierCapturesOverrideIsNotLeftWithTheBridge) {
  ASSERT_EQ(QVSetFingerCaptureDevice(1), 0) << Last().second;
  ASSERT_NO_FATAL_FAILURE(CancelAtTheSelection());
  ASSERT_EQ(QVSetSupervisorOverride(0), 0);
  ASSERT_EQ(QVSetFingerCaptureDevice(2), 0) << Last().second;
  scanner_.Hand(simulators::SlapKind::LeftFour);
  WizardOperator wizard(op_);
  SelectBothFours(wizard);
  wizard.AcceptSegmentation().Answer(false).Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
  EXPECT_EQ(Capture(), -2007) << Last().second;
  ASSERT_EQ(wizard.Messages().size(), 1u);
  EXPECT_NE(wizard.Messages()[0].find("one or more fingers have been captured more than once"), std::string::npos);
  EXPECT_EQ(package_, nullptr);
}

}  // namespace
}  // namespace qvi_test
