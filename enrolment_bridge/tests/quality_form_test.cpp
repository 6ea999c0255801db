// The finger quality form: scores against the minimum (lower is better), red and green
// fingertips, single-finger recaptures while the form is hidden (the data module's recapture is
// played by a script of new scores here), the third failing recapture that drops a finger, the
// questions before recapturing or continuing, the fingers taken away on continue, and cancel.

#include <QMessageBox>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/frmFingerQualityU.h"
#include "enrolment_bridge/tests/WizardFormsFixture.h"

namespace {

using namespace vss;
using vss_testing::kSeenGreen;
using vss_testing::kSeenRed;
using vss_testing::Questions;

const QString kForm = QStringLiteral("TfrmFingerQuality");
constexpr uint8_t kRightFour = 4, kThumbs = 5;  // Identix kind codes
constexpr int32_t kMinimum = 3;
const char* const kDiscardFailed = "The finger marked with red fingertips have not met the minimum quality threshold.";
const char* const kKeyFingerLost = "At least a thumb, index, or middle finger is required";

QString Mark(int finger) { return QStringLiteral("shapeQualyFinger%1").arg(finger + 1); }
QString Score(int finger) { return QStringLiteral("lblEnrollQual%1").arg(finger + 1); }

class QualityForm : public vss_testing::WizardForms {
 protected:
  QualityForm() : form(*dm) {
    dm->identixActive = 1;
    for (int i = 0; i < kFingerCount; ++i) {
      nfiqPointers[i] = &nfiq[i];
      donePointers[i] = &done[i];
    }
    // The right-four slap just sequenced: index 3 (passes), middle 4 (fails), ring 2, little 5 (fails).
    nfiq = {0, 3, 4, 2, 5, 0, 0, 0, 0, 0};
    done = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    available.fill(1);
    // The data module's recapture, here a script of the new scores; the form is hidden meanwhile.
    form.RecaptureSingleFinger = [this](int finger, int32_t* score) {
      recaptured.push_back(finger);
      EXPECT_FALSE(form.isVisible());
      const auto [code, newScore] = script.front();
      script.pop_front();
      *score = newScore;
      return code;
    };
  }
  int32_t Perform(uint8_t kind = kRightFour, uint8_t allowContinue = 1) {
    return form.PerformFingerQuality(kind, 4, &message, allowContinue, nfiqPointers.data(), donePointers.data(), &found,
                                     kMinimum, available.data());
  }
  // The next question after the form closed, answered with `button`; its text is kept.
  void AnswerQuestion(const char* button, std::function<void()> then = {}) {
    op.ExpectModal("MessageDlg", [this, button, then](QWidget* box) {
      asked.append(qobject_cast<QMessageBox*>(box)->text());
      if (then) then();
      op.Click(box, button);
    });
  }

