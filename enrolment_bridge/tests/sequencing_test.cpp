// Slap sequencing and the capture steps inside the bridge: slaps cut by the real segmentation
// library and passed through the sequence-check component, each refusal of a slap from its cause
// (the same hand presented twice, a finger lifted off the platen, a latent print, an empty platen,
// a smeared finger, the operator's recapture in the quality-control review, no segmentation
// library, a slap the scanner in use does not know), and the capture steps on the simulated
// Identix scanner and the simulated slap scanner through the capture form: a slap captured and
// sequenced, a failed and a cancelled capture, and a single-finger recapture that duplicates
// another finger.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/DravikVelloqProcess.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/frmBusyWithSequencingAndEncodingU.h"
#include "enrolment_bridge/frmCaptureFingersU.h"
#include "enrolment_bridge/frmDisplaySlapU.h"
#include "enrolment_bridge/tests/BridgeMessages.h"
#include "platform/DeviceClock.h"
#include "simulators/SlapScannerSimulator.h"
#include "simulators/SyntheticFingerprint.h"
#include "stand_ins/tpapi.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using vss::TdmIdentix;
using vss_testing::BridgeMessages;

constexpr vss::FingerFlags kRightFour{0, 1, 1, 1, 1, 0, 0, 0, 0, 0};

// A right-hand slap of 1600 x 1500 with the truth of its fingers (index to little, left to right).
const simulators::SyntheticSlapPrint& RightSlap() {
  static const simulators::SyntheticSlapPrint print = [] {
    simulators::SlapSpec spec;
    spec.width = vss::kSlapWidth;
    spec.height = vss::kSlapHeight;
    spec.seed = 7;
    return simulators::SyntheticSlapWithTruth(spec);
  }();
  return print;
}

// The slap with one finger's print changed: `radius` > 0 smears it over that reach (a box blur)
// and fades it to `keep` of its depth (a latent print, a smudge); 0 lifts it off the platen.
std::vector<uint8_t> WithFinger(int slot, int radius, double keep) {
  const simulators::SyntheticSlapPrint& print = RightSlap();
  const simulators::SlapFingerTruth& finger = print.fingers[static_cast<std::size_t>(slot)];
  const int width = finger.box_width, height = finger.box_height;
  std::vector<int> grey(static_cast<std::size_t>(width) * height, 255);
  auto index = [&](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
  std::vector<uint8_t> slap = print.image.pixels;
  auto pixel = [&](int x, int y) -> uint8_t& {
    return slap[static_cast<std::size_t>(finger.box_y + y) * vss::kSlapWidth + finger.box_x + x];
  };
  if (radius > 0) {
    // Rows, then columns, each averaged over 2 * radius + 1 (clamped at the box's edges).
    std::vector<int> rows(grey.size());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        int sum = 0;
        for (int dx = -radius; dx <= radius; ++dx) sum += pixel(std::clamp(x + dx, 0, width - 1), y);
        rows[index(x, y)] = sum / (2 * radius + 1);
      }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        int sum = 0;
        for (int dy = -radius; dy <= radius; ++dy) sum += rows[index(x, std::clamp(y + dy, 0, height - 1))];
        grey[index(x, y)] = 255 - static_cast<int>((255 - sum / (2 * radius + 1)) * keep);
      }
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixel(x, y) = static_cast<uint8_t>(grey[index(x, y)]);
  return slap;
}

