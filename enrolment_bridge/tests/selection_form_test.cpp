// The finger selection form: all ten fingers selected at every call, fingertips flagged and
// selected again by clicks, the rule that a thumb, index or middle finger must stay, cancel and
// the keys, and the marks over the hand pictures' fingertips.

#include <array>
#include <optional>
#include <string>

#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/WizardCodes.h"
#include "enrolment_bridge/frmSelectFingersToCaptureU.h"
#include "enrolment_bridge/tests/WizardFormsFixture.h"

namespace {

using namespace vss;
using vss_testing::kSeenGreen;
using vss_testing::kSeenWhite;
using vss_testing::Questions;

const QString kForm = QStringLiteral("TfrmSelectFingersToCapture");

// Finger indices run from 0 to 9 while the shapes are numbered from 1, so finger 0 is
// shapeSelectFinger1 and finger 9 is shapeSelectFinger10.
QString Mark(int finger) { return QStringLiteral("shapeSelectFinger%1").arg(finger + 1); }

class SelectionForm : public vss_testing::WizardForms {
 protected:
  SelectionForm() : form(*dm) {
    // The form takes one pointer per finger, so what it writes through them lands in flags, where
    // the tests compare all ten at once.
    for (int i = 0; i < kFingerCount; ++i) pointers[i] = &flags[i];
  }
  // The 7 is neither of the values a test expects, so an entry the form failed to write would show
  // up in the comparison instead of passing as 0 or 1 left from an earlier call.
  int32_t Select(std::string* message = nullptr) {
    flags.fill(7);  // the form clears them first
    return form.SelectFingers(pointers.data(), message);
  }

