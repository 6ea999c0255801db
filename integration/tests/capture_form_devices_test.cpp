// The fingerprint capture form on the simulated devices, driven by the scripted operator: the
// sensor attached by USB (device 0) and the single-finger slap scanner on the SDK's bus (device
// 3), each finger captured through the data module with the operator's reviews. The rules for
// skipped fingers, the random verification, the confirmation, a capture cancelled on the review,
// demo mode, and the verification-only export's road to the package with the operator verified
// on the sign-on form.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "devices/THalvornKPT.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "integration/frmCaptureFingersU.h"
#include "integration/frmMessageU.h"
#include "integration/frmSignonU.h"
#include "integration/tests/SlapScannerDevice.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "simulators/SensorSimulator.h"
#include "simulators/SyntheticFingerprint.h"
#include "stand_ins/KPT_TlUsb.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"
#include "testing/UsbSensorTree.h"

namespace qvi {
namespace {

using qvtesting::ScriptedOperator;

constexpr const char* kForm = "frmCaptureFingers";
constexpr const char* kQualityForm = "frmSingleFingerQuality";
constexpr int kSensorSide = 416;
constexpr int16_t kEveryScorePasses = 5;
constexpr int16_t kNoScorePasses = 0;
const char* const kMarks[10] = {"sRightThumbMissing", "sRightIndexMissing", "sRightMiddleMissing", "sRightRingMissing",
                                "sRightSmallMissing", "sLeftThumbMissing",  "sLeftIndexMissing",   "sLeftMiddleMissing",
                                "sLeftRingMissing",   "sLeftSmallMissing"};

// One answer of the quality review: the button, and the quality limit of the review after it
// (a limit no score passes keeps Skip offered once the review has been answered with Recapture
// three times).
struct Review {
  const char* button;
  int16_t nextLimit = kEveryScorePasses;
};

class CaptureFormOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
    devices::THalvornKPT::setLibraryPath(LUMERI_INTERFACE_PATH);
    devices::TDravikVelloq::setLibraryPath(WX_SDK_PATH);
    ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
    DM->MinimumQuality = 0;
    DM->MinimumNFIQ = kEveryScorePasses;
    frmCaptureFingers->CaptureResult = 12345;  // shows what a path leaves unwritten
  }
  void TearDown() override {
    QVDestroyInterface();
    EXPECT_TRUE(op_.UnexpectedModals().isEmpty());
  }