// What one sequencing call was given and gave back, over the data module's own buffers.
struct Outcome {
  int32_t result = 0;
  int32_t found = -1;
  std::string text = "untouched";
  vss::SlapBoxes boxes{{{-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {-1, -1, -1, -1}}};
};

struct Switches {
  uint8_t latentCheck = 0;
  uint8_t duplicateCheck = 1;
  uint8_t qualityControl = 0;
};

class Sequencing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TdmIdentix::setSegmentationFolder(SegmentationFolder()); }
  static std::string SegmentationFolder() { return fs::path(VQT_SEGMENT_PATH).parent_path().string(); }
  void SetUp() override {
    dm_ = std::make_unique<TdmIdentix>();
    dm_->identixActive = 1;
    progressForm_ = std::make_unique<vss::TfrmBusyWithSequencingAndEncoding>(*dm_);
    dm_->frmBusyWithSequencingAndEncoding = progressForm_.get();
  }
  void TearDown() override {
    EXPECT_TRUE(op_.UnexpectedModals().isEmpty());
    EXPECT_FALSE(progressForm_->isVisible()) << "the progress form closed at the end";
  }

  Outcome Sequence(uint8_t kind, uint32_t expected, const vss::FingerFlags& toCapture, const uint8_t* slap,
                   Switches switches = {}) {
    Outcome outcome;
    outcome.result =
        dm_->SequenceSlapImage(kind, expected, toCapture, slap, &outcome.found, dm_->fingerDone, dm_->fingerImages,
                               &dm_->fingerNFIQ, &dm_->fingerEncodings, &outcome.boxes, 1, 1, switches.latentCheck,
                               switches.duplicateCheck, 1, switches.qualityControl, &outcome.text);
    return outcome;
  }
  bool Done(int finger) const { return *dm_->fingerDone[finger] != 0; }

  // Declared before the forms, which it outlives.
  std::unique_ptr<TdmIdentix> dm_;
  std::unique_ptr<vss::TfrmBusyWithSequencingAndEncoding> progressForm_;
  qvtesting::ScriptedOperator op_;
};

// Every finger taken: its 512 x 512 image, an NFIQ class, an encoding and a box inside the slap,
// the boxes from left to right.
void ExpectFingersTaken(const TdmIdentix& dm, const std::vector<int>& fingers, const vss::SlapBoxes& boxes) {
  for (std::size_t slot = 0; slot < fingers.size(); ++slot) {
    const int f = fingers[slot];
    SCOPED_TRACE(f);
    EXPECT_EQ(*dm.fingerDone[f], 1);
    EXPECT_GE(*dm.fingerNFIQ[f], 1);
    EXPECT_LE(*dm.fingerNFIQ[f], 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dm.fingerEncodings[f]), 2), "SQ");
    const uint8_t* image = dm.fingerImages[f];
    EXPECT_LT(*std::min_element(image, image + vss::kFingerImageSize), 128) << "ridges in the finger image";
    const vss::SlapSegmentBox& box = boxes[slot];
    EXPECT_GT(box.width, 50);
    EXPECT_GT(box.height, 50);
    EXPECT_GE(box.left, 0);
    EXPECT_LE(box.left + box.width, vss::kSlapWidth);
    if (slot > 0) {
      EXPECT_GT(box.left, boxes[slot - 1].left);
    }
  }
}

vss::FingerFlags Only(int finger) {
  vss::FingerFlags flags{};
  flags[static_cast<std::size_t>(finger)] = 1;
  return flags;
}

constexpr const char* kFailure = "An error occurred in TdmIdentix::SequenceSlapImage() while sequencing the fingers. [";

TEST_F(Sequencing, TheSameHandPresentedTwiceIsADuplicate) {
  // Only the index finger is taken; the other three on the platen do not count against it.
  Outcome outcome = Sequence(vss::kIdentixRightFour, 1, Only(1), RightSlap().image.pixels.data());
  ASSERT_EQ(outcome.result, 0) << outcome.text;
  EXPECT_EQ(outcome.found, 4);
  EXPECT_TRUE(Done(1));
  // The same slap as the left hand: its first finger, the left little finger, is the right index.
  outcome = Sequence(vss::kIdentixLeftFour, 1, Only(9), RightSlap().image.pixels.data());
  EXPECT_EQ(outcome.result, vss::kSeqDuplicateFinger);
  EXPECT_EQ(outcome.text, "VERIFICATION_MATCHED");
  EXPECT_FALSE(Done(9));
  EXPECT_TRUE(Done(1));
  EXPECT_EQ(std::memcmp(dm_->fingerImages[9], dm_->fingerImages[1], vss::kFingerImageSize), 0);
}

