// Single-finger capture and verification of the data module on the simulated devices: the
// sensor attached by USB and the single-finger slap scanner on the SDK's bus, each through its
// real component, and the Identix stand-in library's own acquisition; the operator's reviews on
// the quality form; the quality and NFIQ limits; the slap-scanner branches without a scanner.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "devices/THalvornKPT.h"
#include "devices/TIdentix.h"
#include "integration/Dmu.h"
#include "integration/FingerCaptureSteps.h"
#include "integration/HandedOutBlocks.h"
#include "integration/IdentixStartUp.h"
#include "integration/InterfaceObjects.h"
#include "integration/OfflineStaticData.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "integration/frmMessageU.h"
#include "integration/frmSingleFingerQualityU.h"
#include "integration/tests/SlapScannerDevice.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "simulators/SensorSimulator.h"
#include "simulators/SyntheticFingerprint.h"
#include "stand_ins/KPT_TlUsb.h"
#include "testing/DuringCapture.h"
#include "testing/HandMovedClock.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"
#include "testing/UsbSensorTree.h"

namespace qvi {
namespace {

using qvtesting::DuringCapture;
using qvtesting::ScriptedOperator;
using simulators::FingerSpec;
using simulators::PlatenScene;

constexpr const char* kQualityForm = "frmSingleFingerQuality";
constexpr int kSensorSide = 416;
// Masters of the sensor's fingers: the sequence component tells these two apart.
constexpr std::uint64_t kMaster = 41;
constexpr std::uint64_t kOtherMaster = 97;

FingerSpec SensorFinger(std::uint64_t seed, std::uint64_t impression = 0) {
  FingerSpec spec{kSensorSide, kSensorSide, seed};
  spec.impression = impression;
  return spec;
}

// The interface with tracing into a folder of the test, and the arguments of a capture.
class FingerCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
    devices::THalvornKPT::setLibraryPath(LUMERI_INTERFACE_PATH);
    devices::TDravikVelloq::setLibraryPath(WX_SDK_PATH);
    ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
    DM->TracingPath = folder_.Path() + "/trace";
    ASSERT_TRUE(DM->StartNewTraceLog());
    DM->MinimumQuality = 0;
    DM->MinimumNFIQ = 5;
    DM->CaptureFormView.MarkFingerMissing = [this](uint16_t finger) { missing_.push_back(finger); };
    DM->CaptureFormView.AbandonSequence = [this] { ++abandoned_; };
    DM->CaptureFormView.presenceLabel = &presence_;
  }
  void TearDown() override {
    QVDestroyInterface();
    EXPECT_TRUE(op_.UnexpectedModals().isEmpty());
  }

  int16_t Enroll(uint16_t finger, bool captureForm = true) {
    image_.assign(kImageBufferSize, 0);
    return DM->EnrollFinger(captureForm, finger, &cancel_, &skipped_, &skipButton_, &instruction_, image_.data(),
                            &size_, &quality_, encoding_.data(), &encodingSize_, &forced_, &forceButton_, &message_);
  }
  // The quality form's answers, one review after the other.
  void Reviews(std::vector<const char*> clicks) {
    if (clicks.empty()) return;
    op_.ExpectModal(kQualityForm, [this, clicks](QWidget* shown) {
      reviewSkipEnabled_.push_back(op_.Control(shown, "cmdSkipFinger")->isEnabled());
      Reviews({clicks.begin() + 1, clicks.end()});
      op_.Click(shown, clicks.front());
    });
  }
  // The operator cancels the capture once the guidance shows `text`.
  std::unique_ptr<DuringCapture> CancelOnceShown(const QString& text) {
    return std::make_unique<DuringCapture>([this, text] {
      if (instruction_.text() != text) return false;
      cancel_ = 1;
      return true;
    });
  }
  // The trace lines so far that hold `text`.
  int Traced(const std::string& text) const {
    std::ifstream file(DM->TraceFileName);
    int count = 0;
    for (std::string line; std::getline(file, line);) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  qvtesting::TempFolder folder_;
  ScriptedOperator op_;
  QLabel instruction_, presence_;
  QPushButton skipButton_, forceButton_;
  uint8_t cancel_ = 0, skipped_ = 0, forced_ = 0;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> encoding_ = std::vector<uint8_t>(kFingerDataSize, 0);
  uint16_t size_ = 0, quality_ = 0, encodingSize_ = 0;
  std::string message_;
  std::vector<uint16_t> missing_;
  std::vector<bool> reviewSkipEnabled_;
  int abandoned_ = 0;
};

// --- device 0: the sensor

class SensorCapture : public FingerCaptureTest {
 protected:
  SensorCapture() : sensor_(simulators::SensorSimulator::Framing::Envelope) {}
  void SetUp() override {
    ASSERT_TRUE(sensor_.PlugIn(tree_.Identity("1-1", "ttyACM0", "S1")));
    sensor_.Commands().SetFinalImages(true);
    sensor_.Start();
    FingerCaptureTest::SetUp();
    DM->CaptureDevice = 0;
  }
  void TearDown() override {
    FingerCaptureTest::TearDown();
    TlUsb_Shutdown();
  }
  void Place(std::uint64_t seed, std::uint64_t impression = 0) {
    sensor_.PlaceFingers({SensorFinger(seed, impression)});
  }

