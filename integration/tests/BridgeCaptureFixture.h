// The fixtures of captures through the enrolment bridge on device 1 (the simulated Identix
// scanner) and device 2 (the simulated slap scanner): the bridge lies beside the program as it lies
// beside the library, its wizard is answered by the scripted operator, the signed-on operator is
// verified again on the sign-on form with a live finger, and the package goes to the test AFIS host
// program. The bridge capture test and the benchmark of rounds of captures share them.
#pragma once

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "devices/TIdentix.h"
#include "enrolment_bridge/tests/CallerSlots.h"
#include "enrolment_bridge/tests/WizardDriving.h"
#include "imaging/Wsq.h"
#include "integration/BridgeCapture.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/IdentixBridge.h"
#include "integration/IdentixStartUp.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/Twsq.h"
#include "integration/frmSignonU.h"
#include "integration/tests/ApplicantTestSupport.h"
#include "integration/tests/ExchangeFixture.h"
#include "integration/tests/SlapScannerDevice.h"
#include "platform/Folders.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "simulators/SyntheticFingerprint.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"

namespace qvi_test {

namespace fs = std::filesystem;
using qvi::DM;
using vss_testing::CaptureTheRightFour;
using vss_testing::Scanner;
using vss_testing::SelectOnly;
using vss_testing::WizardOperator;

inline constexpr const char* kOperator = "OPERATOR01";
// The slaps the bridge asks the scanner for, and the single finger the operator verifies with.
inline constexpr int kSlapWidth = 1600;
inline constexpr int kSlapHeight = 1500;
inline constexpr int kOperatorFingerSide = 500;
inline const TPSIM_Hand kOperatorFinger{TPSIM_TWO_THUMBS, 777, 1, 0};
// The library's default minimum NFIQ: every clean finger of the simulated scanner meets it, so that
// no review is asked for.
inline constexpr int16_t kDefaultMinimumNFIQ = 4;

// The bridge beside the library, as the library's build places it (with the capture library
// beside it) and as a test of a missing bridge may have left it.
inline void PlaceBridge() {
  const fs::path beside = fs::path(platform::ModuleFolder()) / qvi::kBridgeLibraryFile;
  if (!fs::exists(beside)) fs::create_symlink(VANDRELSLAPSCAN_PATH, beside);
}

// The scanner's next acquisition: the operator's finger at once.
inline void QueueOperatorFinger() {
  const TPSIM_Step steps[] = {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE},
                              {TP_STATUS_FINAL_IMAGE, kOperatorFingerSide, kOperatorFingerSide, TPSIM_FILL_SLAP}};
  Scanner().QueueAcquisition(steps, 2, &kOperatorFinger);
}

// The bridge beside the library, an interface against the test host and slot 0 holding the
// signed-on operator.
class CaptureThroughBridge : public InterfaceFixture {
 protected:
  void SetUp() override {
    PlaceBridge();
    devices::TIdentix::setLibraryFolder(fs::path(TPAPI_PATH).parent_path().string());
    devices::TDravikVelloq::setLibraryPath(WX_SDK_PATH);
    Scanner().Reset();
    Scanner().SetFrameSizes(400, 375, kSlapWidth, kSlapHeight);
    ASSERT_TRUE(TestHost().Listening());
    CreateAgainst(TestHost().Port());
    DM->MinimumNFIQ = kDefaultMinimumNFIQ;
    qvi::frmSignon->OperatorSlots[0].UserIdentifier = kOperator;
    qvi::SignedOnFlags[0] = 1;
  }
  void TearDown() override {
    qvi::SignedOnFlags.fill(0);
    InterfaceFixture::TearDown();
    EXPECT_EQ(qvi::BridgeModule, nullptr) << "the bridge unloaded with the interface";
    EXPECT_TRUE(op_.UnexpectedModals().isEmpty()) << op_.UnexpectedModals().join(", ").toStdString();
  }

  int32_t Capture() {
    return QVOfflineCapturePS(kOperator, applicant_.arguments.IntegratorKey, applicant_.arguments.IdentifierType,
                              applicant_.arguments.Gender, applicant_.arguments.PopulationGroup,
                              applicant_.arguments.SearchType, applicant_.record.data(), &package_, 0, 0);
  }