TEST_F(Sequencing, AFingerLiftedOffThePlatenOrALatentPrint) {
  const std::vector<uint8_t> lifted = WithFinger(2, 0, 0);
  Outcome outcome = Sequence(vss::kIdentixRightFour, 4, kRightFour, lifted.data());
  EXPECT_EQ(outcome.result, vss::kSeqWrongFingerCount);
  EXPECT_EQ(outcome.text, "SEQ_INCORRECT_NUMBER_OF_FINGERS_FOUND");
  EXPECT_EQ(outcome.found, 3);
  for (int slot = 0; slot < 3; ++slot) EXPECT_GT(outcome.boxes[slot].width, 100) << slot;
  EXPECT_EQ(outcome.boxes[3].width, 0) << "the fourth box written too";
  EXPECT_FALSE(Done(1));

  const std::vector<uint8_t> latent = WithFinger(2, 8, 0.7);
  outcome = Sequence(vss::kIdentixRightFour, 4, kRightFour, latent.data(), {.latentCheck = 1});
  EXPECT_EQ(outcome.result, vss::kSeqLatentFound);
  EXPECT_EQ(outcome.text, "SEQ_SLAP_LATENT_FOUND");
  EXPECT_EQ(outcome.found, 4);

  // With the latent check on, four fingers found where three are to be taken is the wrong count.
  vss::FingerFlags threeFingers = kRightFour;
  threeFingers[3] = 0;
  outcome = Sequence(vss::kIdentixRightFour, 3, threeFingers, RightSlap().image.pixels.data(), {.latentCheck = 1});
  EXPECT_EQ(outcome.result, vss::kSeqWrongFingerCount);
  EXPECT_EQ(outcome.found, 4);
}

// A slap in which the segmentation finds no finger is the wrong count, not a failed segmentation.
TEST_F(Sequencing, AnEmptyPlatenIsTheWrongFingerCount) {
  const std::vector<uint8_t> empty(vss::kSlapImageSize, 255);
  const Outcome outcome = Sequence(vss::kIdentixRightFour, 4, kRightFour, empty.data());
  EXPECT_EQ(outcome.result, vss::kSeqWrongFingerCount);
  EXPECT_EQ(outcome.text, "SEQ_INCORRECT_NUMBER_OF_FINGERS_FOUND");
  EXPECT_EQ(outcome.found, 0);
  for (const vss::SlapSegmentBox& box : outcome.boxes) EXPECT_EQ(box.width, 0) << "the boxes written, empty";
  for (int finger = 1; finger <= 4; ++finger) EXPECT_FALSE(Done(finger)) << finger;
}

TEST_F(Sequencing, ASmearedFingerIsRefusedUnlessOverridden) {
  const std::vector<uint8_t> smeared = WithFinger(0, 24, 1.0);
  Outcome outcome = Sequence(vss::kIdentixRightFour, 4, kRightFour, smeared.data());
  EXPECT_EQ(outcome.result, vss::kSeqEncodingFailed);
  EXPECT_EQ(outcome.text,
            std::string(kFailure) +
                " SEQ_FAILED_TO_ENCODE_IMAGE ] (SlapNumber: 4, Finger number counter: 0, Finger offset: 1)");
  EXPECT_FALSE(Done(1));
  EXPECT_FALSE(Done(2));

  // The override takes the finger without an encoding.
  dm_->supervisorOverride = 1;
  outcome = Sequence(vss::kIdentixRightFour, 1, Only(1), smeared.data());
  EXPECT_EQ(outcome.result, 0) << outcome.text;
  EXPECT_TRUE(Done(1));
  EXPECT_GE(*dm_->fingerNFIQ[1], 1);
  EXPECT_EQ(dm_->fingerEncodings[1][0], 0);
}

TEST_F(Sequencing, TheOperatorsRecaptureInTheQualityControlReview) {
  op_.ExpectModal("frmQCTest", [this](QWidget* form) { op_.Click(form, "btnRecapture"); });
  const Outcome outcome =
      Sequence(vss::kIdentixRightFour, 4, kRightFour, RightSlap().image.pixels.data(), {.qualityControl = 1});
  EXPECT_EQ(outcome.result, vss::kStepRecapture);
  EXPECT_EQ(outcome.found, 4);
  EXPECT_EQ(outcome.text, "untouched");
  for (const vss::SlapSegmentBox& box : outcome.boxes) EXPECT_EQ(box.width, -1) << "no boxes";
  EXPECT_FALSE(Done(1));
}