  // Shows the form; `script` runs once it is shown (the operator's marks and the Capture click).
  void Show(CaptureArrangement arrangement, std::function<void(QWidget* form)> script) {
    frmCaptureFingers->setArrangement(arrangement);
    frmCaptureFingers->SupervisorMode = DM->SupervisorOverride;
    // The script runs once, posted from the watch, so that the forms it opens are answered too.
    auto started = std::make_shared<bool>(false);
    op_.AttendModal(kForm, [started, script](QWidget* form) {
      if (std::exchange(*started, true)) return;
      QTimer::singleShot(0, form, [script, form] { script(form); });
    });
    frmCaptureFingers->exec();
  }
  void PressMarks(QWidget* form, std::initializer_list<int> indexes) {
    for (int i : indexes) QTest::mousePress(op_.Control(form, kMarks[i]), Qt::LeftButton);
  }
  // The quality reviews, one after the other.
  void Reviews(std::vector<Review> answers) {
    if (answers.empty()) return;
    op_.ExpectModal(kQualityForm, [this, answers](QWidget* shown) {
      reviewedFingers_.push_back(frmCaptureFingers->CurrentFinger);
      // Only the finger under review may be marked: the marks of those captured before are gone.
      for (int i = 0; i < 10; ++i) {
        if (i + 1 != frmCaptureFingers->CurrentFinger) {
          EXPECT_FALSE(op_.Control(frmCaptureFingers, kMarks[i])->styleSheet().contains("rgb(0, 255, 0)"))
              << kMarks[i] << " while finger " << frmCaptureFingers->CurrentFinger << " is reviewed";
        }
      }
      DM->MinimumNFIQ = answers.front().nextLimit;
      Reviews({answers.begin() + 1, answers.end()});
      op_.Click(shown, answers.front().button);
      if (afterReview_) afterReview_();
    });
  }
  // The message form's questions, one after the other: its text, the button, and what the
  // operator does after answering.
  struct Message {
    QString text;
    const char* button;
    std::function<void()> then{};
  };
  void Answers(std::vector<Message> messages) {
    if (messages.empty()) return;
    op_.ExpectModal("frmMessage", [this, messages](QWidget* shown) {
      const Message& message = messages.front();
      EXPECT_EQ(op_.Text(shown, "lblMessage"), message.text);
      Answers({messages.begin() + 1, messages.end()});
      op_.Click(shown, message.button);
      if (message.then) message.then();
    });
  }
  // The form back in its selecting state, the marks drawn from the boxes.
  void ExpectSelecting(QWidget* form) {
    EXPECT_FALSE(op_.Control(form, "pnlScan")->isVisible());
    EXPECT_FALSE(op_.Control(form, "lblFingerInstruction")->isVisible());
    EXPECT_TRUE(op_.Control(form, "cmdCapture")->isEnabled());
    EXPECT_TRUE(op_.Control(form, "pnlHands")->isEnabled());
    EXPECT_EQ(op_.Control(form, "pnlHands")->x(), 258);
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(op_.Control(form, kMarks[i])->styleSheet().contains("rgb(0, 255, 0)"), DM->FingerMissing[i] == 0)
          << kMarks[i];
  }
  void CancelForm(QWidget* form) {
    Answers({{"Are you sure you want to cancel capturing?", "cmdYes"}});
    op_.Click(form, "cmdCancel");
  }

  ScriptedOperator op_;
  std::vector<uint16_t> reviewedFingers_;
  std::function<void()> afterReview_;
  qvtesting::TempFolder folder_;
};

// --- device 0: the sensor

class SensorCaptureForm : public CaptureFormOnDevice {
 protected:
  SensorCaptureForm() : sensor_(simulators::SensorSimulator::Framing::Envelope) {}
  void SetUp() override {
    ASSERT_TRUE(sensor_.PlugIn(tree_.Identity("1-1", "ttyACM0", "S1")));
    sensor_.Commands().SetFinalImages(true);
    sensor_.Start();
    CaptureFormOnDevice::SetUp();
    DM->CaptureDevice = 0;
    // The applicant puts each finger the form asks for on the sensor: a master of its own, so
    // that no finger counts as captured before.
    QObject::connect(&placer_, &QTimer::timeout, [this] {
      const uint16_t finger = frmCaptureFingers != nullptr ? frmCaptureFingers->CurrentFinger : 0;
      if (finger == 0 || finger == placed_) return;
      placed_ = finger;
      sensor_.PlaceFingers({simulators::FingerSpec{kSensorSide, kSensorSide, static_cast<uint64_t>(300 + finger)}});
    });
    placer_.start(0);
  }
  void TearDown() override {
    placer_.stop();
    CaptureFormOnDevice::TearDown();
    TlUsb_Shutdown();
  }

  qvtesting::UsbSensorTree tree_;
  simulators::SensorSimulator sensor_;
  QTimer placer_;
  uint16_t placed_ = 0;
};

