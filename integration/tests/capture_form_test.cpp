// The fingerprint capture form driven by the scripted operator: the two arrangements of the hand
// pictures, the fingertip marks and the missing-finger boxes behind them, the note when no key
// finger is left, and Cancel before a capture.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "integration/frmCaptureFingersU.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

using qvtesting::ScriptedOperator;

constexpr const char* kCaptureForm = "frmCaptureFingers";
const char* const kMarks[10] = {"sRightThumbMissing", "sRightIndexMissing", "sRightMiddleMissing", "sRightRingMissing",
                                "sRightSmallMissing", "sLeftThumbMissing",  "sLeftIndexMissing",   "sLeftMiddleMissing",
                                "sLeftRingMissing",   "sLeftSmallMissing"};
const char* const kBoxes[10] = {
    "cbRightThumbMissing", "cbRightIndexMissing", "cbRightMiddleMissing", "cbRightRingMissing", "cbRightSmallMissing",
    "cbLeftThumbMissing",  "cbLeftIndexMissing",  "cbLeftMiddleMissing",  "cbLeftRingMissing",  "cbLeftSmallMissing"};
constexpr int kKeyFingers[6] = {0, 1, 2, 5, 6, 7};

class CaptureForm : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
    ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
  }
  void TearDown() override { QVDestroyInterface(); }

  // Shows the form in `arrangement`; `script` runs once it is shown and must end by closing it.
  void Show(CaptureArrangement arrangement, std::function<void(QWidget* form)> script) {
    frmCaptureFingers->setArrangement(arrangement);
    // The script runs once, posted from the watch, so that the forms it opens are answered too.
    auto started = std::make_shared<bool>(false);
    op_.AttendModal(kCaptureForm, [started, script](QWidget* form) {
      if (std::exchange(*started, true)) return;
      QTimer::singleShot(0, form, [script, form] { script(form); });
    });
    frmCaptureFingers->exec();
  }
  void PressMark(QWidget* form, int index) { QTest::mousePress(op_.Control(form, kMarks[index]), Qt::LeftButton); }
  bool MarkGreen(QWidget* form, int index) {
    return op_.Control(form, kMarks[index])->styleSheet().contains("rgb(0, 255, 0)");
  }
  bool Ticked(QWidget* form, int index) {
    return static_cast<QCheckBox*>(op_.Control(form, kBoxes[index]))->isChecked();
  }
  void ExpectMessage(const QString& text, const char* button) {
    op_.ExpectModal("frmMessage", [this, text, button](QWidget* shown) {
      EXPECT_EQ(op_.Text(shown, "lblMessage"), text);
      op_.Click(shown, button);
    });
  }
  // Cancel before a capture, confirmed: the form closes with its result.
  void CancelConfirmed(QWidget* form) {
    ExpectMessage("Are you sure you want to cancel capturing?", "cmdYes");
    op_.Click(form, "cmdCancel");
  }

  ScriptedOperator op_;
};

TEST_F(CaptureForm, TenFingerArrangementMarksEveryFingerAndClicksToggleTheBoxes) {
  DM->FingerMissing.fill(1);
  DM->HostRequestReference = 77;
  Show(CaptureArrangement::TenFingers, [&](QWidget* form) {
    EXPECT_TRUE(op_.Text(form, "lblInstruction").startsWith("All fingers marked in green will be captured.\n\r"));
    EXPECT_EQ(op_.Text(form, "lblPresence"), "Awaiting instruction");
    EXPECT_FALSE(op_.Control(form, "pnlScan")->isVisible());
    EXPECT_FALSE(op_.Control(form, "lblFingerInstruction")->isVisible());
    EXPECT_FALSE(op_.Control(form, "btnForceCapture")->isVisible());
    EXPECT_FALSE(op_.Control(form, "cmdBack")->isVisible());
    EXPECT_TRUE(op_.Control(form, "cmdCapture")->isEnabled());
    EXPECT_FALSE(op_.Control(form, "cmdSkipFinger")->isEnabled());
    EXPECT_EQ(op_.Control(form, "pnlHands")->x(), 258);
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(MarkGreen(form, i)) << kMarks[i];
      EXPECT_FALSE(Ticked(form, i)) << kBoxes[i];
      EXPECT_EQ(DM->FingerMissing[i], 0);
    }
    qvtesting::SaveScreenshot(form, "integration-capture-fingers.png");
    // The right ring finger bandaged, then the left thumb flagged and taken back.
    PressMark(form, 3);
    PressMark(form, 5);
    PressMark(form, 5);
    EXPECT_FALSE(MarkGreen(form, 3));
    EXPECT_TRUE(Ticked(form, 3));
    EXPECT_EQ(DM->FingerMissing[3], 1);
    EXPECT_TRUE(MarkGreen(form, 5));
    EXPECT_FALSE(Ticked(form, 5));
    EXPECT_EQ(DM->FingerMissing[5], 0);
    CancelConfirmed(form);
  });
  EXPECT_EQ(DM->HostRequestReference, 0);
  EXPECT_EQ(frmCaptureFingers->CaptureResult, kLiveCaptureCancelled);
  EXPECT_EQ(frmCaptureFingers->CaptureMessage, kTextLiveCaptureCancelled);
  // The marks are kept between shows until a show handler sets the boxes again.
  EXPECT_EQ(DM->FingerMissing[3], 1);
}

TEST_F(CaptureForm, ThumbsOnlyArrangementOffersTheThumbsAlone) {
  Show(CaptureArrangement::ThumbsOnly, [&](QWidget* form) {
    EXPECT_TRUE(op_.Text(form, "lblInstruction").startsWith("All thumbs marked in green will be captured.\n\r"));
    for (int i = 0; i < 10; ++i) {
      const bool thumb = i == 0 || i == 5;
      PressMark(form, i);  // the thumbs are taken out; the other marks do not answer
      EXPECT_EQ(Ticked(form, i), true) << kBoxes[i];
      EXPECT_EQ(DM->FingerMissing[i], 1);
      EXPECT_FALSE(MarkGreen(form, i)) << thumb;
    }
    PressMark(form, 0);
    EXPECT_TRUE(MarkGreen(form, 0));
    EXPECT_EQ(DM->FingerMissing[0], 0);
    CancelConfirmed(form);
  });
}

TEST_F(CaptureForm, WithoutKeyFingersCaptureOnlyTellsTheOperator) {
  Show(CaptureArrangement::TenFingers, [&](QWidget* form) {
    for (int key : kKeyFingers) PressMark(form, key);
    ExpectMessage(
        "There should be at least one Thumb, Middle or Index finger available to perform a search.  Where possible "
        "all of these fingers should be captured to improve accuracy!",
        "cmdOk");
    op_.Click(form, "cmdCapture");
    // Still selecting: nothing was captured and the marks are as the operator left them.
    EXPECT_FALSE(op_.Control(form, "pnlScan")->isVisible());
    EXPECT_TRUE(op_.Control(form, "cmdCapture")->isEnabled());
    EXPECT_TRUE(op_.Control(form, "pnlHands")->isEnabled());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(MarkGreen(form, i), !Ticked(form, i)) << kMarks[i];
    EXPECT_EQ(DM->FingerNumber, (std::array<uint16_t, 10>{}));
    // A No to the cancel question keeps the form open.
    ExpectMessage("Are you sure you want to cancel capturing?", "cmdNo");
    op_.Click(form, "cmdCancel");
    EXPECT_TRUE(form->isVisible());
    CancelConfirmed(form);
  });
  EXPECT_EQ(frmCaptureFingers->CaptureResult, kLiveCaptureCancelled);
}

}  // namespace
}  // namespace qvi
