// The enrolment wizard end to end on a simulated four-finger slap scanner, through the slap-scanner
// family's exports: the three slaps, the review, the random verification of two fingers presented
// alone again, and every finger and slap copied out whole; and a cancelled capture that ends at
// the finger selection.
//
// The applicant at the scanner lays each hand (or finger) once a capture reads the empty platen,
// and lifts it when the capture form goes.

#include <stdlib.h>

#include <QImage>
#include <QSet>
#include <QTimer>
#include <deque>
#include <optional>

#include "devices/DravikVelloqProcess.h"
#include "enrolment_bridge/tests/WizardRun.h"
#include "platform/DeviceClock.h"
#include "simulators/SlapScannerModel.h"
#include "simulators/SlapScannerSimulator.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"

namespace {

using simulators::PlatenScene;
using simulators::SlapKind;
using vss_testing::EnrolmentSlots;
using vss_testing::WizardOperator;

constexpr uint32_t kFourFingerScanner = 48;
constexpr uint32_t kScannerSerial = 4871;
// The capture's check of the empty platen and its first preview frames.
constexpr std::size_t kFramesBeforeLaying = 3;
// The minimum NFIQ an integration library passes by default.
constexpr int32_t kMinimumNFIQ = 4;

constexpr const char* kVerificationNotice =
    "Random finger verification will now be performed to ensure that the captured fingers were captured in the "
    "correct sequence. After clicking 'OK', place the corresponding blinking finger onto the scanner for capture.";
constexpr const char* kCancelQuestion = "Are you sure that you want to cancel the enrolment process?";

// Whether the control shows a print: a picture of many greys, not an empty frame.
bool ShowsAPrint(QWidget* control) {
  const QImage shot = control->grab().toImage();
  QSet<QRgb> greys;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) greys.insert(shot.pixel(x, y));
  return greys.size() > 32;
}

// What the applicant puts on the platen for one capture: a hand, or a finger of a hand alone
// again (its place from the left in the slap).
struct Laying {
  SlapKind hand = SlapKind::RightFour;
  std::optional<int> fingerOfSlap;
  PlatenScene Scene() const { return fingerOfSlap ? PlatenScene::Finger : PlatenScene::Slap; }
};

// The slap of finger index `finger` and its place from the left there.
Laying FingerAlone(int finger) {
  if (finger == 0 || finger == 5) return {SlapKind::TwoThumbs, finger == 5 ? 0 : 1};
  if (finger < 5) return {SlapKind::RightFour, finger - 1};
  return {SlapKind::LeftFour, 9 - finger};
}

class VelloqWizardRun : public ::testing::Test {
 protected:
  // One bus and scanner for the program: the SDK finds its bus once.
  static void SetUpTestSuite() {
    vss::TdmIdentix::setSegmentationFolder(std::filesystem::path(VQT_SEGMENT_PATH).parent_path().string());
    bus_ = new qvtesting::TempFolder;
    ::setenv("WX_SCANNER_BUS", ("sim:" + bus_->Path()).c_str(), 1);
    devices::TDravikVelloq::setLibraryPath(WX_SDK_PATH);
    scanner_ = new simulators::SlapScannerSimulator(bus_->Path(), kFourFingerScanner, kScannerSerial, clock_);
    ASSERT_TRUE(scanner_->start());
  }
  static void TearDownTestSuite() {
    delete scanner_;
    delete bus_;
  }
  void SetUp() override {
    Scene(PlatenScene::Empty);
    ASSERT_EQ(VelloqCreateInterface(0, 0), 0);
    ASSERT_EQ(VelloqConnectToDevice(), 0);
    for (QWidget* form : QApplication::topLevelWidgets())
      if (auto* progress = dynamic_cast<vss::TfrmVerificationProgress*>(form))
        progress->setPause([this](int32_t ms) { pauses_.push_back(ms); });
    QObject::connect(&applicant_, &QTimer::timeout, [this] { LayOrLift(); });
    applicant_.start(10);
    PutDownAgainAfterACleaning();
  }
  void TearDown() override {
    applicant_.stop();
    EXPECT_EQ(VelloqDisonnectDevice(), 0);
    EXPECT_EQ(VelloqDestroyInterface(), 0);
    EXPECT_TRUE(op_.UnexpectedModals().isEmpty());
  }

  // The next capture takes `laying`; its frames are made now, while no capture reads the platen.
  void Queue(const Laying& laying) {
    layings_.push_back(laying);
    if (layings_.size() == 1) Prepare();
  }
  void Prepare() {
    if (layings_.empty()) return;
    const Laying next = layings_.front();
    scanner_->withModel([&](simulators::SlapScannerModel& model) {
      model.setSlapKind(next.hand);
      model.setFingerFromSlap(next.fingerOfSlap);
      model.prepareScene(next.Scene());
    });
  }
  static void Scene(PlatenScene scene) {
    scanner_->withModel([&](simulators::SlapScannerModel& model) { model.setScene(scene); });
  }
  std::size_t FramesSinceScene() {
    std::size_t frames = 0;
    scanner_->withModel([&](simulators::SlapScannerModel& model) { frames = model.framesSinceScene(); });
    return frames;
  }
  // A capture that failed (a busy machine may make one miss its frames) is followed by the prompt
  // to clean the platen; the applicant then puts the same hand down again.
  void PutDownAgainAfterACleaning() {
    op_.AttendModal("frmCleanScannerSurface", [this](QWidget* prompt) {
      if (lastLaid_) {
        layings_.push_front(*lastLaid_);
        Prepare();
      }
      op_.Click(prompt, "btnRecapture");
    });
  }
  void LayOrLift() {
    QWidget* capture = op_.FindShownForm("frmCaptureFingers");
    if (!laid_) {
      if (capture != watched_) {
        // The frames are counted from the form's showing on.
        watched_ = capture;
        Scene(PlatenScene::Empty);
        return;
      }
      if (capture == nullptr || layings_.empty() || FramesSinceScene() < kFramesBeforeLaying) return;
      laid_ = layings_.front();
      lastLaid_ = laid_;
      layings_.pop_front();
      Scene(laid_->Scene());
    } else if (capture != watched_) {
      laid_.reset();
      Scene(PlatenScene::Empty);
      watched_ = capture;
      Prepare();
    }
  }