  // The package sent to the test host: the fingers it received, each its image as the data
  // module's entry holds it, a WSQ image record of a 512 x 512 finger.
  std::vector<int> SendAndReceivedFingers(int32_t length) {
    const int32_t reference = QVTransmitOfflineDataPackage(0, 55, package_, static_cast<uint32_t>(length));
    EXPECT_GT(reference, 0) << Last().second;
    std::vector<int> fingers;
    for (int finger = 1; finger <= 10; ++finger) {
      const fs::path file =
          fs::path(TestHost().ReceivedFolder()) / (std::to_string(reference) + "-" + std::to_string(finger) + ".wsq");
      if (!fs::exists(file)) continue;
      fingers.push_back(finger);
      const std::string text = qvtesting::ReadText(file.string());
      const std::vector<uint8_t> bytes(text.begin(), text.end());
      const qvi::ZeroedBuffer& entry = DM->FingerImage[finger - 1];
      EXPECT_EQ(bytes.size(), DM->ImageSize[finger - 1]) << finger;
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), entry.begin())) << finger;
      imaging::WsqImage decoded;
      if (bytes.size() <= qvi::kTwsqWsqHeadSize) {
        ADD_FAILURE() << "finger " << finger << " without a WSQ image";
        continue;
      }
      EXPECT_EQ(
          imaging::WsqDecode(bytes.data() + qvi::kTwsqWsqHeadSize, bytes.size() - qvi::kTwsqWsqHeadSize, 1, decoded),
          imaging::WsqStatus::Ok)
          << finger;
      EXPECT_EQ(decoded.width, qvi::kBridgeFingerSide);
      EXPECT_EQ(decoded.height, qvi::kBridgeFingerSide);
    }
    return fingers;
  }

  // The operator starts the verification after the capture on the sign-on form once it is shown.
  void StartVerificationOnTheSignOnForm() {
    auto started = std::make_shared<bool>(false);
    op_.AttendModal("frmSignon", [this, started](QWidget* form) {
      if (!qvi::frmSignon->cmdSignOn->isEnabled() || std::exchange(*started, true)) return;
      QTimer::singleShot(0, form, [this, form] { op_.Click(form, "cmdSignOn"); });
    });
  }

  // Entries an earlier capture would have left.
  static void FillEntriesOfAnEarlierCapture() {
    DM->FingerNumber = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    DM->FingerQuality.fill(3);
    DM->ImageSize.fill(100);
  }

  qvtesting::ScriptedOperator op_;
  qvi::testsupport::Applicant applicant_;
  uint8_t* package_ = nullptr;
};

// Device 1: the operator signed on with the finger the Identix scanner shows for the verification
// after the capture, and starting that verification on the sign-on form once it is shown.
class IdentixThroughBridge : public CaptureThroughBridge {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(CaptureThroughBridge::SetUp());
    ASSERT_EQ(QVSetFingerCaptureDevice(1), 0) << Last().second;
    ASSERT_NO_FATAL_FAILURE(EnrolOperatorFinger());
    StartVerificationOnTheSignOnForm();
  }

  void EnrolOperatorFinger() {
    constexpr int kScratch = 10;  // a slot of the sequence component the capture does not use
    QueueOperatorFinger();
    devices::TIdentix& identix = DM->Identix;
    ASSERT_EQ(identix.SetCaptureSettings(qvi::kIdentixFingerCaptureType), 0);
    uint8_t* image = nullptr;
    int width = 0, height = 0;
    ASSERT_EQ(identix.StartAcquisition(qvi::kIdentixFingerCaptureType, 1, &image, &width, &height),
              devices::kIdentixImageAcquired);
    const std::unique_ptr<uint8_t[], void (*)(uint8_t*)> held(image, devices::TImageManipulation::DeleteArray);
    qvi::SignedOnOperator& slot = qvi::frmSignon->OperatorSlots[0];
    ASSERT_EQ(DM->Sequence.SetFingerRAW(kScratch, image, width, height), 0);
    ASSERT_EQ(DM->Sequence.GetEncoding(kScratch, slot.Templates[1].data(), qvi::kFingerDataSize), 0);
    DM->Sequence.ClearFinger(kScratch);
    slot.TemplateSize[1] = qvi::kFingerDataSize;
    slot.VerifiedFinger = 2;
    slot.Verified = 1;
  }
};

