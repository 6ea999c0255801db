// The slap display forms: the rejected slap with its boxes scaled onto the picture, the
// fingertips of the slap's group that the operator chooses to capture again (written back into
// the selection flags), the discard and lost-key-finger questions, cancel in either mode, and the
// single-finger recapture's form without fingertips.

#include <QMessageBox>
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/WizardCodes.h"
#include "enrolment_bridge/frmDisplaySlapU.h"
#include "enrolment_bridge/tests/WizardFormsFixture.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/ScriptedOperator.h"

namespace {

using namespace vss;
using vss_testing::kSeenGreen;
using vss_testing::kSeenYellow;
using vss_testing::Questions;

const QString kFailedForm = QStringLiteral("TfrmDisplayFailedCapturedSlap");
const QString kCapturedForm = QStringLiteral("TfrmDisplayCapturedSlap");
constexpr uint8_t kRightFour = 4, kLeftFour = 3, kThumbs = 5;  // the Identix kind codes
const char* const kCancelEnrolment = "Are you sure that you want to cancel the enrolment process?";
const char* const kKeyFingerLost = "At least a thumb, index, or middle finger is required";

QString Mark(int finger) { return QStringLiteral("shapeBlinkFinger%1").arg(finger + 1); }

// A grey slap with four darker fingers where the boxes lie.
const std::array<SlapSegmentBox, 4> kBoxes{
    {{100, 200, 300, 600}, {450, 100, 300, 650}, {800, 150, 300, 620}, {1150, 400, 300, 500}}};
std::vector<uint8_t> SyntheticSlap() {
  std::vector<uint8_t> slap(kSlapImageSize, 220);
  for (const SlapSegmentBox& box : kBoxes)
    for (int y = box.top; y < box.top + box.height; ++y)
      for (int x = box.left; x < box.left + box.width; ++x)
        slap[static_cast<std::size_t>(y) * kSlapWidth + x] = static_cast<uint8_t>(60 + (x + y) % 40);
  return slap;
}

class SlapDisplayForms : public vss_testing::WizardForms {
 protected:
  SlapDisplayForms() : failed(*dm), captured(*dm), slap(SyntheticSlap()) {
    for (int i = 0; i < kFingerCount; ++i) pointers[i] = &selected[i];
    selected.fill(1);
  }
  int32_t ShowFailed(uint8_t kind, int boxCount = 4, std::string* message = nullptr) {
    return failed.DisplayCapturedSlap("Expected 4 finger(s), but found 3 finger(s)", slap.data(), message, 1,
                                      pointers.data(), done.data(), kBoxes.data(), boxCount, kind);
  }
  // The generator's slap of `spec` at the bridge's size as the slap shown; the boxes of its
  // fingers left to right, `count` of them.
  std::array<SlapSegmentBox, 4> UseGeneratorSlap(simulators::SlapSpec spec, std::size_t& count) {
    spec.width = kSlapWidth;
    spec.height = kSlapHeight;
    const simulators::SyntheticSlapPrint print = simulators::KeptSyntheticSlap(spec);
    slap = print.image.pixels;
    std::array<SlapSegmentBox, 4> boxes{};
    count = std::min(print.fingers.size(), boxes.size());
    for (std::size_t i = 0; i < count; ++i) {
      const simulators::SlapFingerTruth& finger = print.fingers[i];
      boxes[i] = {finger.box_x, finger.box_y, finger.box_width, finger.box_height};
    }
    return boxes;
  }
  // Answers the next question with `button` and keeps its text.
  void AnswerQuestion(const char* button) {
    op.ExpectModal("MessageDlg", [this, button](QWidget* box) {
      asked.append(qobject_cast<QMessageBox*>(box)->text());
      op.Click(box, button);
    });
  }