  TfrmSelectFingersToCapture form;
  std::array<uint8_t, kFingerCount> flags{};
  std::array<uint8_t*, kFingerCount> pointers{};
};

TEST_F(SelectionForm, NextWithEveryFingerHandsBackTenSelectedFingers) {
  // The handler is registered before Select(), because the call returns only once the form has
  // been answered; the checks inside it run while the form is open.
  op.ExpectModal(kForm, [&](QWidget* shown) {
    EXPECT_EQ(shown->windowTitle(), "Vandrel Slap Scanner Integration Dll - v2.0.0.0");
    EXPECT_EQ(shown->size(), QSize(805, 622));
    EXPECT_EQ(op.Text(shown, "lblInstructionTop"), "All fingers marked in green will be captured. ");
    for (int finger = 0; finger < kFingerCount; ++finger) EXPECT_EQ(SeenColour(shown, Mark(finger)), kSeenGreen);
    qvtesting::SaveScreenshot(shown, "bridge-select-fingers.png");
    op.Click(shown, "btnNextStep");
  });
  std::string message;
  EXPECT_EQ(Select(&message), kSuccess);
  EXPECT_EQ(message, "Function completed successfully");
  EXPECT_EQ(flags, (std::array<uint8_t, kFingerCount>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(form.isVisible());
}

TEST_F(SelectionForm, ClicksFlagAndSelectAgain) {
  op.ExpectModal(kForm, [&](QWidget* shown) {
    PressMark(shown, Mark(9));  // left little: flagged
    PressMark(shown, Mark(3));  // right ring: flagged, then selected again
    PressMark(shown, Mark(3));
    PressMark(shown, Mark(0));  // right thumb: flagged
    EXPECT_EQ(SeenColour(shown, Mark(9)), kSeenWhite);
    EXPECT_EQ(SeenColour(shown, Mark(0)), kSeenWhite);
    EXPECT_EQ(SeenColour(shown, Mark(3)), kSeenGreen);
    op.Click(shown, "btnNextStep");
  });
  EXPECT_EQ(Select(), kSuccess);
  // Fingers 0 and 9 were pressed once and come back as 0; finger 3 was pressed twice and is 1
  // again.
  EXPECT_EQ(flags, (std::array<uint8_t, kFingerCount>{0, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
}

TEST_F(SelectionForm, ThumbIndexOrMiddleFingerMustStay) {
  // Filled inside the handler, just before the click that raises the question, but declared out
  // here because its texts are read after Select() has returned.
  std::optional<Questions> questions;
  op.ExpectModal(kForm, [&](QWidget* shown) {
    // These are the thumb, index and middle finger of the right hand (0 to 2) and of the left (5
    // to 7). Fingers 3, 4, 8 and 9 stay selected, so the refusal comes from which fingers remain,
    // not from an empty selection.
    for (int finger : {0, 1, 2, 5, 6, 7}) PressMark(shown, Mark(finger));
    questions.emplace(std::vector<QString>{"btnOK"});
    op.Click(shown, "btnNextStep");
    // The form stays open and hands nothing back until a key finger is selected again.
    EXPECT_TRUE(shown->isVisible());
    PressMark(shown, Mark(6));
    op.Click(shown, "btnNextStep");
  });
  EXPECT_EQ(Select(), kSuccess);
  EXPECT_EQ(
      questions->Texts(),
      QStringList{"At least a thumb, index, or middle finger is required for enrolment to be completed successfully."});
  // The left index finger, 6, is enough on its own to satisfy the rule; the other five flagged
  // fingers stay 0.
  EXPECT_EQ(flags, (std::array<uint8_t, kFingerCount>{0, 0, 0, 1, 1, 0, 1, 0, 1, 1}));
}

TEST_F(SelectionForm, CancelAndEscLeaveNoFingerAndTheNextCallStartsAfresh) {
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Esc" : "Cancel Enrollment");
    op.ExpectModal(kForm, [&](QWidget* shown) {
      PressMark(shown, Mark(1));
      if (byKey)
        QTest::keyClick(shown, Qt::Key_Escape);
      else
        op.Click(shown, "btnCancelEnrollment");
    });
    EXPECT_EQ(Select(), kEnrolmentCancelled);
    // All zeros over the fill of 7 shows that a cancelled call still writes every flag, including
    // those of the nine fingers that were never pressed.
    EXPECT_EQ(flags, (std::array<uint8_t, kFingerCount>{}));
  }
  op.ExpectModal(kForm, [&](QWidget* shown) {
    // Finger 1 was flagged in both cancelled rounds on this same form object, so green here means
    // the selection was reset for the new call.
    EXPECT_EQ(SeenColour(shown, Mark(1)), kSeenGreen);
    QTest::keyClick(shown, Qt::Key_Return);
  });
  EXPECT_EQ(Select(), kSuccess);
  EXPECT_EQ(flags, (std::array<uint8_t, kFingerCount>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(SelectionForm, WithoutFlagsNothingIsShown) {
  std::string message;
  EXPECT_EQ(form.SelectFingers(nullptr, &message), kSelectionArrayMissing);
  EXPECT_EQ(message, "Parameter o_pAb_FingersSelected is NULL");
  // The message pointer is optional too: the same code must come back when there is nowhere to put
  // the text.
  EXPECT_EQ(form.SelectFingers(nullptr, nullptr), kSelectionArrayMissing);
}

TEST_F(SelectionForm, MarksLieOverTheFingertips) {
  for (int finger = 0; finger < kFingerCount; ++finger) {
    const bool left = finger >= 5;
    const QWidget* hand = form.findChild<QWidget*>(left ? "imLeftHand" : "imRightHand");
    const QWidget* mark = form.findChild<QWidget*>(Mark(finger));
    ASSERT_TRUE(hand != nullptr && mark != nullptr);
    // Turns the mark's centre into a position within the hand picture, the coordinates
    // HandFingertip is compared in.
    const QPoint offset = mark->geometry().center() - hand->geometry().topLeft();
    // Finger 7, for example, is looked up as position 2 of the left hand. The tolerance of 2
    // pixels, across and down together, leaves room for a centre rounded to whole pixels.
    EXPECT_LE((offset - HandFingertip(left, finger % 5)).manhattanLength(), 2) << finger;
    EXPECT_EQ(mark->size(), QSize(kFingertipMarkWidth, kFingertipMarkHeight));
  }
}

}  // namespace