// Device 2: the slap scanner on the simulated bus, attached to the data module's own component as
// a program finds it, the operator signed on with the finger the scanner shows. Whoever stands at
// the scanner lays a hand once a capture reads the empty platen (a capture refuses a platen that
// is not empty when it starts) and lifts it once the capture is over: the slap in the bridge's
// capture form, the operator's finger on the sign-on form.
//
// Unless a test says otherwise, the captures run under the supervisor's override, which the
// capture hands to the bridge, so that the wizard skips its random verification.
class VelloqThroughBridge : public CaptureThroughBridge {
 protected:
  void SetUp() override {
    qvtesting::scannerBusFolder();
    ASSERT_NO_FATAL_FAILURE(CaptureThroughBridge::SetUp());
    ASSERT_NO_FATAL_FAILURE(scanner_.Attach(folder_.Path(), kFourFingerScanner));
    ASSERT_EQ(QVSetFingerCaptureDevice(2), 0) << Last().second;
    ASSERT_EQ(QVSetSupervisorOverride(1), 0);
    ASSERT_NO_FATAL_FAILURE(EnrolOperatorFinger());
    StartVerificationOnTheSignOnForm();
    scanner_.Scene(simulators::PlatenScene::Empty);
    QObject::connect(&applicantAtScanner_, &QTimer::timeout, [this] { LayOrLift(); });
    applicantAtScanner_.start(10);
  }
  void TearDown() override {
    applicantAtScanner_.stop();
    scanner_.Detach();
    CaptureThroughBridge::TearDown();
  }

  // The operator's finger is the one the scanner shows as a finger scene.
  static void EnrolOperatorFinger() {
    constexpr int kScratch = 10;  // a slot of the sequence component the capture does not use
    simulators::FingerSpec spec;
    spec.seed = kScannerSerial;
    const imaging::GreyImage finger = simulators::SyntheticFinger(spec);
    qvi::SignedOnOperator& slot = qvi::frmSignon->OperatorSlots[0];
    ASSERT_EQ(DM->Sequence.SetFingerRAW(kScratch, finger.pixels.data(), finger.width, finger.height), 0);
    ASSERT_EQ(DM->Sequence.GetEncoding(kScratch, slot.Templates[1].data(), qvi::kFingerDataSize), 0);
    DM->Sequence.ClearFinger(kScratch);
    slot.TemplateSize[1] = qvi::kFingerDataSize;
    slot.VerifiedFinger = 2;
    slot.Verified = 1;
  }

  // The bridge's capture form or the sign-on form waiting for a hand.
  QWidget* WaitingForm() {
    if (QWidget* capture = op_.FindShownForm("frmCaptureFingers")) return capture;
    return op_.FindShownForm("frmSignon");
  }
  void LayOrLift() {
    QWidget* waiting = WaitingForm();
    if (laid_ == simulators::PlatenScene::Empty) {
      if (waiting != watched_) {
        // The frames are counted from the form's showing on.
        watched_ = waiting;
        scanner_.Scene(laid_);
        return;
      }
      if (waiting == nullptr || scanner_.FramesSinceScene() < kFramesBeforeLaying) return;
      if (waiting->objectName() == "frmSignon") {
        laid_ = simulators::PlatenScene::Finger;
        scanner_.Scene(laid_);
      } else {
        laid_ = simulators::PlatenScene::Slap;
        scanner_.Scene(laid_);
      }
      layings_.push_back(laid_);
    } else if (waiting != watched_) {
      laid_ = simulators::PlatenScene::Empty;
      scanner_.Scene(laid_);
      watched_ = waiting;
      if (++lifts_ == unplugAfterLift_) scanner_.Unplug();
    }
  }

  // The wizard asked for the four fingers of both hands; the first slap accepted as segmented.
  void SelectBothFours(WizardOperator& wizard) {
    wizard
        .Then("TfrmSelectFingersToCapture",
              [this](QWidget* form) {
                SelectOnly(op_, form, {1, 2, 3, 4, 6, 7, 8, 9});
              })
        .AcceptSegmentation();
  }
  // A capture the operator cancels at the wizard's finger selection.
  void CancelAtTheSelection() {
    WizardOperator wizard(op_);
    wizard.Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
    EXPECT_EQ(Capture(), -2007) << Last().second;
  }

  static constexpr uint32_t kScannerSerial = 4861;
  static constexpr uint32_t kFourFingerScanner = 48;
  // The capture's check of the empty platen (one frame) and its first preview frames.
  static constexpr std::size_t kFramesBeforeLaying = 3;
  qvtesting::TempFolder folder_;
  qvi::testsupport::SlapScannerDevice scanner_;
  QTimer applicantAtScanner_;
  simulators::PlatenScene laid_ = simulators::PlatenScene::Empty;
  QWidget* watched_ = nullptr;
  std::vector<simulators::PlatenScene> layings_;
  int lifts_ = 0;
  // The scanner goes from the bus once the hand was lifted that often (0: it stays).
  int unplugAfterLift_ = 0;
};

}  // namespace qvi_test