  TfrmDisplayFailedCapturedSlap failed;
  TfrmDisplayCapturedSlap captured;
  std::vector<uint8_t> slap;
  std::array<uint8_t, kFingerCount> selected{};
  std::array<uint8_t*, kFingerCount> pointers{};
  std::array<uint8_t, kFingerCount> done{};
  QStringList asked;
};

// A generator's right slap whose little finger never reached the platen: the three fingers found
// are outlined, and no fourth box is drawn.
TEST_F(SlapDisplayForms, AFailedSlapOutlinesTheFingersFound) {
  simulators::SlapSpec spec;
  spec.seed = 4021;
  spec.missing_finger = 3;
  std::size_t count = 0;
  const std::array<SlapSegmentBox, 4> found = UseGeneratorSlap(spec, count);
  ASSERT_EQ(count, 3u);
  op.ExpectModal(kFailedForm, [&](QWidget* shown) {
    EXPECT_EQ(op.Text(shown, "memInformation"), "Expected 4 finger(s), but found 3 finger(s)");
    for (int box = 1; box <= 4; ++box)
      EXPECT_EQ(op.Control(shown, QStringLiteral("shapeFinger%1").arg(box))->isVisible(), box <= 3) << box;
    qvtesting::SaveScreenshot(shown, "bridge-failed-slap.png");
    op.Click(shown, "btnRecapture");
  });
  EXPECT_EQ(failed.DisplayCapturedSlap("Expected 4 finger(s), but found 3 finger(s)", slap.data(), nullptr, 1,
                                       pointers.data(), done.data(), found.data(), 3, kRightFour),
            kStepRecapture);
}

TEST_F(SlapDisplayForms, FailedSlapRecapturesTheFingersStillSelected) {
  selected[3] = 0;  // right ring flagged on the selection form: no mark
  op.ExpectModal(kFailedForm, [&](QWidget* shown) {
    EXPECT_EQ(shown->windowTitle(), "Vandrel Slap Scanner Integration Dll - v2.0.0.0");
    EXPECT_EQ(op.Text(shown, "memInformation"), "Expected 4 finger(s), but found 3 finger(s)");
    EXPECT_EQ(op.Text(shown, "btnCancel"), "Cancel enrolment");
    for (int finger = 0; finger < kFingerCount; ++finger)
      EXPECT_EQ(op.Control(shown, Mark(finger))->isVisible(), finger == 1 || finger == 2 || finger == 4) << finger;
    // Boxes in record order, scaled from slap pixels onto the 512 x 512 picture.
    const QRect picture = op.Control(shown, "imSlapImage")->geometry();
    EXPECT_EQ(op.Control(shown, "shapeFinger1")->geometry(),
              QRect(picture.x() + 32, picture.y() + 68, 96, 204));  // 100*0.32, 200*0.3413, 300*0.32, 600*0.3413
    EXPECT_EQ(op.Control(shown, "shapeFinger4")->geometry(), QRect(picture.x() + 368, picture.y() + 136, 96, 170));
    failed.SelectFinger(3);  // no mark: nothing happens
    PressMark(shown, Mark(2));
    EXPECT_EQ(SeenColour(shown, Mark(2)), kSeenYellow);
    EXPECT_EQ(SeenColour(shown, Mark(1)), kSeenGreen);
    op.Click(shown, "btnRecapture");
  });
  std::string message;
  EXPECT_EQ(ShowFailed(kRightFour, 4, &message), kStepRecapture);
  EXPECT_EQ(message, "Success/No error");
  EXPECT_EQ(selected, (std::array<uint8_t, kFingerCount>{1, 1, 0, 0, 1, 1, 1, 1, 1, 1}));
}

TEST_F(SlapDisplayForms, BoxesShownAreTheValidOnesAndAFullBoxCoversThePicture) {
  for (const int count : {0, 2}) {
    op.ExpectModal(kFailedForm, [&](QWidget* shown) {
      for (int box = 1; box <= 4; ++box)
        EXPECT_EQ(op.Control(shown, QStringLiteral("shapeFinger%1").arg(box))->isVisible(), box <= count);
      QTest::keyClick(shown, Qt::Key_Return);
    });
    EXPECT_EQ(ShowFailed(kLeftFour, count), kStepRecapture);
  }
  QLabel picture;
  picture.setGeometry(7, 9, 512, 512);
  QWidget box;
  failed.PlaceSegmentBox({0, 0, kSlapWidth, kSlapHeight}, &picture, &box);
  EXPECT_EQ(box.geometry(), picture.geometry());
}

TEST_F(SlapDisplayForms, NoFingerLeftDiscardsTheSlapAskingOnlyUnderTheOverride) {
  op.ExpectModal(kFailedForm, [&](QWidget* shown) {
    for (int finger : {6, 7, 8, 9}) PressMark(shown, Mark(finger));
    op.Click(shown, "btnRecapture");
  });
  EXPECT_EQ(ShowFailed(kLeftFour), kSlapDiscarded);
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(selected, (std::array<uint8_t, kFingerCount>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));

  // Under the override the operator is asked; No shows the slap again.
  dm->supervisorOverride = 1;
  selected.fill(1);
  op.ExpectModal(kFailedForm, [&](QWidget* shown) {
    for (int finger : {6, 7, 8, 9}) PressMark(shown, Mark(finger));
    op.Click(shown, "btnRecapture");
  });
  int showings = 1;
  op.ExpectModal("MessageDlg", [&](QWidget* box) {
    asked.append(qobject_cast<QMessageBox*>(box)->text());
    op.ExpectModal(kFailedForm, [&](QWidget* shown) {
      ++showings;
      AnswerQuestion("btnYes");
      op.Click(shown, "btnRecapture");
    });
    op.Click(box, "btnNo");
  });
  EXPECT_EQ(ShowFailed(kLeftFour), kSlapDiscarded);
  EXPECT_EQ(showings, 2);
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(asked[0].startsWith("There are no fingers selected for capturing.")) << asked[0].toStdString();
  EXPECT_EQ(asked[1], asked[0]);
}

TEST_F(SlapDisplayForms, LosingTheLastKeyFingerAsksToCancelTheEnrolment) {
  // The index and middle fingers of both hands failed earlier; only the thumbs are left.
  done = {0, 0, 0, 1, 1, 0, 0, 0, 1, 1};
  op.ExpectModal(kFailedForm, [&](QWidget* shown) {
    EXPECT_FALSE(op.Control(shown, Mark(1))->isVisible());  // fingers of other slaps have no mark
    PressMark(shown, Mark(0));
    PressMark(shown, Mark(5));
    op.Click(shown, "btnRecapture");
    op.ExpectModal("MessageDlg", [&](QWidget* box) {
      asked.append(qobject_cast<QMessageBox*>(box)->text());
      // No: the slap again, where a thumb is chosen once more.
      op.ExpectModal(kFailedForm, [&](QWidget* again) {
        PressMark(again, Mark(5));
        op.Click(again, "btnRecapture");
      });
      op.Click(box, "btnNo");
    });
  });
  EXPECT_EQ(ShowFailed(kThumbs), kStepRecapture);
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].startsWith(kKeyFingerLost));
  EXPECT_EQ(selected[0], 0);
  EXPECT_EQ(selected[5], 1);

  selected.fill(1);
  op.ExpectModal(kFailedForm, [&](QWidget* shown) {
    PressMark(shown, Mark(0));
    PressMark(shown, Mark(5));
    AnswerQuestion("btnYes");
    op.Click(shown, "btnRecapture");
  });
  EXPECT_EQ(ShowFailed(kThumbs), kStepCancelled);
  EXPECT_EQ(asked.size(), 2);
}

