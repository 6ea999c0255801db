// The slap capture form on both scanners: the marks of the fingers to place blink while the live
// image shows and the capture waits, the operator's cancel question (No leaves the capture
// running, Yes reaches the scanner's component), and each scanner's outcome turned into the
// form's result and message.

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "devices/DravikVelloqProcess.h"
#include "devices/TImageManipulation.h"
#include "enrolment_bridge/WizardControls.h"
#include "enrolment_bridge/frmCaptureFingersU.h"
#include "enrolment_bridge/tests/FormsFixture.h"
#include "scanner_sdk/WX_SDK.h"

namespace vss_testing {
namespace {

using vss::TfrmCaptureFingers;

constexpr const char* kCancelQuestion = "Are you sure that you want to cancel the enrolment process?";

// The fingers selected for a slap, by finger index.
std::array<uint8_t, vss::kFingerCount> Fingers(std::initializer_list<int> indexes) {
  std::array<uint8_t, vss::kFingerCount> flags{};
  for (int index : indexes) flags[static_cast<std::size_t>(index)] = 1;
  return flags;
}

// The finger indexes whose marks are on the form now.
std::set<int> ShownMarks(const TfrmCaptureFingers& form) {
  std::set<int> shown;
  for (int finger = 0; finger < vss::kFingerCount; ++finger) {
    if (form.BlinkMark(finger)->isVisible()) shown.insert(finger);
  }
  return shown;
}

// The operator answers the cancel question with `yes`; `asked` holds what the form was like.
struct CancelAnswer {
  QString question;
  bool stayedOnTopWhileAsked = true;
};
void AnswerCancel(qvtesting::ScriptedOperator& op, TfrmCaptureFingers& form, bool yes, CancelAnswer& seen) {
  op.ExpectModal(QStringLiteral("MessageDlg"), [&op, &form, yes, &seen](QWidget* box) {
    seen.question = qobject_cast<QMessageBox*>(box)->text();
    seen.stayedOnTopWhileAsked = form.StaysOnTop();
    op.Click(box, yes ? QStringLiteral("btnYes") : QStringLiteral("btnNo"));
  });
  op.Click(&form, QStringLiteral("btnCancelEnrollment"));
}

class CaptureForm : public FormsTest {
 protected:
  CaptureForm() : form(*dm) {}
  ~CaptureForm() override { devices::TImageManipulation::DeleteArray(slap); }