TEST_F(Sequencing, WithoutTheSegmentationLibraryTheSlapFails) {
  qvtesting::TempFolder empty;
  TdmIdentix::setSegmentationFolder(empty.Path());
  BridgeMessages messages(op_, 2);
  const Outcome outcome = Sequence(vss::kIdentixRightFour, 4, kRightFour, RightSlap().image.pixels.data());
  TdmIdentix::setSegmentationFolder(SegmentationFolder());
  EXPECT_EQ(outcome.result, vss::kSeqSegmentationFailed);
  EXPECT_EQ(outcome.found, 0);
  EXPECT_EQ(outcome.text, std::string(kFailure) +
                              " SEQ_FAILED_TO_GET_NUMBER_OF_SEQUENCED_FINGERS ]:VQT_Sequence.dll not initialized:  "
                              "MyVQTSegment_GetLastMessage");
  EXPECT_EQ(messages.Texts(), QStringList({"Unable to load VQT_Segment.dll!",
                                           "VQT_Sequence.dll not initialized:  MySegment_SlapImage4"}));
}

TEST_F(Sequencing, AKindTheScannerInUseDoesNotKnowIsNotSupported) {
  BridgeMessages messages(op_, 1, "MessageDlg");
  const Outcome outcome = Sequence(vss::kVelloqThumbs, 2, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0}, nullptr);
  EXPECT_EQ(outcome.result, vss::kSeqSlapNotSupported);
  EXPECT_EQ(outcome.text, "SEQ_SLAP_NOT_SUPPORTED");
  EXPECT_EQ(outcome.found, -1);
  EXPECT_EQ(messages.Texts(), QStringList({QString(kFailure) + " SEQ_SLAP_NOT_SUPPORTED ]"}));
}

// The capture steps with the capture form and the captured-slap form of the recapture.
class CaptureSteps : public Sequencing {
 protected:
  void SetUp() override {
    Sequencing::SetUp();
    captureForm_ = std::make_unique<vss::TfrmCaptureFingers>(*dm_);
    capturedSlapForm_ = std::make_unique<vss::TfrmDisplayCapturedSlap>(*dm_);
    dm_->frmCaptureFingers = captureForm_.get();
    dm_->frmDisplayCapturedSlap = capturedSlapForm_.get();
  }
  void TearDown() override {
    Sequencing::TearDown();
    captureForm_.reset();
    capturedSlapForm_.reset();
  }

  // A capture step of the scanner in use into the buffer of slap 0, sequenced as the enrolment
  // does, the capture's and sequencing's text in the data module's last message.
  Outcome Capture(uint8_t kind, uint32_t expected, const vss::FingerFlags& toCapture) {
    Outcome outcome;
    auto step =
        dm_->velloqConnected != 0 ? &TdmIdentix::CaptureAndSequenceVelloqSlap : &TdmIdentix::CaptureAndSequenceSlap;
    outcome.result = ((*dm_).*step)(kind, expected, toCapture, dm_->slapImages[0], &outcome.found, dm_->fingerDone,
                                    dm_->fingerImages, &dm_->fingerNFIQ, &dm_->fingerEncodings, &outcome.boxes, 1, 1, 0,
                                    1, 1, 0, &dm_->lastMessage);
    outcome.text = dm_->lastMessage;
    return outcome;
  }
  // Runs `action` once the capture form is shown and `running` says the scanner is capturing.
  void WhenCapturing(std::function<bool()> running, std::function<void()> action) {
    poll_.setInterval(10);
    QObject::disconnect(&poll_, nullptr, nullptr, nullptr);
    QObject::connect(&poll_, &QTimer::timeout, [this, running, action] {
      if (op_.FindShownForm("frmCaptureFingers") == nullptr || !running()) return;
      poll_.stop();
      action();
    });
    poll_.start();
  }
  // The operator cancels on the capture form, and confirms it, once the scanner is capturing.
  void CancelOnTheCaptureForm(std::function<bool()> running) {
    op_.ExpectModal("MessageDlg", [this](QWidget* box) { op_.Click(box, "btnYes"); });
    WhenCapturing(running, [this] { op_.Click(op_.FindShownForm("frmCaptureFingers"), "btnCancelEnrollment"); });
  }

  std::unique_ptr<vss::TfrmCaptureFingers> captureForm_;
  std::unique_ptr<vss::TfrmDisplayCapturedSlap> capturedSlapForm_;
  QTimer poll_;
};

