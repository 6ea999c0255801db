// The message form's layout and answers, and the progress form that closes itself once the data
// module says the step is over.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <string>

#include "components/CGauge.h"
#include "integration/Dmu.h"
#include "integration/InterfaceObjects.h"
#include "integration/SettingsKeys.h"
#include "integration/frmMessageU.h"
#include "integration/frmProgressU.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

using qvtesting::ScriptedOperator;

// Plays the operator against both forms and checks what they show and return. The message test
// queues a handler that inspects and clicks the modal form while ShowText is still running, then
// compares the answer and the measurements. The progress tests point the globals DM and
// frmProgress at local objects and set them back to null before those objects are destroyed.
TEST(MessageForm, AnswersAndLayout) {
  std::string longText;
  // Twelve characters repeated 200 times make 2,400, enough to wrap the label past the height that
  // short texts get.
  for (int word = 0; word < 200; ++word) longText += "fingerprint ";
  const struct Case {
    std::string text;
    bool yesNo;
    const char* button;
    int answer;
    bool grows;
  } cases[] = {
      {"One line.", false, "cmdOk", kAnswerOk, false},
      {"Replace the finger?", true, "cmdYes", kAnswerYes, false},
      {"Replace the finger?", true, "cmdNo", kAnswerNo, false},
      {longText, false, "cmdOk", kAnswerOk, true},
  };
  TfrmMessage form;
  ScriptedOperator op;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    QString focused;
    int buttonTop = 0;
    int height = 0;
    // Registered before ShowText, which returns only once the form is answered. The measurements
    // are copied out ahead of the click, since the click ends the form.
    op.ExpectModal("frmMessage", [&](QWidget* shown) {
      focused = shown->focusWidget() != nullptr ? shown->focusWidget()->objectName() : QString();
      EXPECT_EQ(op.Control(shown, "cmdOk")->isVisible(), !c.yesNo);
      EXPECT_EQ(op.Control(shown, "cmdYes")->isVisible(), c.yesNo);
      buttonTop = op.Control(shown, c.button)->y();
      height = shown->height();
      if (c.yesNo) qvtesting::SaveScreenshot(shown, "integration-message-yes-no.png");
      op.Click(shown, c.button);
    });
    EXPECT_EQ(form.ShowText(c.text, c.yesNo), c.answer);
    EXPECT_EQ(form.Answer(), c.answer);
    EXPECT_EQ(focused, c.yesNo ? "cmdYes" : "cmdOk");
    if (c.grows) {
      const int label = form.lblMessage->height();
      // A label 200 high puts the button at 230 and makes the form 290 high. Short texts keep 80
      // and 140, so the form ends 60 below the button's top in both layouts.
      EXPECT_EQ(buttonTop, label + 30);
      EXPECT_EQ(height, label + 30 + 25 + 35);
    } else {
      EXPECT_EQ(buttonTop, 80);
      EXPECT_EQ(height, 140);
    }
  }
  EXPECT_TRUE(op.UnexpectedModals().isEmpty());
}

TEST(ProgressForm, ClosesAtTheTickAfterTheStepIsOver) {
  qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
  TDM dm;
  TfrmProgress form;
  DM = &dm;
  frmProgress = &form;
  ScriptedOperator op;

  dm.ShowProgress("Initializing capture process...");
  QWidget* shown = op.WaitForForm("frmProgress");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(op.Text(shown, "lblDetail"), "Initializing capture process...");
  EXPECT_EQ(form.Gauge->Progress(), 0);
  EXPECT_TRUE(form.tmr.isActive());
  qvtesting::SaveScreenshot(shown, "integration-progress.png");
  // While the step runs the gauge goes round.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.Gauge->Progress() > 0; }));

  // Zero only marks the step as over. The form notices at its next timer tick, and no events run
  // before the next line, so it must still be visible there.
  dm.ProgressShown = 0;
  EXPECT_TRUE(form.isVisible()) << "not at once";
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }));
  EXPECT_FALSE(form.tmr.isActive());

  frmProgress = nullptr;
  DM = nullptr;
}

// Settings that do not say the user's institution details were updated close a showing progress
// form, and the reading waits until it has closed.
TEST(ProgressForm, ReadingTheSettingsWaitsForItToClose) {
  qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
  TDM showing;
  TfrmProgress form;
  frmProgress = &form;
  DM = &showing;
  showing.ShowProgress("Requesting user profile...");
  ASSERT_TRUE(form.isVisible());
  DM = nullptr;  // as while QVCreateInterface makes its data module
  // The constructor reads the settings written above and returns only after the form has closed,
  // so the checks below need no wait.
  TDM reading;
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(reading.ProgressShown, 0);
  frmProgress = nullptr;
}

}  // namespace
}  // namespace qvi