  TfrmCaptureFingers form;
  uint8_t* slap = devices::TImageManipulation::NewArray(vss::kSlapImageSize);
  std::string message = "unset";
};

TEST_F(CaptureForm, TheRightFourBlinkOverTheLiveImageAndANoLeavesTheIdentixCaptureRunning) {
  ConnectIdentix();
  identix_.Script({kLiveFrame, kLiveFrame, kWaitForControl, kFinalImage});
  const uint8_t* given = slap;
  enum { kBlinking, kAsking, kForcing } phase = kBlinking;
  std::vector<std::set<int>> phases;  // each change of the marks shown
  QString bottomLine;
  CancelAnswer seen;
  bool onTopAfterNo = false;
  DuringCapture operatorAndScanner([&] {
    const std::set<int> shown = ShownMarks(form);
    if (phases.empty() || phases.back() != shown) phases.push_back(shown);
    switch (phase) {
      case kBlinking:
        // The operator sees the live image and the four marks blink on and off.
        if (form.imLiveDisplay()->pixmap().isNull() || phases.size() < 3 || shown.empty()) return false;
        bottomLine = form.lblInstructionBottom()->text();
        qvtesting::SaveScreenshot(&form, QStringLiteral("bridge-capture-slap.png"));
        phase = kAsking;
        return false;
      case kAsking:
        AnswerCancel(op, form, false, seen);
        phase = kForcing;
        return false;
      case kForcing:
        // The scanner goes on; the test lets it take the slap.
        onTopAfterNo = form.StaysOnTop();
        dm->Identix.ForceCapture();
        return true;
    }
    return true;
  });
  const int32_t result = form.CaptureSlap(vss::kIdentixRightFour, 4, &message, slap, Fingers({1, 2, 3, 4}));

  EXPECT_EQ(result, 0);
  EXPECT_EQ(message, "Function completed successfully");
  EXPECT_TRUE(operatorAndScanner.Done());
  EXPECT_EQ(bottomLine, "Expecting 4 fingers");
  // The scanner's statuses reach the instruction lines.
  EXPECT_EQ(form.lblInstructionTop()->text(), "Final image acquired. Remove fingers from platen.");
  EXPECT_EQ(form.lblInstructionBottom()->text(), "Please wait...");
  // Marks 2 to 5 only, in turn on and off.
  ASSERT_GE(phases.size(), 3u);
  for (std::size_t i = 0; i + 1 < phases.size(); ++i) {
    EXPECT_TRUE(phases[i].empty() || phases[i] == (std::set<int>{1, 2, 3, 4})) << i;
    EXPECT_NE(phases[i].empty(), phases[i + 1].empty()) << i;
  }
  // The question came with the form's normal style; No sent nothing to the scanner but the
  // force that ended the capture.
  EXPECT_EQ(seen.question, kCancelQuestion);
  EXPECT_FALSE(seen.stayedOnTopWhileAsked);
  EXPECT_TRUE(onTopAfterNo);
  EXPECT_EQ(identix_.Record().lastControl, TP_CONTROL_FORCE);
  EXPECT_EQ(identix_.Record().controls, 1);
  EXPECT_EQ(identix_.Record().type, 5) << "the right four's kind as the capture type";
  // The component's own block replaced the slap buffer.
  EXPECT_NE(slap, given);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.StaysOnTop());
  EXPECT_EQ(form.windowTitle().toStdString(), dm->caption);
}

TEST_F(CaptureForm, ACancelledIdentixCaptureEndsInTheCancelCodeAndBlinksOnlyTheThumbToPlace) {
  ConnectIdentix();
  identix_.Script({kLiveFrame, kWaitForControl, kFinalImage});
  const uint8_t* given = slap;
  std::set<int> everShown;
  QString bottomLine;
  bool stayedOnTop = false;
  CancelAnswer seen;
  DuringCapture operatorAndScanner([&] {
    const std::set<int> shown = ShownMarks(form);
    everShown.insert(shown.begin(), shown.end());
    if (form.imLiveDisplay()->pixmap().isNull() || everShown.empty()) return false;
    bottomLine = form.lblInstructionBottom()->text();
    stayedOnTop = form.StaysOnTop();
    AnswerCancel(op, form, true, seen);
    return true;
  });
  const int32_t result = form.CaptureSlap(vss::kIdentixThumbs, 1, &message, slap, Fingers({0}));

  EXPECT_EQ(result, vss::kStepCancelled);
  EXPECT_EQ(message, "Capture cancelled");
  EXPECT_EQ(seen.question, kCancelQuestion);
  EXPECT_EQ(identix_.Record().lastControl, TP_CONTROL_CANCEL);
  EXPECT_EQ(bottomLine, "Expecting 1 finger");
  EXPECT_TRUE(stayedOnTop);
  EXPECT_EQ(everShown, (std::set<int>{0}));
  EXPECT_EQ(form.Group(), vss::kThumbsGroup);
  EXPECT_EQ(slap, given);
  EXPECT_FALSE(form.isVisible());
}

// The capture mode the slap-scanner SDK was set to for device 0.
int32_t SdkCaptureMode(const vss::TdmIdentix& dm) {
  static void* sdk = ::dlopen(WX_SDK_PATH, RTLD_NOW | RTLD_LOCAL);
  auto get = reinterpret_cast<decltype(&WX_GetCaptureMode)>(::dlsym(sdk, "WX_GetCaptureMode"));
  int32_t mode = -1;
  int32_t sensitivity = 0;
  get(dm.DravikVelloq.GetConnectedDeviceHandle(0), &mode, &sensitivity);
  return mode;
}

// Whether the picture of a window on the screen has more than one grey level.
bool ShowsAnImage(QWidget* window) {
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
  if (shot.isNull()) return false;
  const QRgb first = shot.pixel(0, 0);
  for (int y = 0; y < shot.height(); y += 7) {
    for (int x = 0; x < shot.width(); x += 7) {
      if (shot.pixel(x, y) != first) return true;
    }
  }
  return false;
}

TEST_F(CaptureForm, ASlapOnTheSlapScannerShowsLiveInItsPanelAfterANoAndIsCopiedIntoTheSlapBuffer) {
  simulators::SlapScannerSimulator& scanner = ConnectSlapScanner(5101);
  scanner.withModel([](simulators::SlapScannerModel& model) { model.prepareScene(simulators::PlatenScene::Slap); });
  const uint8_t* given = slap;
  int32_t mode = -1;
  bool forced = true;
  bool livePreview = false;
  CancelAnswer seen;
  DuringCapture operatorAndHand([&] {
    if (!devices::dravik_velloq::Shared().captureRunning) return false;
    if (seen.question.isEmpty()) {
      mode = SdkCaptureMode(*dm);
      forced = dm->DravikVelloq.vForcedCapture();
      AnswerCancel(op, form, false, seen);
      // The operator thinks better of it and places the hand.
      scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Slap); });
      return false;
    }
    livePreview = ShowsAnImage(form.pnlVelloqPreview());
    return livePreview;
  });
  const int32_t result =
      form.CaptureSlap(vss::kSlapScannerCapture, vss::kVelloqRightFour, 4, &message, slap, Fingers({1, 2, 3, 4}));

  ASSERT_EQ(result, 0) << message;
  EXPECT_EQ(message, "Function completed successfully");
  EXPECT_EQ(mode, devices::ctRightFour);
  EXPECT_FALSE(forced);
  EXPECT_EQ(seen.question, kCancelQuestion);
  EXPECT_TRUE(livePreview) << "the slap scanner's preview inside the form's panel";
  EXPECT_EQ(dm->DravikVelloq.vLiveDisplayPanel(), form.pnlVelloqPreview());
  EXPECT_EQ(dm->DravikVelloq.getRawImageWidth() * dm->DravikVelloq.getRawImageHeight(), vss::kSlapImageSize);
  std::vector<uint8_t> raw(vss::kSlapImageSize);
  uint32_t size = static_cast<uint32_t>(raw.size());
  ASSERT_EQ(dm->DravikVelloq.ExportEnrolmentImage(0, &size, raw.data()), 0);
  EXPECT_EQ(slap, given) << "copied into the buffer it was given";
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), slap));
  EXPECT_EQ(form.Group(), vss::kRightFourGroup);
}