  qvtesting::UsbSensorTree tree_;
  simulators::SensorSimulator sensor_;
};

TEST_F(SensorCapture, ThreeGoodAcquisitionsThenTheReviewsUntilAccepted) {
  Place(kMaster);
  // Each recapture takes one acquisition more; after more than two the review offers Skip.
  Reviews({"cmdRecapture", "cmdRecapture", "cmdRecapture", "cmdAccept"});
  ASSERT_EQ(Enroll(2), kCaptureOk) << message_;
  EXPECT_EQ(message_, "Finger enrolment success");
  EXPECT_EQ(Traced(",EnrollFinger,Please place RIGHT INDEX FINGER for capturing,"), 6);
  EXPECT_TRUE(skipButton_.isEnabled()) << "six attempts";
  EXPECT_TRUE(forceButton_.isEnabled());
  EXPECT_EQ(instruction_.text(), "Please remove finger from scanner");
  EXPECT_EQ(presence_.text(), "Finger acquired");
  // The image is WSQ now, its quality the review's NFIQ score, its encoding the sequence's.
  EXPECT_GT(size_, 0);
  EXPECT_LT(size_, kSensorSide * kSensorSide);
  std::unique_ptr<TWSQ> wsq = TWSQ::Create();
  uint8_t* decoded = nullptr;
  uint32_t decodedSize = 0;
  ASSERT_TRUE(DecodeFingerRecord(*wsq, {image_.begin(), image_.begin() + size_}, &decoded, &decodedSize));
  ReleaseHandedOutBlock(decoded);
  EXPECT_EQ(decodedSize, static_cast<uint32_t>(kSensorSide * kSensorSide));
  EXPECT_GE(quality_, 1);
  EXPECT_LE(quality_, 5);
  EXPECT_EQ(encodingSize_, kFingerDataSize);
  std::vector<uint8_t> kept(kFingerDataSize);
  ASSERT_EQ(DM->Sequence.GetEncoding(2, kept.data(), kept.size()), 0);
  EXPECT_EQ(kept, encoding_);

  // Three acquisitions and one review: neither Skip nor Force is offered yet.
  Reviews({"cmdAccept"});
  ASSERT_EQ(Enroll(1), kCaptureOk) << message_;
  EXPECT_EQ(Traced("Please place RIGHT THUMB for capturing"), 3);
  EXPECT_FALSE(skipButton_.isEnabled());
  EXPECT_FALSE(forceButton_.isEnabled());
}

TEST_F(SensorCapture, TheSameFingerAgainIsRefusedUnlessTheSupervisorOverrides) {
  Place(kMaster);
  Reviews({"cmdAccept"});
  ASSERT_EQ(Enroll(2), kCaptureOk) << message_;
  // Finger 3 shows finger 2 again: refused pass after pass until the operator cancels.
  const auto cancel = CancelOnceShown("Finger captured before");
  EXPECT_EQ(Enroll(3), kCaptureCancelled);
  EXPECT_EQ(message_, "Image capture canceled");
  EXPECT_EQ(instruction_.text(), "User aborted fingerprint capturing");
  EXPECT_EQ(Traced(",EnrollFinger,Finger captured before,"), 1);
  EXPECT_EQ(DM->Sequence.ReturnImagePresent(3), 0) << "a cancelled finger is cleared";

  DM->SupervisorOverride = 1;
  Reviews({"cmdAccept"});
  EXPECT_EQ(Enroll(3), kCaptureOk) << message_;
  EXPECT_EQ(Traced("Please place RIGHT MIDDLE FINGER for capturing"), 3 + 3);
}

TEST_F(SensorCapture, SkipAndAbandonOnTheReviewAndCancelOnTheSensor) {
  Place(kMaster);
  // No score passes this limit, so the review keeps Skip as the capture sets it: disabled at
  // first, offered after more than two recaptures.
  DM->MinimumNFIQ = 0;
  Reviews({"cmdRecapture", "cmdRecapture", "cmdRecapture", "cmdSkipFinger"});
  EXPECT_EQ(Enroll(4), kCaptureSkipped);
  EXPECT_EQ(reviewSkipEnabled_, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(message_, "Image capture skipped");
  EXPECT_EQ(skipped_, 1);
  EXPECT_EQ(missing_, std::vector<uint16_t>{4});
  EXPECT_EQ(instruction_.text(), "User selected to skip finger");
  EXPECT_EQ(DM->Sequence.ReturnImagePresent(4), 0);

  // Cancel, then Yes to the question that comes up on top of the review.
  op_.ExpectModal(kQualityForm, [this](QWidget* shown) {
    QTimer::singleShot(0, shown, [] { frmMessage->cmdYes->click(); });
    op_.Click(shown, "cmdCancel");
  });
  EXPECT_EQ(Enroll(5), kCaptureCancelled);
  EXPECT_EQ(abandoned_, 1);
  EXPECT_EQ(cancel_, 1);

  // The sensor ends its capture when the cancel button cancels the live acquisition: once the
  // pass's open and its capture request have reached the sensor.
  sensor_.PlaceFingers({});
  std::size_t before = sensor_.ReceivedRequests().size();
  ASSERT_EQ(DM->KPT.OpenDeviceByIndex(0, 3000), 0);
  const std::size_t open = sensor_.ReceivedRequests().size() - before;
  before += open;
  std::thread cancelling([&] {
    ASSERT_TRUE(sensor_.WaitForRequests(before + open + 1, std::chrono::seconds(60)));
    EXPECT_EQ(DM->KPT.CancelLiveAcquisition(), 0);
  });
  EXPECT_EQ(Enroll(6), kCaptureCancelled);
  cancelling.join();
  EXPECT_EQ(message_, "Cancelled");
}

// With no finger the sensor's steps end as a latent image does: the capture time-out bounds their
// sum, and the operator's skip still ends the capture between steps.
TEST_F(SensorCapture, NoFingerEndsAtTheCaptureTimeOutOrTheOperatorsSkip) {
  constexpr uint16_t kEnrol = 0x21;
  const auto enrolSteps = [this](std::size_t from) {
    std::vector<uint16_t> seconds;
    const auto requests = sensor_.ReceivedRequests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      uint16_t identifier = 0;
      std::vector<uint8_t> value;
      if (simulators::SplitIlvFrame(requests[i], &identifier, &value) && identifier == kEnrol)
        seconds.push_back(simulators::SensorCommands::CaptureSeconds(identifier, value));
    }
    return seconds;
  };
  sensor_.PlaceFingers({});
  DM->CaptureTimeout = 6;
  std::size_t before = sensor_.ReceivedRequests().size();
  // Without the bound the capture would wait for ever: the test's operator cancels it once it
  // has taken more steps than the bound allows.
  const DuringCapture unbounded([&] {
    if (enrolSteps(before).size() <= 2) return false;
    cancel_ = 1;
    return true;
  });
  {
    // The sensor's waits for a finger run out on the clock the test moves.
    const qvtesting::HandMovedClock::Moving moving(20);
    EXPECT_EQ(Enroll(1), kCaptureDeviceFailed);
  }
  EXPECT_EQ(message_, finger_steps::kCaptureErrorText + DM->KPT.GetErrorMessage(-19));
  EXPECT_EQ(enrolSteps(before), (std::vector<uint16_t>{5, 1})) << "the last step asks for what is left";

  DM->CaptureTimeout = 600;
  before = sensor_.ReceivedRequests().size();
  const DuringCapture skip([&] {
    if (enrolSteps(before).empty()) return false;
    skipped_ = 1;
    return true;
  });
  {
    // The skip takes effect once the sensor's step has run out.
    const qvtesting::HandMovedClock::Moving moving(20);
    EXPECT_EQ(Enroll(2), kCaptureSkipped);
  }
  EXPECT_EQ(message_, "Image capture skipped");
  EXPECT_EQ(enrolSteps(before).size(), 1u);
}

TEST_F(SensorCapture, SignOnFingerAndFingerNumbers) {
  Place(kMaster);
  // The operator's finger is taken as finger 1 without a review.
  ASSERT_EQ(Enroll(kAnyEnrolledFinger, false), kCaptureOk) << message_;
  EXPECT_EQ(Traced("Please place ONE OF YOUR ENROLLED FINGERS for capturing"), 3);
  EXPECT_EQ(DM->Sequence.ReturnImagePresent(1), 1);
  EXPECT_EQ(encodingSize_, kFingerDataSize);
  EXPECT_EQ(size_, 0) << "not compressed";

  for (uint16_t finger : {uint16_t{0}, uint16_t{11}}) {
    EXPECT_EQ(Enroll(finger), kCaptureBadFinger);
    EXPECT_EQ(message_, "Invalid finger number provided [" + std::to_string(finger) + "]");
  }
  EXPECT_EQ(DM->Sequence.ReturnImagePresent(1), 1) << "finger 0 clears nothing";
}

TEST_F(SensorCapture, VerificationOfTheSameAndOfAnotherMaster) {
  Place(kMaster);
  Reviews({"cmdAccept"});
  ASSERT_EQ(Enroll(2), kCaptureOk) << message_;
  const std::vector<uint8_t> enrolled = encoding_;

  // Another impression of the same master, against the capture's own encoding.
  Place(kMaster, 3);
  EXPECT_EQ(DM->VerifyFinger(true, false, 2, &cancel_, &instruction_, 1, &message_, nullptr), kVerifyOk);
  EXPECT_EQ(Traced(",VerifyFinger,Please place RIGHT INDEX FINGER for verification,"), 1);
  EXPECT_EQ(instruction_.text(), "Please remove finger from scanner");

  // Another master: one attempt allows three captures, none matches.
  Place(kOtherMaster);
  EXPECT_EQ(DM->VerifyFinger(true, false, 2, &cancel_, &instruction_, 1, &message_, nullptr), kVerifyNoMatch);
  EXPECT_EQ(Traced("Please place RIGHT INDEX FINGER for verification"), 1 + 3);
  EXPECT_EQ(Traced(",VerifyFinger,Fingerprint verification failed,"), 3);
  EXPECT_EQ(instruction_.text(), "Finger did not match!");
  EXPECT_EQ(Traced(",SUCCESS,VerifyFinger,Verification time-out,"), 1);

  // The operator's list: the other master's encoding (the last live finger) first, then the
  // enrolled one.
  std::vector<uint8_t> other(kFingerDataSize);
  ASSERT_EQ(DM->Sequence.GetEncoding(11, other.data(), other.size()), 0);
  Place(kMaster, 5);
  const uint8_t* references[] = {other.data(), enrolled.data()};
  int32_t matched = -1;
  EXPECT_EQ(DM->VerifyAnyEnrolledFinger(false, false, &matched, references, 2, &message_, 1, &instruction_, &cancel_),
            kVerifyOk);
  EXPECT_EQ(matched, 2);
  // One attempt is one capture here.
  EXPECT_EQ(DM->VerifyAnyEnrolledFinger(false, false, &matched, references, 1, &message_, 1, &instruction_, &cancel_),
            kVerifyNoMatch);
  EXPECT_EQ(matched, 0);

  // A finger never captured, and one of no number, are refused before the sensor is asked.
  EXPECT_EQ(DM->VerifyFinger(true, false, 7, &cancel_, nullptr, 1, &message_, nullptr), kVerifyBadFinger);
  EXPECT_EQ(message_, "Incorrect finger number provided [-100]");
  EXPECT_EQ(DM->VerifyFinger(true, false, 0, &cancel_, nullptr, 1, &message_, enrolled.data()), kVerifyBadFinger);
}

// The same impression gives the same image and so the same quality score: the limit is set
// around it. Ring and little fingers are allowed 15 below the minimum quality.
using SensorQualityLimit = SensorCapture;

TEST_F(SensorQualityLimit, RingFingerAllowance) {
  Place(kMaster);
  Reviews({"cmdAccept"});
  ASSERT_EQ(Enroll(4), kCaptureOk) << message_;
  const int quality = DM->Sequence.ReturnFingerQualityScore(4);
  ASSERT_GT(quality, 0);

  DM->MinimumQuality = static_cast<int16_t>(quality + 15);
  Reviews({"cmdAccept"});
  EXPECT_EQ(Enroll(4), kCaptureOk) << "exactly the minimum less the allowance";

  DM->MinimumQuality = static_cast<int16_t>(quality + 16);
  const auto cancel = CancelOnceShown("Bad image quality captured");
  EXPECT_EQ(Enroll(4), kCaptureCancelled);
  EXPECT_EQ(Traced(",EnrollFinger,Bad image quality captured  [0],"), 1);
}

// --- device 3: the single-finger slap scanner

class SlapFingerCapture : public FingerCaptureTest {
 protected:
  void SetUp() override {
    qvtesting::scannerBusFolder();
    FingerCaptureTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(scanner_.Attach(folder_.Path()));
    Scene(PlatenScene::Finger, true);
  }
  void TearDown() override {
    scanner_.Detach();
    FingerCaptureTest::TearDown();
  }
  void Scene(PlatenScene scene, bool prepared = false) { scanner_.Scene(scene, prepared); }
  // The finger comes once the next capture runs on the empty platen; it is lifted afterwards.
  std::unique_ptr<DuringCapture> Touch() {
    Scene(PlatenScene::Empty);
    return std::make_unique<DuringCapture>([this] {
      Scene(PlatenScene::Finger);
      return true;
    });
  }