TEST_F(SlapDisplayForms, CancelAsksInEitherMode) {
  struct Case {
    uint8_t mode;
    const char* caption;
    const char* question;
  };
  for (const Case& c : {Case{1, "Cancel enrolment", kCancelEnrolment},
                        Case{0, "Cancel capture", "Are you sure that you want to cancel the capturing process?"}}) {
    SCOPED_TRACE(c.caption);
    std::optional<Questions> questions;
    op.ExpectModal(kCapturedForm, [&](QWidget* shown) {
      EXPECT_EQ(op.Text(shown, "btnCancel"), c.caption);
      questions.emplace(std::vector<QString>{"btnNo"});
      op.Click(shown, "btnCancel");
      EXPECT_TRUE(shown->isVisible());
      questions.emplace(std::vector<QString>{"btnYes"});
      QTest::keyClick(shown, Qt::Key_Escape);
    });
    EXPECT_EQ(captured.DisplayCapturedSlap("The image displayed generated the following error: SEQ_ERROR", slap.data(),
                                           nullptr, c.mode, kBoxes.data(), 1),
              kStepCancelled);
    EXPECT_EQ(questions->Texts(), QStringList{c.question});
  }
}

TEST_F(SlapDisplayForms, RecaptureFormShowsTheBoxesAndNoFingertips) {
  op.ExpectModal(kCapturedForm, [&](QWidget* shown) {
    EXPECT_TRUE(op.Control(shown, "shapeFinger1")->isVisible());
    EXPECT_FALSE(op.Control(shown, "shapeFinger2")->isVisible());
    EXPECT_EQ(shown->findChild<QWidget*>(Mark(0)), nullptr);
    op.Click(shown, "btnRecapture");
  });
  EXPECT_EQ(captured.DisplayCapturedSlap("Expected 1 finger(s), but found 2 finger(s) \r\nSuccessfully segmented",
                                         slap.data(), nullptr, 0, kBoxes.data(), 1),
            kStepRecapture);
}