// The test control of the Identix capture library that the data module's component loads (the
// same loaded copy).
struct IdentixScanner {
  IdentixScanner() : library(::dlopen(TPAPI_FOLDER "/libtpapi.so", RTLD_NOW | RTLD_LOCAL)) {
    devices::TIdentix::setLibraryFolder(TPAPI_FOLDER);
    Reset = Bind<decltype(&TPSIM_Reset)>("TPSIM_Reset");
    SetFrameSizes = Bind<decltype(&TPSIM_SetFrameSizes)>("TPSIM_SetFrameSizes");
    ScriptAcquisition = Bind<decltype(&TPSIM_ScriptAcquisition)>("TPSIM_ScriptAcquisition");
    GetRecord = Bind<decltype(&TPSIM_GetRecord)>("TPSIM_GetRecord");
    Reset();
  }
  ~IdentixScanner() {
    Reset();
    ::dlclose(library);
  }
  template <class Entry>
  Entry Bind(const char* name) {
    return reinterpret_cast<Entry>(::dlsym(library, name));
  }
  // The next acquisition: started, then `steps`.
  void Script(std::vector<TPSIM_Step> steps) {
    steps.insert(steps.begin(), TPSIM_Step{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE});
    ScriptAcquisition(steps.data(), static_cast<int32_t>(steps.size()));
  }
  // Acquisitions the library has started.
  int32_t Previews() const {
    TPSIM_Record record{};
    GetRecord(&record);
    return record.previews;
  }
  void* library;
  decltype(&TPSIM_GetRecord) GetRecord;
  decltype(&TPSIM_Reset) Reset;
  decltype(&TPSIM_SetFrameSizes) SetFrameSizes;
  decltype(&TPSIM_ScriptAcquisition) ScriptAcquisition;
};

constexpr TPSIM_Step kFinalSlap{TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP};

class IdentixCapture : public CaptureSteps {
 protected:
  void SetUp() override {
    CaptureSteps::SetUp();
    scanner_.SetFrameSizes(64, 60, vss::kSlapWidth, vss::kSlapHeight);
    ASSERT_EQ(dm_->Identix.Initialize(), 0);
    ASSERT_EQ(dm_->Identix.ConnectToScanner(), 0);
  }
  void TearDown() override {
    dm_->Identix.Uninitialize();
    CaptureSteps::TearDown();
  }
  IdentixScanner scanner_;
};

TEST_F(IdentixCapture, ASlapIsCapturedAndSequenced) {
  scanner_.Script({kFinalSlap});
  const Outcome outcome = Capture(vss::kIdentixRightFour, 4, kRightFour);
  ASSERT_EQ(outcome.result, 0) << outcome.text;
  EXPECT_EQ(outcome.found, 4);
  EXPECT_EQ(outcome.text, "Function completed successfully");
  ExpectFingersTaken(*dm_, {1, 2, 3, 4}, outcome.boxes);
}

TEST_F(IdentixCapture, AFailedCaptureIsShownOnceAndACancelledOneNot) {
  scanner_.Script({{TP_STATUS_FAILED, 0, 0, TPSIM_FILL_NONE}});
  BridgeMessages messages(op_, 1, "MessageDlg");
  Outcome outcome = Capture(vss::kIdentixRightFour, 4, kRightFour);
  EXPECT_EQ(outcome.result, devices::kIdentixAcquisitionFailed);
  EXPECT_EQ(outcome.found, -1) << "not sequenced";
  EXPECT_EQ(
      messages.Texts(),
      QStringList({"An error occurred in TdmIdentix::CaptureAndSequenceSlap() while capturing the fingers. [-110]"}));

  // The operator cancels while the scanner waits for the fingers.
  scanner_.Script({{TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE}, kFinalSlap});
  uint8_t* const before = dm_->slapImages[0];
  // The failed capture above started an acquisition too: wait for this capture's own.
  const int32_t started = scanner_.Previews();
  CancelOnTheCaptureForm([this, started] { return scanner_.Previews() > started; });
  outcome = Capture(vss::kIdentixRightFour, 4, kRightFour);
  EXPECT_EQ(outcome.result, vss::kStepCancelled);
  EXPECT_EQ(outcome.text, "Capture cancelled");
  EXPECT_EQ(dm_->slapImages[0], before);
}