  testsupport::SlapScannerDevice scanner_;
};

// Refusals run as an entry of their own.
using SlapFingerRefusals = SlapFingerCapture;

TEST_F(SlapFingerCapture, OneAcquisitionIsEnoughAndTheFingerVerifies) {
  Reviews({"cmdAccept"});
  {
    const auto touch = Touch();
    ASSERT_EQ(Enroll(1), kCaptureOk) << message_;
  }
  EXPECT_EQ(Traced(",EnrollFinger,Please place RIGHT THUMB for capturing,"), 1);
  EXPECT_EQ(DM->ImageWidth[1], 500);
  EXPECT_EQ(DM->ImageHeight[1], 500);
  EXPECT_GT(size_, 0);
  EXPECT_EQ(encodingSize_, kFingerDataSize);

  {
    const auto touch = Touch();
    EXPECT_EQ(DM->VerifyFinger(true, false, 1, &cancel_, &instruction_, 1, &message_, nullptr), kVerifyOk);
  }
  EXPECT_EQ(Traced(",VerifyFinger,Please place RIGHT THUMB for verification,"), 1);
}

// An operator's master on the platen verifies against the encoding made of the master itself:
// the optics bring the finger to the image as it lies on the platen.
TEST_F(SlapFingerCapture, AMasterOnThePlatenVerifiesAgainstTheMastersEncoding) {
  const simulators::FingerSpec master{kSensorSide, kSensorSide, kOtherMaster};
  const std::vector<uint8_t> pixels = simulators::SyntheticFinger(master).pixels;
  ASSERT_EQ(DM->Sequence.SetFingerRAW(10, pixels.data(), kSensorSide, kSensorSide), 0);
  std::vector<uint8_t> encoding(kFingerDataSize);
  ASSERT_EQ(DM->Sequence.GetEncoding(10, encoding.data(), encoding.size()), 0);
  DM->Sequence.ClearFinger(10);
  scanner_.Finger(master);
  const auto touch = Touch();
  EXPECT_EQ(DM->VerifyFinger(false, false, 1, &cancel_, nullptr, 1, &message_, encoding.data()), kVerifyOk) << message_;
}

TEST_F(SlapFingerRefusals, AnotherMasterAnAbortedCaptureAndScannersNotConnected) {
  // A finger of another master, coded by the sequence component, is refused in the one capture
  // that one attempt allows.
  simulators::FingerSpec spec{kSensorSide, kSensorSide, kOtherMaster};
  const std::vector<uint8_t> pixels = simulators::SyntheticFinger(spec).pixels;
  ASSERT_EQ(DM->Sequence.SetFingerRAW(10, pixels.data(), kSensorSide, kSensorSide), 0);
  std::vector<uint8_t> other(kFingerDataSize);
  ASSERT_EQ(DM->Sequence.GetEncoding(10, other.data(), other.size()), 0);
  const uint8_t* references[] = {other.data()};
  int32_t matched = -1;
  {
    const auto touch = Touch();
    EXPECT_EQ(DM->VerifyAnyEnrolledFinger(false, false, &matched, references, 1, &message_, 1, &instruction_, &cancel_),
              kVerifyNoMatch);
  }
  EXPECT_EQ(matched, 0);

  Scene(PlatenScene::Empty);
  const int32_t handle = DM->WX.GetConnectedDeviceHandle(0);
  {
    DuringCapture abort([handle] { return DM->WX.AbortCapture(handle) == devices::kVelloqOk; });
    EXPECT_EQ(Enroll(2), kCaptureCancelled);
  }
  EXPECT_EQ(message_, "Cancelled");
  EXPECT_EQ(DM->Sequence.ReturnImagePresent(2), 0);

  // A capture the scanner gives up on ends the verification with the scanner's code and its text.
  DM->WX.setCaptureWaitLimitMs(50);
  message_.clear();
  EXPECT_EQ(DM->VerifyFinger(true, false, 1, &cancel_, nullptr, 1, &message_, encoding_.data()),
            devices::kVelloqCaptureFailed);
  EXPECT_EQ(message_.rfind("An error occured during image capture:  Failed to capture slap: ", 0), 0u) << message_;
  DM->WX.setCaptureWaitLimitMs(devices::kVelloqDefaultCaptureWaitMs);

  DM->VelloqConnected = 0;
  for (int16_t device : {int16_t{2}, int16_t{3}}) {
    DM->CaptureDevice = device;
    SCOPED_TRACE(device);
    EXPECT_EQ(Enroll(2), kCaptureDeviceFailed);
    EXPECT_EQ(message_, "Velloq scanner not initialized. Call SetCaptureDevice");
    message_.clear();
    EXPECT_EQ(DM->VerifyFinger(false, false, 1, &cancel_, nullptr, 1, &message_, encoding_.data()),
              kVerifyDeviceFailed);
    EXPECT_EQ(message_, "Velloq scanner not initialized. Call SetCaptureDevice");
  }
  // Traced also without a guidance control, with the failure's text.
  EXPECT_EQ(Traced(",ERROR,VerifyFinger,An error occurred with image capturing [-102],Velloq scanner not initialized"),
            2);
}

// --- device 1: the Identix scanner (the stand-in library's own acquisition)

using IdentixCapture = FingerCaptureTest;

TEST_F(IdentixCapture, NotReadyThenTheNfiqLimit) {
  DM->CaptureDevice = 1;
  devices::TIdentix::setLibraryFolder(folder_.Path());  // no library there
  EXPECT_EQ(Enroll(kAnyEnrolledFinger, false), kCaptureDeviceFailed);
  EXPECT_EQ(message_, "Identix scanner not initialized. Call SetCaptureDevice");
  EXPECT_EQ(DM->IdentixInitialised, 0);

  devices::TIdentix::setLibraryFolder(TPAPI_FOLDER);
  EXPECT_EQ(Enroll(kAnyEnrolledFinger, false), kCaptureDeviceNotReady);
  EXPECT_EQ(message_, "Identix scanner not calibrated.");
  EXPECT_EQ(DM->IdentixInitialised, 1);
  EXPECT_EQ(DM->VerifyFinger(false, false, 1, &cancel_, nullptr, 1, &message_, encoding_.data()), kVerifyDeviceFailed);
  EXPECT_EQ(message_, "Identix scanner not calibrated.");

  // Calibrated: the operator's finger is taken when its NFIQ score is below the minimum.
  Identix_IsIdentixScannerCalibrated(*DM);
  ASSERT_EQ(DM->IdentixCalibrated, 1);
  DM->MinimumNFIQ = 6;
  ASSERT_EQ(Enroll(kAnyEnrolledFinger, false), kCaptureOk) << message_;
  EXPECT_EQ(Traced("Please place ONE OF YOUR ENROLLED FINGERS for capturing"), 3);
  EXPECT_EQ(encodingSize_, kFingerDataSize);
  EXPECT_GT(DM->ImageWidth[kAnyEnrolledFinger], 0);
  int nfiq = 0;
  ASSERT_EQ(DM->Sequence.GetFingerNFIQScore(1, &nfiq), 0);

  // A score equal to the minimum is refused, pass after pass, until the operator cancels.
  DM->MinimumNFIQ = static_cast<int16_t>(nfiq);
  const auto cancel = CancelOnceShown("Bad image quality captured");
  EXPECT_EQ(Enroll(kAnyEnrolledFinger, false), kCaptureCancelled);
  EXPECT_EQ(Traced(",EnrollFinger,Bad image quality captured  [0],"), 1);
  DM->Identix.Uninitialize();
}

}  // namespace
}  // namespace qvi