TEST_F(CaptureForm, OneThumbOnTheSlapScannerIsForcedInTheOneFingerModeAndCancelReachesTheScanner) {
  ConnectSlapScanner(5102);
  int32_t mode = -1;
  bool forced = false;
  CancelAnswer seen;
  DuringCapture operatorStep([&] {
    if (!devices::dravik_velloq::Shared().captureRunning) return false;
    mode = SdkCaptureMode(*dm);
    forced = dm->DravikVelloq.vForcedCapture();
    AnswerCancel(op, form, true, seen);
    return true;
  });
  const uint8_t* given = slap;
  const int32_t result =
      form.CaptureSlap(vss::kSlapScannerCapture, vss::kVelloqFewThumbs, 1, &message, slap, Fingers({5}));

  // The component's abort code goes back as it is: the capture step makes it the cancel code.
  EXPECT_EQ(result, devices::kVelloqCaptureAborted);
  EXPECT_EQ(message, "-1114");
  EXPECT_EQ(seen.question, kCancelQuestion);
  EXPECT_EQ(mode, 18);
  EXPECT_TRUE(forced);
  EXPECT_EQ(form.Group(), vss::kThumbsGroup);
  EXPECT_EQ(slap, given);
  EXPECT_FALSE(form.isVisible());
}

// Between two slaps the form is hidden and its style switched (the question in the normal style,
// the capture on top): the next slap's preview is placed in the panel again and its capture runs
// until the operator cancels it, as the first one did.
TEST_F(CaptureForm, TheNextSlapOnTheSlapScannerRunsInTheSamePanel) {
  ConnectSlapScanner(5104);
  std::vector<int32_t> results;
  std::vector<bool> answered;
  for (int slapNumber = 0; slapNumber < 2; ++slapNumber) {
    CancelAnswer seen;
    DuringCapture operatorStep([&] {
      if (!devices::dravik_velloq::Shared().captureRunning) return false;
      AnswerCancel(op, form, true, seen);
      return true;
    });
    results.push_back(
        form.CaptureSlap(vss::kSlapScannerCapture, vss::kVelloqFewThumbs, 1, &message, slap, Fingers({5})));
    answered.push_back(operatorStep.Done());
  }
  EXPECT_EQ(results, (std::vector<int32_t>{devices::kVelloqCaptureAborted, devices::kVelloqCaptureAborted}));
  EXPECT_EQ(answered, (std::vector<bool>{true, true}));
}

TEST_F(CaptureForm, TheIdentixPathCapturesOnTheSlapScannerWhenOnlyThatIsConnectedAndCancelsThere) {
  ConnectSlapScanner(5103);
  bool panelShown = false;
  CancelAnswer seen;
  DuringCapture operatorStep([&] {
    if (!devices::dravik_velloq::Shared().captureRunning) return false;
    panelShown = form.pnlVelloqPreview()->isVisible();
    AnswerCancel(op, form, true, seen);
    return true;
  });
  // A single-finger recapture of the left thumb on the slap scanner.
  const int32_t result = form.CaptureSlap(vss::kVelloqFewThumbs, 1, &message, slap, Fingers({5}));

  EXPECT_EQ(result, devices::kVelloqCaptureAborted);
  EXPECT_EQ(message, "-1114");
  EXPECT_EQ(seen.question, kCancelQuestion);
  EXPECT_TRUE(panelShown);
  EXPECT_EQ(SdkCaptureMode(*dm), devices::ctFlatFinger);
  EXPECT_EQ(dm->singleImageCapture, 1) << "left set by the failed capture";
  EXPECT_EQ(form.Group(), vss::kThumbsGroup);
}

}  // namespace
}  // namespace vss_testing
