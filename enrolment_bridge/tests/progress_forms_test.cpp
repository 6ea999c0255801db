// The progress and prompt forms: the sequencing progress window's marks and lines through the
// steps of one slap, the verification progress window's pictures and its pause, the clean-scanner
// prompt answered by the operator, and the plain busy window.

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <array>
#include <vector>

#include "enrolment_bridge/WizardControls.h"
#include "enrolment_bridge/frmBusyU.h"
#include "enrolment_bridge/frmBusyWithSequencingAndEncodingU.h"
#include "enrolment_bridge/frmCleanScannerSurfaceU.h"
#include "enrolment_bridge/frmVerificationProgressU.h"
#include "enrolment_bridge/tests/FormsFixture.h"

namespace vss_testing {
namespace {

using vss::kMarkGreen;
using vss::kMarkYellow;
using Flags = std::array<uint8_t, vss::kFingerCount>;

// What one mark shows: hidden, or its brush.
enum Look { kHidden, kGreen, kYellow, kOther };
std::array<Look, vss::kFingerCount> Looks(const vss::TfrmBusyWithSequencingAndEncoding& form) {
  std::array<Look, vss::kFingerCount> looks{};
  for (int finger = 0; finger < vss::kFingerCount; ++finger) {
    const vss::TFingertipMark* mark = form.Mark(finger);
    const QRgb brush = mark->BrushColor();
    looks[static_cast<std::size_t>(finger)] = !mark->isVisible()     ? kHidden
                                              : brush == kMarkGreen  ? kGreen
                                              : brush == kMarkYellow ? kYellow
                                                                     : kOther;
  }
  return looks;
}

using SequencingProgress = FormsTest;

TEST_F(SequencingProgress, MarksAndLinesFollowTheStepsOfALeftFourSlap) {
  dm->identixActive = 1;
  vss::TfrmBusyWithSequencingAndEncoding form(*dm);
  // The left ring finger is not captured; the right hand and the thumbs are already done.
  const Flags toCapture{1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
  const Flags done{1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  auto lines = [&form] {
    return std::pair{form.lblProcess()->text().toStdString(), form.lblAdditionalDetail()->text().toStdString()};
  };

  // A call that is not to be shown changes nothing.
  const auto before = Looks(form);
  form.ShowSequencingProgress(0, vss::kIdentixLeftFour, vss::kSearchingForFingers, 0, 0, 0, toCapture, done, 1, 1, 1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Looks(form), before);
  EXPECT_EQ(lines().first, "");

  // Searching: every finger to capture yellow, the done ones green, the slap's group yellow by
  // its flags; the left thumb is no part of the group and stays green.
  form.ShowSequencingProgress(1, vss::kIdentixLeftFour, vss::kSearchingForFingers, 0, 0, 3, toCapture, done, 1, 1, 1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(lines(), (std::pair<std::string, std::string>{"Searching for fingers", "Please be patient..."}));
  EXPECT_EQ(Looks(form),
            (std::array<Look, 10>{kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kYellow, kYellow, kHidden, kYellow}));

  // Retrieving the left index finger (number 7): its mark goes green.
  form.ShowSequencingProgress(1, vss::kIdentixLeftFour, vss::kRetrievingFingerInformation, 7, 1, 3, toCapture, done, 0,
                              1, 1);
  EXPECT_EQ(lines(),
            (std::pair<std::string, std::string>{"Retrieving finger information", "Busy with Left hand index finger"}));
  EXPECT_EQ(Looks(form),
            (std::array<Look, 10>{kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kYellow, kHidden, kYellow}));
  qvtesting::SaveScreenshot(&form, QStringLiteral("bridge-sequencing-progress.png"));

  // The duplicate check of the left middle finger (number 8), the group no longer marked.
  form.ShowSequencingProgress(1, vss::kIdentixLeftFour, vss::kPerformingDuplicateCheck, 8, 2, 3, toCapture, done, 0, 1,
                              0);
  EXPECT_EQ(lines(),
            (std::pair<std::string, std::string>{"Performing duplicate check", "Busy with Left hand middle finger"}));
  EXPECT_EQ(Looks(form),
            (std::array<Look, 10>{kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kHidden, kYellow}));
  form.close();
}

TEST_F(SequencingProgress, AThumbsGroupTouchesOnlyTheThumbs) {
  dm->velloqConnected = 1;
  vss::TfrmBusyWithSequencingAndEncoding form(*dm);
  const Flags toCapture{1, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // the right thumb only
  const Flags none{};
  for (uint8_t kind : {vss::kVelloqThumbs, vss::kVelloqFewThumbs}) {
    SCOPED_TRACE(int(kind));
    std::array<Look, 10> expected{};
    for (int finger = 0; finger < vss::kFingerCount; ++finger) {
      form.Mark(finger)->setBrushColor(vss::kMarkRed);
      form.Mark(finger)->show();
      expected[static_cast<std::size_t>(finger)] = kOther;
    }
    expected[0] = kYellow;
    expected[5] = kHidden;
    form.ShowSequencingProgress(1, kind, vss::kSearchingForFingers, 0, 0, 1, toCapture, none, 0, 0, 1);
    EXPECT_EQ(Looks(form), expected);
  }
  // A kind the scanner in use does not know marks no group.
  form.Mark(5)->show();
  form.ShowSequencingProgress(1, vss::kIdentixThumbs + 10, vss::kSearchingForFingers, 0, 0, 1, toCapture, none, 0, 0,
                              1);
  EXPECT_EQ(Looks(form)[5], kYellow) << "shown still";
  form.close();
}

TEST(FingerNames, InFingerOrder) {
  EXPECT_STREQ(vss::FingerName(1), "Right hand thumb");
  EXPECT_STREQ(vss::FingerName(5), "Right hand little finger");
  EXPECT_STREQ(vss::FingerName(6), "Left hand thumb");
  EXPECT_STREQ(vss::FingerName(10), "Left hand little finger");
  EXPECT_STREQ(vss::FingerName(0), "");
  EXPECT_STREQ(vss::FingerName(11), "");
}

// The picture's frame is drawn on all four sides, each set off from the form around it.
void ExpectFramedAllRound(QWidget* form, const char* panelName) {
  const auto* panel = form->findChild<QFrame*>(panelName);
  ASSERT_NE(panel, nullptr) << panelName;
  const QImage drawn = form->grab().toImage();
  const QRect r = panel->geometry();
  const QRgb around = form->palette().color(form->backgroundRole()).rgb();
  for (const QPoint side : {QPoint(r.left(), r.center().y()), QPoint(r.right(), r.center().y()),
                            QPoint(r.center().x(), r.top()), QPoint(r.center().x(), r.bottom())})
    EXPECT_NE(drawn.pixel(side), around) << panelName << " has no edge at " << side.x() << "," << side.y();
}

// What the verification window showed during one pause.
struct PauseSeen {
  int32_t ms;
  bool shown;
  std::string process;
  std::string detail;
  qint64 picture;
};

TEST_F(FormsTest, TheVerificationWindowShowsEachAttemptForItsWholePause) {
  vss::TfrmVerificationProgress form;
  auto* imgActive = form.imgActive();
  EXPECT_EQ(form.lblProcess()->text(), "Performing verification");
  EXPECT_EQ(form.lblAdditionalDetail()->text(), "Please be patient");
  std::vector<PauseSeen> pauses;
  form.setPause([&](int32_t ms) {
    pauses.push_back({ms, form.isVisible(), form.lblProcess()->text().toStdString(),
                      form.lblAdditionalDetail()->text().toStdString(), imgActive->pixmap().cacheKey()});
    if (pauses.size() == 2) {
      ExpectFramedAllRound(&form, "pnlActive");
      qvtesting::SaveScreenshot(&form, QStringLiteral("bridge-verification-progress.png"));
    }
  });
  auto stored = [&form](const char* name) { return form.findChild<QLabel*>(name)->pixmap().cacheKey(); };

  form.ShowVerificationProgress("Verifying Right hand index finger", "Verification attempt 1 of 2",
                                vss::kPictureDefault, 2000);
  form.ShowVerificationProgress("Verification complete", "Verification successful", vss::kPictureSuccess, 2500);
  form.ShowVerificationProgress("Verification complete", "Verification failed", vss::kPictureFailure, 2500);

  ASSERT_EQ(pauses.size(), 3u);
  EXPECT_EQ(pauses[0].ms, 2000);
  EXPECT_TRUE(pauses[0].shown);
  EXPECT_EQ(pauses[0].process, "Verifying Right hand index finger");
  EXPECT_EQ(pauses[0].detail, "Verification attempt 1 of 2");
  EXPECT_EQ(pauses[0].picture, stored("imgDefault"));
  EXPECT_EQ(pauses[1].detail, "Verification successful");
  EXPECT_EQ(pauses[1].picture, stored("imgSuccess"));
  EXPECT_EQ(pauses[2].ms, 2500);
  EXPECT_EQ(pauses[2].detail, "Verification failed");
  EXPECT_EQ(pauses[2].picture, stored("imgFail"));
  EXPECT_NE(stored("imgSuccess"), stored("imgFail"));
  // The window stays as last shown until its caller closes it.
  EXPECT_TRUE(form.isVisible());
  form.close();
}

TEST_F(FormsTest, TheCleanScannerPromptWaitsForContinue) {
  vss::TfrmCleanScannerSurface form;
  QString text;
  op.ExpectModal(QStringLiteral("frmCleanScannerSurface"), [&](QWidget* shown) {
    text = op.Text(shown, QStringLiteral("lblCleanScanner"));
    ExpectFramedAllRound(shown, "pnlPicture");
    qvtesting::SaveScreenshot(shown, QStringLiteral("bridge-clean-scanner.png"));
    op.Click(shown, QStringLiteral("btnRecapture"));
  });
  form.PromptCleanScanner();
  EXPECT_EQ(text, "Please clean the scanner surface area so that no latent fingerprints are visible");
  EXPECT_EQ(op.Text(&form, QStringLiteral("btnRecapture")), "Continue");
  EXPECT_FALSE(form.isVisible());
}

TEST_F(FormsTest, TheBusyWindowSaysItIsVerifying) {
  vss::TfrmBusy form;
  form.show();
  ASSERT_NE(op.WaitForForm(QStringLiteral("frmBusy")), nullptr);
  EXPECT_EQ(op.Text(&form, QStringLiteral("lblProcess")), "Performing verification");
  EXPECT_EQ(op.Text(&form, QStringLiteral("lblAdditionalDetail")), "Please be patient");
  qvtesting::SaveScreenshot(&form, QStringLiteral("bridge-busy.png"));
  form.close();
}

}  // namespace
}  // namespace vss_testing