TEST_F(SensorCaptureForm, SkippedFingersVerificationAndAConfirmationRefused) {
  // The right ring finger skipped without a question; the left index finger, the last key
  // finger left, skipped only after the question, whose Yes captures it again.
  const Review again{"cmdRecapture", kNoScorePasses};
  Reviews(
      {again, again, again, {"cmdSkipFinger", kNoScorePasses}, again, again, again, {"cmdSkipFinger"}, {"cmdAccept"}});
  Show(CaptureArrangement::TenFingers, [&](QWidget* form) {
    PressMarks(form, {0, 1, 2, 4, 5, 7, 8, 9});
    // The left index finger, the one finger left, is verified again; then the operator says the
    // capture is not correct.
    Answers({{"There should be at least one Thumb, Middle or Index finger available to perform a search.  Skipping "
              "this finger will render the search useless.  Please press OK to attempt finger enrolment again or "
              "press NO to cancel!",
              "cmdYes"},
             {"Capture complete.  Are you sure the information captured is correct?", "cmdNo", [this, form] {
                QTimer::singleShot(0, form, [this, form] {
                  ExpectSelecting(form);
                  CancelForm(form);
                });
              }}});
    DM->MinimumNFIQ = kNoScorePasses;  // the first review already offers nothing that passes
    op_.Click(form, "cmdCapture");
  });
  EXPECT_EQ(reviewedFingers_, (std::vector<uint16_t>{4, 4, 4, 4, 7, 7, 7, 7, 7}));
  EXPECT_EQ(DM->FingerNumber, (std::array<uint16_t, 10>{0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(DM->FingerMissing, (std::array<uint8_t, 10>{1, 1, 1, 1, 1, 1, 0, 1, 1, 1}));
  EXPECT_EQ(DM->ImageWidth[7], kSensorSide);
  EXPECT_GT(DM->ImageSize[6], 0);
  EXPECT_EQ(frmCaptureFingers->CaptureResult, kLiveCaptureCancelled);
}

TEST_F(SensorCaptureForm, ACaptureCancelledOnTheReviewReturnsToSelecting) {
  op_.ExpectModal(kQualityForm, [this](QWidget* shown) {
    QTimer::singleShot(0, shown, [] {
      EXPECT_EQ(frmMessage->lblMessage->text(), "Are you sure you want to cancel capturing fingers?");
      frmMessage->cmdYes->click();
    });
    op_.Click(shown, "cmdCancel");
  });
  Show(CaptureArrangement::ThumbsOnly, [&](QWidget* form) {
    op_.Click(form, "cmdCapture");
    // Back to selecting, the form open and its result unwritten; the marks as before.
    ExpectSelecting(form);
    EXPECT_EQ(frmCaptureFingers->CancelRequested, 1);
    EXPECT_EQ(frmCaptureFingers->CaptureResult, 12345);
    EXPECT_FALSE(op_.Control(form, "btnForceCapture")->isVisible());
    CancelForm(form);
  });
  EXPECT_EQ(DM->FingerMissing, (std::array<uint8_t, 10>{0, 1, 1, 1, 1, 0, 1, 1, 1, 1}));
}

// The forms answer while the sensor waits for a finger: Cancel pressed then, and confirmed, ends
// the sensor's capture and brings the form back to selecting.
TEST_F(SensorCaptureForm, CancelWhileTheSensorWaitsEndsTheCapture) {
  placer_.stop();  // nobody puts a finger down
  sensor_.PlaceFingers({});
  QTimer operatorWatch;
  bool pressedWhileWaiting = false;
  Show(CaptureArrangement::ThumbsOnly, [&](QWidget* form) {
    QObject::connect(&operatorWatch, &QTimer::timeout, form, [&, form] {
      if (!sensor_.WaitForWaitingCapture(true, std::chrono::milliseconds(0))) return;
      operatorWatch.stop();
      pressedWhileWaiting = true;
      Answers({{"Are you sure you want to cancel capturing fingers?", "cmdYes"}});
      op_.Click(form, "cmdCancel");
    });
    operatorWatch.start(0);
    op_.Click(form, "cmdCapture");
    EXPECT_TRUE(pressedWhileWaiting) << "the form did not answer while the sensor waited";
    EXPECT_TRUE(sensor_.WaitForWaitingCapture(false, std::chrono::seconds(60)));
    ExpectSelecting(form);
    EXPECT_EQ(frmCaptureFingers->CancelRequested, 1);
    CancelForm(form);
  });
  EXPECT_EQ(frmCaptureFingers->CaptureResult, kLiveCaptureCancelled);
}

// The verification-only capture of the thumbs, through the export: both thumbs verified again, the
// operator verified on the sign-on form with a finger of the list, and the package handed over.
TEST_F(SensorCaptureForm, ThumbsCaptureOfAnIDNumberHandsOverTheVerificationPackage) {
  constexpr uint64_t kOperatorFinger = 777;
  constexpr int kScratch = 10;  // a slot of the sequence component the capture does not use
  const imaging::GreyImage operatorFinger =
      simulators::SyntheticFinger(simulators::FingerSpec{kSensorSide, kSensorSide, kOperatorFinger});
  SignedOnOperator& slot = frmSignon->OperatorSlots[0];
  slot.UserIdentifier = "OPERATOR01";
  ASSERT_EQ(DM->Sequence.SetFingerRAW(kScratch, operatorFinger.pixels.data(), kSensorSide, kSensorSide), 0);
  ASSERT_EQ(DM->Sequence.GetEncoding(kScratch, slot.Templates[1].data(), kFingerDataSize), 0);
  DM->Sequence.ClearFinger(kScratch);
  slot.TemplateSize[1] = kFingerDataSize;
  slot.VerifiedFinger = 2;
  slot.Verified = 1;
  SignedOnFlags[0] = 1;
  // The operator lays the finger on the sensor once the sign-on form asks for it, and starts it.
  QObject::connect(&placer_, &QTimer::timeout, [this] {
    if (!frmSignon->isVisible() || placed_ == 99) return;
    placed_ = 99;
    sensor_.PlaceFingers({simulators::FingerSpec{kSensorSide, kSensorSide, kOperatorFinger}});
  });
  auto started = std::make_shared<bool>(false);
  op_.AttendModal("frmSignon", [this, started](QWidget* form) {
    if (!frmSignon->cmdSignOn->isEnabled() || std::exchange(*started, true)) return;
    QTimer::singleShot(0, form, [this, form] { op_.Click(form, "cmdSignOn"); });
  });
  op_.AttendModal(kForm, [this](QWidget* form) {
    if (!op_.Control(form, "cmdCapture")->isEnabled() || !reviewedFingers_.empty()) return;
    QTimer::singleShot(0, form, [this, form] { op_.Click(form, "cmdCapture"); });
  });
  Reviews({{"cmdAccept"}, {"cmdAccept"}});
  Answers({{"Capture complete.  Are you sure the information captured is correct?", "cmdYes"}});
  // As a sign-on on the slap scanner leaves them: the package records the sensor that captures.
  DM->DeviceSerial = 4801;
  DM->DeviceSerialText.clear();
  uint8_t* package = nullptr;
  const int32_t length = QVOfflineCaptureVerification("operator01", 55, 0, 0, "8001013009089", &package);
  ASSERT_GT(length, 0) << LastMessage;
  EXPECT_EQ(LastMessage, "Success / No Error");
  EXPECT_EQ(reviewedFingers_, (std::vector<uint16_t>{1, 6}));
  EXPECT_EQ(QVValidateOfflineDataPackage(package, length), 0) << LastMessage;
  std::vector<uint8_t> staticEx(QVI_OFFLINE_STATIC_DATA_EX_SIZE, 0);
  uint16_t idType = 0, gender = 0, group = 0, searchType = 0;
  ASSERT_EQ(QVRetrieveOfflineStaticDataEx(package, length, &idType, &gender, &group, &searchType, staticEx.data()), 0);
  const char* additional = reinterpret_cast<const char*>(staticEx.data()) + 600;
  const std::string tags(additional, ::strnlen(additional, 255));
  EXPECT_NE(tags.find("[DS]1]"), std::string::npos) << "the digits of the sensor named S1: " << tags;
  EXPECT_EQ(staticEx[859] | staticEx[860] << 8 | staticEx[861] << 16 | staticEx[862] << 24, 1);
  // The package's images are read out only where image retrieval is allowed.
  ASSERT_EQ(QVSetAsMaster(0, 0, 1, 0), 0);
  uint16_t* numbers[10] = {};
  uint16_t* qualities[10] = {};
  uint16_t* lengths[10] = {};
  uint8_t* images[10] = {};
  ASSERT_EQ(QVRetrieveOfflineImageData(package, length, numbers, qualities, lengths, images), 0);
  std::vector<uint16_t> fingers;
  for (uint16_t* number : numbers)
    if (number != nullptr && *number != 0) fingers.push_back(*number);
  EXPECT_EQ(fingers, (std::vector<uint16_t>{1, 6}));
  ASSERT_EQ(QVSetAsMaster(0, 0, 0, 0), 0);
  // A verification-only package is never sent for a search.
  EXPECT_EQ(QVTransmitOfflineDataPackage(0, 55, package, static_cast<uint32_t>(length)), -61001);
  EXPECT_EQ(QVDestroyAllocatedMemory(&package), 0);
  SignedOnFlags.fill(0);
}

// --- device 3: the single-finger slap scanner

class SlapCaptureForm : public CaptureFormOnDevice {
 protected:
  void SetUp() override {
    qvtesting::scannerBusFolder();
    CaptureFormOnDevice::SetUp();
    ASSERT_NO_FATAL_FAILURE(scanner_.Attach(folder_.Path()));
    Scene(simulators::PlatenScene::Empty);
    // The applicant lays each finger the form asks for once its capture runs on the empty platen,
    // and lifts it once the review has been answered.
    QObject::connect(&placer_, &QTimer::timeout, [this] {
      const uint16_t finger = frmCaptureFingers != nullptr ? frmCaptureFingers->CurrentFinger : 0;
      if (finger == 0 || finger == placed_) return;
      placed_ = finger;
      Scene(simulators::PlatenScene::Finger);
    });
    placer_.start(0);
    afterReview_ = [this] { Scene(simulators::PlatenScene::Empty); };
  }
  void Scene(simulators::PlatenScene scene) { scanner_.Scene(scene); }
  void TearDown() override {
    placer_.stop();
    scanner_.Detach();
    CaptureFormOnDevice::TearDown();
  }

  testsupport::SlapScannerDevice scanner_;
  QTimer placer_;
  uint16_t placed_ = 0;
};

// The supervisor's capture in demo mode: both thumbs, no random verification, and the form closes
// at once without asking and without a package.
TEST_F(SlapCaptureForm, ThumbsUnderTheSupervisorInDemoMode) {
  DM->SupervisorOverride = 1;
  DM->DemoMode = 1;
  Reviews({{"cmdAccept"}, {"cmdAccept"}});
  bool forceShown = false;
  Show(CaptureArrangement::ThumbsOnly, [&](QWidget* form) {
    QTimer::singleShot(0, form, [&, form] { forceShown = op_.Control(form, "btnForceCapture")->isVisible(); });
    // The slap scanner's live preview needs a window of the display server; offscreen there is
    // none, so the capture runs without it.
    DM->CaptureFormView.slapPreviewPanel = nullptr;
    op_.Click(form, "cmdCapture");
  });
  EXPECT_TRUE(forceShown);
  EXPECT_EQ(reviewedFingers_, (std::vector<uint16_t>{1, 6}));
  EXPECT_EQ(DM->FingerNumber, (std::array<uint16_t, 10>{1, 0, 0, 0, 0, 6, 0, 0, 0, 0}));
  EXPECT_EQ(DM->ImageWidth[1], 500);
  EXPECT_GT(DM->ImageSize[0], 0);
  EXPECT_GT(DM->ImageSize[5], 0);
  EXPECT_EQ(frmCaptureFingers->CaptureResult, 12345);
  EXPECT_EQ(DM->PackageLength, 0u);
}

}  // namespace
}  // namespace qvi
