// The sign-on of an operator whose profile asks for a password, demo mode, and the clearing of
// the list of signed-on operators with the two flags the operator exports keep.

#include "integration/OperatorPassword.h"
#include "integration/tests/SignOnFixture.h"

namespace qvi_test {
namespace {

TEST_F(SignOn, AnOperatorWhoseProfileAsksForAPasswordTypesIt) {
  // As a user profile package with a password record leaves its operator in the list.
  qvi::SignedOnOperator& slot = qvi::frmSignon->OperatorSlots[3];
  slot.UserIdentifier = "PWUSER01";
  slot.Password = *qvi::PasswordOfRecord(qvi::HashedPasswordRecord("Open Sesame"));
  slot.PasswordRequired = 1;
  slot.PasswordFinger = 4;
  slot.Verified = 1;
  slot.FromProfile = 1;
  const auto typing = [this](const char* password) {
    op_.ExpectModal("frmSOPassword", [this, password](QWidget* dialog) {
      EXPECT_TRUE(qvi::frmSignon->TypedPassword.empty());
      op_.Type(dialog, "Edit1", password);
      op_.Click(dialog, *password != '\0' ? "Button1" : "Button2");
    });
  };
  for (const char* refused : {"open sesam", ""}) {
    typing(refused);
    EXPECT_EQ(SignOnAs("pwuser01"), -60398) << refused;
    EXPECT_FALSE(qvi::SignedOnSlot("PWUSER01").has_value());
  }
  typing("OPEN sesame");
  EXPECT_EQ(SignOnAs("pwuser01"), 0) << "compared without regard to letter case";
  EXPECT_EQ(qvi::frmSignon->CurrentSlot, 3);
  EXPECT_EQ(Slot().VerifiedFinger, 4);
  EXPECT_TRUE(qvi::frmSignon->TypedPassword.empty()) << "the typed password is not kept";
  EXPECT_EQ(AllLogText().find("OPEN sesame"), std::string::npos);
}

TEST_F(SignOn, DemoModeSignsOnWithoutTheHost) {
  ASSERT_EQ(QVSetDemoModeOn(), 0);
  sensor_.PlaceFingers({OperatorFinger(kOperator02, 2)});
  EXPECT_EQ(SignOnAs("DEMOUSER1",
                     [this](QWidget* form) {
                       EXPECT_TRUE(op_.Control(form, "pnlDemoMode")->isVisible());
                       qvtesting::SaveScreenshot(form, "integration-sign-on-demo.png");
                     }),
            0);
}

TEST_F(SignOn, ClearingTheListSignsEveryoneOff) {
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  ASSERT_EQ(SignOnAs("OPERATOR01"), 0);
  EXPECT_EQ(QVClearSignedOnUserList(), 0);
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());
  for (const qvi::SignedOnOperator& slot : qvi::frmSignon->OperatorSlots) {
    EXPECT_TRUE(slot.UserIdentifier.empty());
    EXPECT_EQ(slot.TemplateSize[0], 0);
  }
  EXPECT_EQ(QVSetSupervisorOverride(256 + 1), 0);
  EXPECT_EQ(qvi::DM->SupervisorOverride, 1);
  EXPECT_EQ(QVSetAdditionalDataFlags(256), 0);
  EXPECT_EQ(qvi::DM->AdditionalDataFlags, 0) << "the low byte";
}

}  // namespace
}  // namespace qvi_test