// A single-finger recapture that found both thumbs of a generator's slap where one was asked for:
// both are outlined where their prints lie.
TEST_F(SlapDisplayForms, ARecaptureThatFoundTwoFingersOutlinesBoth) {
  simulators::SlapSpec spec;
  spec.kind = simulators::SlapKind::TwoThumbs;
  spec.seed = 4022;
  std::size_t count = 0;
  const std::array<SlapSegmentBox, 4> found = UseGeneratorSlap(spec, count);
  ASSERT_EQ(count, 2u);
  const std::string text =
      "Expected 1 finger(s), but found 2 finger(s) \r\nSuccessfully segmented fingers are marked with a green "
      "rectangle in the image below \r\nYou can attempt to re-capture the expected finger(s) or return to the finger "
      "quality assessment screen by clicking cancel";
  op.ExpectModal(kCapturedForm, [&](QWidget* shown) {
    EXPECT_TRUE(op.Text(shown, "memInformation").startsWith("Expected 1 finger(s), but found 2 finger(s)"));
    QWidget* picture = op.Control(shown, "imSlapImage");
    for (int box = 1; box <= 4; ++box) {
      QWidget* outline = op.Control(shown, QStringLiteral("shapeFinger%1").arg(box));
      EXPECT_EQ(outline->isVisible(), box <= 2) << box;
      if (box > 2) continue;
      QWidget placed;
      captured.PlaceSegmentBox(found[box - 1], picture, &placed);
      EXPECT_EQ(outline->geometry(), placed.geometry()) << box;
    }
    qvtesting::SaveScreenshot(shown, "bridge-captured-slap.png");
    op.Click(shown, "btnRecapture");
  });
  EXPECT_EQ(captured.DisplayCapturedSlap(text, slap.data(), nullptr, 0, found.data(), 2), kStepRecapture);
}

TEST_F(SlapDisplayForms, NoSlapNothingShown) {
  std::string message;
  EXPECT_EQ(captured.DisplayCapturedSlap("", nullptr, &message, 0, kBoxes.data(), 4), kNullSlapImage);
  EXPECT_EQ(message, "NULL parameter passed");
  EXPECT_EQ(
      failed.DisplayCapturedSlap("", nullptr, &message, 1, pointers.data(), done.data(), kBoxes.data(), 4, kRightFour),
      kNullSlapImage);
}

}  // namespace