TEST_F(IdentixCapture, AnImageOfAnotherSizeFillsAWholeSlapBuffer) {
  scanner_.SetFrameSizes(64, 60, 800, 750);
  scanner_.Script({{TP_STATUS_FINAL_IMAGE, 0, 0, 90}});
  uint8_t*& slap = dm_->slapImages[0];
  ASSERT_EQ(dm_->CaptureSlapImage(vss::kIdentixRightFour, 4, slap), 0);
  EXPECT_EQ(slap[0], 90);
  EXPECT_EQ(slap[749 * vss::kSlapWidth + 799], 90);
  EXPECT_EQ(slap[749 * vss::kSlapWidth + 800], 255);
  EXPECT_EQ(slap[vss::kSlapImageSize - 1], 255);
}

// The operator accepts the next `count` quality-control reviews of the segmentation library.
class AcceptedReviews {
 public:
  AcceptedReviews(qvtesting::ScriptedOperator& op, int count) : op_(op), left_(count) { Arm(); }
  int Left() const { return left_; }

 private:
  void Arm() {
    if (left_ == 0) return;
    op_.ExpectModal("frmQCTest", [this](QWidget* form) {
      --left_;
      Arm();
      op_.Click(form, "btnAccept");
    });
  }
  qvtesting::ScriptedOperator& op_;
  int left_;
};

TEST_F(IdentixCapture, ARecapturedFingerThatDuplicatesAnotherAsksWhetherToTryAgain) {
  // The scanner gives the same right hand every time. Its little finger is taken as the right
  // little finger; offered again as the left index finger it is the same finger.
  AcceptedReviews reviews(op_, 2);
  scanner_.Script({kFinalSlap});
  int32_t nfiq = -1;
  ASSERT_EQ(dm_->RecaptureSingleFinger(4, &nfiq), 0) << dm_->lastMessage;
  EXPECT_EQ(nfiq, *dm_->fingerNFIQ[4]);
  EXPECT_GE(nfiq, 1);
  EXPECT_TRUE(Done(4));

  // Yes captures again; the operator cancels that capture.
  int questions = 0;
  op_.ExpectModal("MessageDlg", [&](QWidget* box) {
    ++questions;
    EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text().toStdString(), vss::kDuplicateFingerQuestion);
    scanner_.Script({{TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE}, kFinalSlap});
    const int32_t previews = scanner_.Previews();
    CancelOnTheCaptureForm([this, previews] { return scanner_.Previews() > previews; });
    op_.Click(box, "btnYes");
  });
  scanner_.Script({kFinalSlap});
  nfiq = -1;
  EXPECT_EQ(dm_->RecaptureSingleFinger(6, &nfiq), vss::kStepCancelled);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(reviews.Left(), 0);
  EXPECT_GE(nfiq, 1) << "handed back after the cancel";
  EXPECT_EQ(dm_->singleFingerSelection, Only(6));
  EXPECT_FALSE(Done(6));
}