  static inline qvtesting::TempFolder* bus_ = nullptr;
  static inline platform::SystemDeviceClock clock_;
  static inline simulators::SlapScannerSimulator* scanner_ = nullptr;
  qvtesting::ScriptedOperator op_;
  QTimer applicant_;
  std::deque<Laying> layings_;
  std::optional<Laying> laid_;
  std::optional<Laying> lastLaid_;
  QWidget* watched_ = nullptr;
  std::vector<int32_t> pauses_;
};

// The slots the integration library gives, through the slap-scanner family's export.
struct VelloqSlots : EnrolmentSlots {
  int32_t Enrol(int32_t minimumNFIQ) {
    return CallerSlots::Enrol(VelloqEnrollPersonAndGetEnrolledFingerData, minimumNFIQ);
  }
};

TEST_F(VelloqWizardRun, AllTenFingersAndTheSlapsAreCapturedVerifiedAndCopiedOutWhole) {
  Queue({SlapKind::RightFour, std::nullopt});
  Queue({SlapKind::LeftFour, std::nullopt});
  Queue({SlapKind::TwoThumbs, std::nullopt});
  WizardOperator wizard(op_);
  std::pair<int, int> verified;
  vss_testing::AnswerTenFingerEnrolment(wizard, verified, [&](QWidget* review) {
    // The fingers cut from the generator's slaps, each with its score, and one of them large.
    for (int finger = 1; finger <= 10; ++finger) {
      SCOPED_TRACE(finger);
      EXPECT_FALSE(op_.Control(review, QStringLiteral("lblFingerStatus%1").arg(finger))->isVisible());
      const int score = op_.Text(review, QStringLiteral("lblQual%1").arg(finger)).toInt();
      EXPECT_GE(score, 1);
      EXPECT_LE(score, kMinimumNFIQ);
      EXPECT_TRUE(ShowsAPrint(op_.Control(review, QStringLiteral("imDisplayFinger%1").arg(finger))));
    }
    EXPECT_TRUE(ShowsAPrint(op_.Control(review, "imSelectedFinger")));
    qvtesting::SaveScreenshot(review, "bridge-review.png");
    const std::pair<int, int> chosen = vss_testing::VerificationFingers(op_, review);
    Queue(FingerAlone(chosen.first));
    Queue(FingerAlone(chosen.second));
    return chosen;
  });
  VelloqSlots caller;
  ASSERT_EQ(caller.Enrol(kMinimumNFIQ), 0);

  EXPECT_NE(verified.second, vss::kNoVerificationFinger) << "two fingers verified";
  EXPECT_EQ(wizard.Messages(), std::vector<std::string>{kVerificationNotice});
  EXPECT_EQ(pauses_, (std::vector<int32_t>{2000, 2500, 2000, 2500})) << "attempt and verdict of each finger";
  vss_testing::ExpectWholeEnrolment(caller, kMinimumNFIQ, VelloqIsFingerAvailable, VelloqIsSlapAvailable);
  vss_testing::ExpectNoFingerBitmaps();
}

TEST_F(VelloqWizardRun, ACancelledCaptureReturnsToTheSelectionWhereTheEnrolmentEnds) {
  WizardOperator wizard(op_);
  QTimer capturing;
  QObject::connect(&capturing, &QTimer::timeout, [&] {
    if (!devices::dravik_velloq::Shared().captureRunning.load()) return;
    capturing.stop();
    op_.Click(op_.FindShownForm("frmCaptureFingers"), "btnCancelEnrollment");
  });
  // The operator cancels once the scanner is capturing.
  wizard.Click("TfrmSelectFingersToCapture", "btnNextStep")
      .Then(
          "frmCaptureFingers", [&](QWidget*) { capturing.start(10); }, false)
      .Answer(true)
      .Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
  VelloqSlots caller;
  EXPECT_EQ(caller.Enrol(kMinimumNFIQ), -2007);
  EXPECT_EQ(wizard.Messages(), std::vector<std::string>{kCancelQuestion});
  EXPECT_TRUE(caller.AllEmpty());
  for (int i = 1; i <= 10; ++i) EXPECT_FALSE(VelloqIsFingerAvailable(i, nullptr));
  for (int s = 1; s <= 3; ++s) EXPECT_FALSE(VelloqIsSlapAvailable(s, nullptr));
}

}  // namespace