  TfrmFingerQuality form;
  std::array<int32_t, kFingerCount> nfiq{};
  std::array<uint8_t, kFingerCount> done{};
  std::array<int32_t*, kFingerCount> nfiqPointers{};
  std::array<uint8_t*, kFingerCount> donePointers{};
  std::array<uint8_t, kFingerCount> available{};
  int32_t found = 4;
  std::string message;
  std::deque<std::pair<int, int32_t>> script;  // code and new score of each recapture
  std::vector<int> recaptured;
  QStringList asked;
};

TEST_F(QualityForm, NotShownWhenEveryFingerPassesOrUnderTheOverride) {
  nfiq = {0, 3, 1, 2, 3, 0, 0, 0, 0, 0};  // a score equal to the minimum passes
  EXPECT_EQ(Perform(), kSuccess);
  nfiq = {0, 6, 6, 6, 6, 0, 0, 0, 0, 0};
  dm->supervisorOverride = 1;
  EXPECT_EQ(Perform(), kSuccess);
  EXPECT_EQ(found, 4);
  EXPECT_EQ(done, (std::array<uint8_t, kFingerCount>{0, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
}

TEST_F(QualityForm, FailedFingersAreRedAndRecaptureAllNeedsNoQuestion) {
  op.ExpectModal(kForm, [&](QWidget* shown) {
    EXPECT_TRUE(op.Text(shown, "memInformation").contains("The minimum NFIQ score is currently set at 3. \n"));
    for (int finger = 0; finger < kFingerCount; ++finger) {
      const bool inSlap = finger >= 1 && finger <= 4;
      EXPECT_EQ(op.Control(shown, Mark(finger))->isVisible(), inSlap) << finger;
      if (inSlap) {
        EXPECT_EQ(op.Text(shown, Score(finger)), QString::number(nfiq[finger]));
      }
    }
    EXPECT_EQ(SeenColour(shown, Mark(1)), kSeenGreen);
    EXPECT_EQ(SeenColour(shown, Mark(2)), kSeenRed);
    EXPECT_EQ(SeenColour(shown, Mark(3)), kSeenGreen);
    EXPECT_EQ(SeenColour(shown, Mark(4)), kSeenRed);
    EXPECT_FALSE(op.Control(shown, "btnContinue")->isEnabled());
    qvtesting::SaveScreenshot(shown, "bridge-finger-quality.png");
    op.Click(shown, "btnRecapture");
  });
  EXPECT_EQ(Perform(kRightFour, 0), kStepRecapture);
  EXPECT_EQ(found, 4);
}

TEST_F(QualityForm, SingleRecapturesThatPassAllowContinuing) {
  script = {{kSuccess, 2}, {-2025, 6}, {kSuccess, 3}};
  op.ExpectModal(kForm, [&](QWidget* shown) {
    PressMark(shown, Mark(2));  // middle: now 2, green
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(op.Text(shown, Score(2)), "2");
    EXPECT_EQ(SeenColour(shown, Mark(2)), kSeenGreen);
    EXPECT_FALSE(op.Control(shown, "btnContinue")->isEnabled());
    PressMark(shown, Mark(4));  // little: the recapture gave up, nothing changes
    EXPECT_EQ(op.Text(shown, Score(4)), "5");
    PressMark(shown, Mark(4));  // little: now 3, green; no red left
    EXPECT_EQ(op.Text(shown, Score(4)), "3");
    op.Click(shown, "btnContinue");
  });
  EXPECT_EQ(Perform(kRightFour, 0), kSuccess);
  EXPECT_EQ(recaptured, (std::vector<int>{2, 4, 4}));
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(found, 4);
  EXPECT_EQ(done, (std::array<uint8_t, kFingerCount>{0, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
}

TEST_F(QualityForm, AThirdFailingRecaptureDropsTheFinger) {
  nfiq = {0, 3, 1, 2, 5, 0, 0, 0, 0, 0};  // only the little finger fails
  script = {{kSuccess, 5}, {kSuccess, 4}, {kSuccess, 6}};
  op.ExpectModal(kForm, [&](QWidget* shown) {
    for (int round = 1; round <= 3; ++round) {
      PressMark(shown, Mark(4));
      EXPECT_EQ(op.Control(shown, Mark(4))->isVisible(), round < 3);
    }
    EXPECT_FALSE(op.Control(shown, Score(4))->isVisible());
    EXPECT_TRUE(op.Control(shown, "btnContinue")->isEnabled());
    op.Click(shown, "btnContinue");
  });
  EXPECT_EQ(Perform(), kSuccess);
  EXPECT_TRUE(asked.isEmpty());  // nothing shown fails any more
  EXPECT_EQ(found, 3);
  EXPECT_EQ(done[4], 0);
  EXPECT_EQ(nfiq[4], 0);
  EXPECT_EQ(done[3], 1);
}

TEST_F(QualityForm, ContinuingWithFailedFingersAsksAndDropsThem) {
  op.ExpectModal(kForm, [&](QWidget* shown) { op.Click(shown, "btnContinue"); });
  // No: the form again.
  AnswerQuestion("btnNo", [&] {
    op.ExpectModal(kForm, [&](QWidget* shown) {
      AnswerQuestion("btnYes");
      op.Click(shown, "btnContinue");
    });
  });
  EXPECT_EQ(Perform(), kSuccess);
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(asked[0].startsWith(kDiscardFailed));
  EXPECT_EQ(found, 2);
  EXPECT_EQ(done, (std::array<uint8_t, kFingerCount>{0, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(nfiq, (std::array<int32_t, kFingerCount>{0, 3, 0, 2, 0, 0, 0, 0, 0, 0}));
}

TEST_F(QualityForm, DroppingTheLastKeyFingersAsksToCancel) {
  // The index and middle fingers fail; the thumbs and the left index and middle were flagged.
  nfiq = {0, 4, 5, 2, 3, 0, 0, 0, 0, 0};
  available = {0, 1, 1, 1, 1, 0, 0, 0, 1, 1};
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "Yes" : "No");
    found = 4;
    asked.clear();
    op.ExpectModal(kForm, [&](QWidget* shown) { op.Click(shown, "btnContinue"); });
    AnswerQuestion("btnYes", [&] {
      AnswerQuestion(cancel ? "btnYes" : "btnNo", [&] {
        // No: the slap again, recaptured whole this time.
        if (!cancel) op.ExpectModal(kForm, [&](QWidget* shown) { op.Click(shown, "btnRecapture"); });
      });
    });
    EXPECT_EQ(Perform(), cancel ? kStepCancelled : kStepRecapture);
    ASSERT_EQ(asked.size(), 2);
    EXPECT_TRUE(asked[1].startsWith(kKeyFingerLost));
    EXPECT_EQ(found, cancel ? 2 : 4);
  }
  // With a thumb still to be captured nothing is asked beyond the discard.
  available[5] = 1;
  nfiq = {0, 4, 5, 2, 3, 0, 0, 0, 0, 0};
  done = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0};
  asked.clear();
  op.ExpectModal(kForm, [&](QWidget* shown) { op.Click(shown, "btnContinue"); });
  AnswerQuestion("btnYes");
  EXPECT_EQ(Perform(), kSuccess);
  EXPECT_EQ(asked.size(), 1);
}

TEST_F(QualityForm, RecapturingPassingFingersAsksFirst) {
  script = {{kSuccess, 1}, {kSuccess, 1}};
  std::optional<Questions> questions;
  op.ExpectModal(kForm, [&](QWidget* shown) {
    questions.emplace(std::vector<QString>{"btnNo"});
    PressMark(shown, Mark(1));  // index passes: asked, No, nothing recaptured
    EXPECT_TRUE(recaptured.empty());
    PressMark(shown, Mark(2));
    PressMark(shown, Mark(4));  // now no finger fails
    op.Click(shown, "btnRecapture");
  });
  // Recapturing all with every finger passing asks; No shows the form again, Yes recaptures.
  AnswerQuestion("btnNo", [&] {
    op.ExpectModal(kForm, [&](QWidget* shown) {
      AnswerQuestion("btnYes");
      op.Click(shown, "btnRecapture");
    });
  });
  EXPECT_EQ(Perform(), kStepRecapture);
  EXPECT_EQ(questions->Texts(), QStringList{"The selected finger have met the minimum quality threshold. Are you sure "
                                            "you want to re-capture this finger?"});
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(asked[0].startsWith("All the fingers met the minimum quality threshold."));
}

TEST_F(QualityForm, CancelAsksAndTheThumbsUseTheirOwnGroup) {
  nfiq = {6, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  done = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  std::optional<Questions> questions;
  op.ExpectModal(kForm, [&](QWidget* shown) {
    EXPECT_TRUE(op.Control(shown, Mark(0))->isVisible());
    EXPECT_TRUE(op.Control(shown, Mark(5))->isVisible());
    EXPECT_FALSE(op.Control(shown, Mark(1))->isVisible());
    questions.emplace(std::vector<QString>{"btnNo"});
    QTest::keyClick(shown, Qt::Key_Return);  // Enter does nothing
    op.Click(shown, "btnCancelEnrollment");
    EXPECT_TRUE(shown->isVisible());
    questions.emplace(std::vector<QString>{"btnYes"});
    QTest::keyClick(shown, Qt::Key_Escape);
  });
  EXPECT_EQ(Perform(kThumbs), kStepCancelled);
  EXPECT_EQ(questions->Texts(), QStringList{"Are you sure that you want to cancel the enrolment process?"});
  EXPECT_EQ(done[0], 1);
}

}  // namespace