// A simulated slap scanner on the slap-scanner SDK's bus (one for the program: the SDK reads its
// bus once), connected and calibrated for each test.
class VelloqCapture : public CaptureSteps {
 protected:
  static void SetUpTestSuite() {
    Sequencing::SetUpTestSuite();
    bus_ = new qvtesting::TempFolder;
    ::setenv("WX_SCANNER_BUS", ("sim:" + bus_->Path()).c_str(), 1);
    devices::TDravikVelloq::setLibraryPath(WX_SDK_PATH);
    scanner_ = new simulators::SlapScannerSimulator(bus_->Path(), 0, 4821, clock_);
    ASSERT_TRUE(scanner_->start());
  }
  static void TearDownTestSuite() {
    delete scanner_;
    delete bus_;
  }
  void SetUp() override {
    CaptureSteps::SetUp();
    Scene(simulators::PlatenScene::Empty);
    dm_->identixActive = 0;
    ASSERT_EQ(dm_->DravikVelloq.InitializeVelloqInterface(), 0);
    devices::DeviceInformationS information;
    ASSERT_EQ(dm_->DravikVelloq.ConnectToDeviceMultiple(0, &information), 0);
    dm_->velloqConnected = 1;
    ASSERT_EQ(dm_->DravikVelloq.CalibrateDevice(), 0);
    dm_->DravikVelloq.setCaptureWaitLimitMs(120'000);  // a test that goes wrong ends
    handle_ = dm_->DravikVelloq.GetConnectedDeviceHandle(0);
  }
  void TearDown() override {
    dm_->DravikVelloq.UninitializeVelloqInterface();
    CaptureSteps::TearDown();
  }
  static void Scene(simulators::PlatenScene scene) {
    scanner_->withModel([&](simulators::SlapScannerModel& model) { model.setScene(scene); });
  }
  // The component's capture has started on the scanner.
  static bool Capturing() { return devices::dravik_velloq::Shared().captureRunning.load(); }

  static inline qvtesting::TempFolder* bus_ = nullptr;
  static inline platform::SystemDeviceClock clock_;
  static inline simulators::SlapScannerSimulator* scanner_ = nullptr;
  int32_t handle_ = -1;
};

TEST_F(VelloqCapture, ASlapIsCapturedIntoItsBufferAndSequenced) {
  // The hand is placed once the capture runs. Its frames are made before: a scanner answers a
  // frame command in its own time, while drawing a large slap takes the simulator long under
  // the sanitizers.
  scanner_->withModel([](simulators::SlapScannerModel& model) { model.prepareScene(simulators::PlatenScene::Slap); });
  WhenCapturing(Capturing, [] { Scene(simulators::PlatenScene::Slap); });
  uint8_t* const buffer = dm_->slapImages[0];
  const Outcome outcome = Capture(vss::kVelloqRightFour, 4, kRightFour);
  ASSERT_EQ(outcome.result, 0) << outcome.text;
  EXPECT_EQ(dm_->slapImages[0], buffer) << "copied into the data module's buffer";
  EXPECT_EQ(outcome.found, 4);
  ExpectFingersTaken(*dm_, {1, 2, 3, 4}, outcome.boxes);
}

TEST_F(VelloqCapture, ACancelAbortsTheBlockingCapture) {
  CancelOnTheCaptureForm(Capturing);
  const Outcome outcome = Capture(vss::kVelloqRightFour, 4, kRightFour);
  EXPECT_EQ(outcome.result, vss::kStepCancelled);
  EXPECT_EQ(outcome.found, -1) << "not sequenced";
}

TEST_F(VelloqCapture, AFingerIsTakenAgainFlatAndSequencedAtTheScannersRawSize) {
  // The right ring finger alone, laid once the flat capture runs; the operator accepts its cut.
  WhenCapturing(Capturing, [] { Scene(simulators::PlatenScene::Finger); });
  op_.ExpectModal("frmQCTest", [this](QWidget* dialog) { op_.Click(dialog, "btnAccept"); });
  constexpr int kRightRing = 3;
  int32_t nfiq = -1;
  ASSERT_EQ(dm_->RecaptureSingleFinger(kRightRing, &nfiq), 0) << dm_->lastMessage;
  EXPECT_EQ(dm_->singleImageCapture, 0) << "taken through the single-image path";
  EXPECT_GE(nfiq, 1);
  EXPECT_LE(nfiq, 4) << "the default minimum met";
  EXPECT_EQ(*dm_->fingerDone[kRightRing], 1);
  const uint8_t* image = dm_->fingerImages[kRightRing];
  EXPECT_TRUE(std::any_of(image, image + vss::kFingerImageSize, [](uint8_t p) { return p < 128; })) << "ridges";
  const uint8_t* encoding = dm_->fingerEncodings[kRightRing];
  EXPECT_TRUE(std::any_of(encoding, encoding + vss::kEncodingSize, [](uint8_t b) { return b != 0; }));
}

TEST_F(VelloqCapture, AFlatCaptureIsAbortedLeavingItsSingleImageMark) {
  QTimer::singleShot(0, [this] { dm_->DravikVelloq.AbortCapture(handle_); });
  EXPECT_EQ(dm_->CaptureVelloqSlapImage(dm_->slapImages[0]), devices::kVelloqCaptureAborted);
  EXPECT_EQ(dm_->singleImageCapture, 1) << "a failing capture leaves the flag set";
}

}  // namespace
