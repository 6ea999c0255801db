// The enrolment bridge's road as a desk walks it: the integration library loaded with dlopen, its
// exports bound by name, the operator signed on with a live finger at the simulated sensor, then
// the applicant's ten fingers captured through the bridge into a package that validates and that
// the test AFIS host takes: on device 2 at the simulated slap scanner, on device 1 at the
// simulated Identix scanner. The sensor, the slap scanner and the host are programs of their own
// on their real channels; the Identix scanner is scripted through the file its environment names,
// as a desk's tester scripts it. The wizard's forms are answered by the scripted operator, and the
// person at the scanner lays what the forms ask for: the slaps, each blinking finger of the random
// verification alone, the operator's finger for the verification after the capture.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "enrolment_bridge/tests/WizardDriving.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/tests/ApplicantTestSupport.h"
#include "testing/BoundExports.h"
#include "testing/ChildProcess.h"
#include "testing/FreePort.h"
#include "testing/OwnXServer.h"
#include "testing/RelocatedHost.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"
#include "tools/DeskFingers.h"
#include "tools/FrontOfficeDesk.h"
#include "tools/SimulatedDevices.h"

namespace {

using vss_testing::CaptureTheRightFour;
using vss_testing::SelectOnly;
using vss_testing::WizardOperator;

constexpr const char* kOperator = "OPERATOR01";
constexpr int kSensor = 0;
constexpr int kIdentixScanner = 1;
constexpr int kSlapScanner = 2;
constexpr uint32_t kFourFingerScanner = 48;
constexpr int32_t kCancelledByUser = -2007;
constexpr int32_t kOperatorNotVerified = -60399;
constexpr int32_t kSlapCaptureNotStarted = -1104;
// Long enough for a whole wizard under the sanitizers on a busy machine; only a ceiling.
constexpr int kHostQuietMs = 120000;

struct Exports {
  explicit Exports(void* library) : handle(library) {}
  void* handle;
  QV_ENTRY(QVGetLastMessage);
  QV_ENTRY(QVCreateInterface);
  QV_ENTRY(QVDestroyInterface);
  QV_ENTRY(QVSetConnectionDetails);
  QV_ENTRY(QVSetFingerCaptureDevice);
  QV_ENTRY(QVSetSupervisorOverride);
  QV_ENTRY(QVUserSignOn);
  QV_ENTRY(QVSignOffCurrentUser);
  QV_ENTRY(QVOfflineCapturePS);
  QV_ENTRY(QVValidateOfflineDataPackage);
  QV_ENTRY(QVTransmitOfflineDataPackage);
  QV_ENTRY(QVDestroyAllocatedMemory);
};

// The library, loaded once for the program as a desk loads it.
const Exports& Library() {
  static const Exports exports(qvtesting::OpenLibrary(QVINTEGRATIONDLL_PATH));
  return exports;
}

// The last call's code and text.
std::pair<int32_t, std::string> Last() {
  char text[QVI_LAST_MESSAGE_SIZE] = {};
  int32_t code = 0;
  Library().QVGetLastMessage(&code, text);
  return {code, text};
}
std::string LastMessage() { return std::to_string(Last().first) + " " + Last().second; }

// The operator's finger as the host holds it, laid again.
simulators::FingerSpec OperatorFinger() { return front_office::DeskFinger(front_office::kOperatorsFinger, true); }

// The test AFIS host on a free loopback port with the operators of the desk.
class TestHost {
 public:
  TestHost() {
    for (int tries = 0; tries < 5 && !host_; ++tries) {
      port_ = std::to_string(qvtesting::UnusedLoopbackPort());
      host_ = std::make_unique<qvtesting::ChildProcess>(
          AFIS_TEST_HOST,
          std::vector<std::string>{"--port", port_, "--operators", OPERATORS, "--encodings", ENCODINGS});
      if (!host_->WaitFor("host: listening on ")) host_.reset();
    }
  }
  bool Listening() const { return host_ != nullptr; }
  const std::string& Port() const { return port_; }
  // Waits for the host's line that it took one more package, of that many fingers.
  bool TookPackageWith(int fingers) {
    return host_->WaitFor("from " + std::string(kOperator) + " with " + std::to_string(fingers) + " fingers",
                          ++packages_, kHostQuietMs);
  }

 private:
  std::string port_;
  std::unique_ptr<qvtesting::ChildProcess> host_;
  int packages_ = 0;
};

// The peers of the desk for the whole program: the library finds its devices' channels once.
struct Peers {
  main_job::SimulatedSensor sensor{DESK_SENSOR_SIMULATOR};
  main_job::SimulatedScanner slapScanner{DESK_SLAP_SCANNER_SIM, kFourFingerScanner};
  TestHost host;
};

// A package the library handed out, given back however the test ends.
struct HandedPackage {
  ~HandedPackage() {
    if (bytes != nullptr) Library().QVDestroyAllocatedMemory(&bytes);
  }
  uint8_t* bytes = nullptr;
};

// The fingers that blink on the bridge's capture form (finger indices, right thumb 0 to left
// little finger 9), none when it is not shown.
std::vector<int> BlinkingFingers(qvtesting::ScriptedOperator& op) {
  std::vector<int> lit;
  QWidget* capture = op.FindShownForm("frmCaptureFingers");
  if (capture == nullptr) return lit;
  for (int finger = 0; finger < 10; ++finger) {
    auto* blink = capture->findChild<QWidget*>(QString("shapeBlinkFinger%1").arg(finger + 1));
    if (blink != nullptr && blink->isVisible()) lit.push_back(finger);
  }
  return lit;
}

// The hand a slap of these fingers is: right, left or thumbs.
std::string HandOfSlap(const std::vector<int>& fingers) {
  if (fingers.front() == 0 && fingers.back() == 5) return "thumbs";
  return fingers.front() >= 5 ? "left" : "right";
}

// Closes a form as soon as it is shown, before anything it starts by itself.
class CloseOnShow : public QObject {
 public:
  explicit CloseOnShow(QWidget* form) : form_(form) { form->installEventFilter(this); }
  ~CloseOnShow() override { form_->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == form_ && event->type() == QEvent::Show)
      QMetaObject::invokeMethod(
          form_, [form = form_] { form->close(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  QWidget* form_;
};

// The simulated devices, the host and the interface against it, with the operator signed on at
// the sensor; the forms answered by the scripted operator, and the person at the scanner in use
// laying what they ask for.
class BridgeRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peers_ = new Peers; }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  void SetUp() override {
    ::setenv("TPSIM_SCRIPT", script_.c_str(), 1);
    std::ofstream(script_, std::ios::binary) << "hold\n";
    ASSERT_TRUE(sensor_.Started());
    // The sensor starts with a finger of its own on the platen.
    ASSERT_TRUE(sensor_.Lift());
    ASSERT_TRUE(slapScanner_.Started());
    ASSERT_TRUE(host_.Listening());
    ASSERT_EQ(qv().QVCreateInterface(), 0) << LastMessage();
    ASSERT_EQ(qv().QVSetConnectionDetails("127.0.0.1", host_.Port().c_str()), 0) << LastMessage();
    QObject::connect(&watch_, &QTimer::timeout, [this] { Watch(); });
    watch_.start(10);
    // Its identifier locked, the sign-on form verifies the operator by itself.
    op_.AttendModal("frmSignon", [](QWidget*) {});
    ASSERT_NO_FATAL_FAILURE(SignOnAtTheSensor());
  }
  void TearDown() override {
    watch_.stop();
    qv().QVSignOffCurrentUser();
    EXPECT_EQ(qv().QVDestroyInterface(), 0) << LastMessage();
    EXPECT_TRUE(op_.UnexpectedModals().isEmpty()) << op_.UnexpectedModals().join(", ").toStdString();
    ::unsetenv("TPSIM_SCRIPT");
  }
  static const Exports& qv() { return Library(); }

  // The operator's finger goes on the sensor each time a capture waits for it there, from a hand
  // of its own: the sensor's capture runs the forms' event loop meanwhile.
  void SignOnAtTheSensor() {
    ASSERT_EQ(qv().QVSetFingerCaptureDevice(kSensor), 0) << LastMessage();
    std::atomic<bool> signedOn{false};
    std::thread hand([&] {
      while (!signedOn)
        if (sensor_.AwaitCapture(std::chrono::milliseconds(100))) sensor_.Tap(OperatorFinger());
    });
    const int32_t result = qv().QVUserSignOn(kOperator, 0, 0);
    signedOn = true;
    hand.join();
    ASSERT_EQ(result, 0) << LastMessage();
  }

  // The device chosen, under the override or without, and the person at that scanner.
  void Use(int device, int32_t override) {
    ASSERT_EQ(qv().QVSetFingerCaptureDevice(device), 0) << LastMessage();
    ASSERT_EQ(qv().QVSetSupervisorOverride(override), 0) << LastMessage();
    device_ = device;
  }

  int32_t Capture(uint8_t** package) {
    return qv().QVOfflineCapturePS(kOperator, applicant_.arguments.IntegratorKey, applicant_.arguments.IdentifierType,
                                   applicant_.arguments.Gender, applicant_.arguments.PopulationGroup,
                                   applicant_.arguments.SearchType, applicant_.record.data(), package, 0, 0);
  }

  // A capture the operator cancels at the wizard's finger selection.
  void CancelAtTheSelection() {
    WizardOperator wizard(op_);
    wizard.Click("TfrmSelectFingersToCapture", "btnCancelEnrollment");
    HandedPackage package;
    EXPECT_EQ(Capture(&package.bytes), kCancelledByUser) << LastMessage();
    EXPECT_EQ(Last().second, "Identix: Enrollment cancelled by user");
    EXPECT_EQ(package.bytes, nullptr);
  }

  // The ten fingers without the override: three slaps, each accepted as segmented, the fingers
  // shown, the notice of the random verification and its two fingers; the package validates and
  // the host takes its ten fingers.
  void CaptureAndSendTheTenFingers() {
    WizardOperator wizard(op_);
    wizard.Click("TfrmSelectFingersToCapture", "btnNextStep")
        .AcceptSegmentation()
        .AcceptSegmentation()
        .AcceptSegmentation()
        .Click("TfrmDisplayFingers", "btnNextStep")
        .Ok();
    HandedPackage package;
    const int32_t length = Capture(&package.bytes);
    ASSERT_GT(length, 0) << LastMessage();
    ASSERT_EQ(wizard.Messages().size(), 1u);
    EXPECT_EQ(wizard.Messages()[0].rfind("Random finger verification will now be performed", 0), 0u);
    ASSERT_EQ(layings_.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(layings_.begin(), layings_.begin() + 3),
              (std::vector<std::string>{"right", "left", "thumbs"}));
    for (int verified : {3, 4}) EXPECT_EQ(layings_[verified].rfind("finger ", 0), 0u) << layings_[verified];
    EXPECT_EQ(layings_.back(), "operator");
    EXPECT_EQ(qv().QVValidateOfflineDataPackage(package.bytes, length), 0) << LastMessage();
    EXPECT_GT(qv().QVTransmitOfflineDataPackage(0, applicant_.arguments.IntegratorKey, package.bytes,
                                                static_cast<uint32_t>(length)),
              0)
        << LastMessage();
    EXPECT_TRUE(host_.TookPackageWith(10));
    std::printf("package of %d bytes\n", length);
    EXPECT_EQ(qv().QVDestroyAllocatedMemory(&package.bytes), 0);
  }

  // The form that asks the person at the scanner for something: the sign-on form (the operator's
  // finger) over the bridge's capture form (what blinks on it); none as an empty text.
  std::string AskingForm() {
    if (op_.FindShownForm("frmSignon") != nullptr) return "frmSignon";
    if (op_.FindShownForm("frmCaptureFingers") != nullptr) return "frmCaptureFingers";
    return std::string();
  }
  // What that form asks for now: "operator", a hand's slap ("right", "left", "thumbs") or one
  // finger alone ("finger <index>"); empty while nothing is lit.
  std::string Asked(const std::string& form) {
    if (form == "frmSignon") return "operator";
    const std::vector<int> lit = BlinkingFingers(op_);
    if (lit.empty()) return std::string();
    if (lit.size() > 1) return HandOfSlap(lit);
    return "finger " + std::to_string(lit.front());
  }

  void Watch() {
    if (device_ == kSlapScanner) AtTheSlapScanner();
    if (device_ == kIdentixScanner) AtTheIdentixScanner();
  }

  // What is asked for is laid once a capture has switched the scanner's sensor on (after its check
  // of the empty platen), and lifted once another form asks or the form asks for something else.
  // The fingers blink: between two flashes the form asks for nothing new.
  void AtTheSlapScanner() {
    const std::string form = AskingForm();
    const std::string asked = Asked(form);
    if (!laid_.empty() && (form != laidOn_ || (!asked.empty() && asked != laid_))) {
      EXPECT_TRUE(slapScanner_.Lift());
      laid_.clear();
      if (++lifts_ == unplugAfterLift_) EXPECT_TRUE(slapScanner_.Unplug());
    }
    if (asked.empty() || !laid_.empty()) return;
    bool on = false;
    uint32_t starts = 0;
    if (!slapScanner_.Sensor(on, starts) || !on || starts == startsWhenLaid_) return;
    startsWhenLaid_ = starts;
    laid_ = asked;
    laidOn_ = form;
    layings_.push_back(asked);
    static constexpr const char* kFingerWords[10] = {"right thumb",  "right index", "right middle", "right ring",
                                                     "right little", "left thumb",  "left index",   "left middle",
                                                     "left ring",    "left little"};
    if (asked == "operator") {
      EXPECT_TRUE(slapScanner_.PlaceFinger(OperatorFinger()));
    } else if (asked.rfind("finger ", 0) == 0) {
      EXPECT_TRUE(slapScanner_.PlaceAlone(kFingerWords[std::stoi(asked.substr(7))]));
    } else {
      EXPECT_TRUE(slapScanner_.PlaceSlap(asked));
    }
  }

  // Each new thing asked for is written into the scanner's script as the person lays it; the
  // scanner holds each preview until its line is there.
  void AtTheIdentixScanner() {
    const std::string form = AskingForm();
    const std::string asked = Asked(form);
    if (form == laidOn_ && (asked.empty() || asked == laid_)) return;
    laidOn_ = form;
    laid_ = asked;
    if (asked.empty()) return;
    layings_.push_back(asked);
    std::string line;
    if (asked == "operator") {
      line = "finger " + main_job::FingerWords(OperatorFinger());
    } else if (asked.rfind("finger ", 0) == 0) {
      const TPSIM_Hand hand = vss_testing::HandOfFinger(std::stoi(asked.substr(7)), 0, true);
      line = std::string(kIdentixHands[hand.kind]) + " seed " + std::to_string(kIdentixSeeds[hand.kind]) + " only " +
             std::to_string(hand.onlyFinger) + kIdentixSlapSize;
    } else {
      const int kind = asked == "right" ? TPSIM_RIGHT_FOUR : asked == "left" ? TPSIM_LEFT_FOUR : TPSIM_TWO_THUMBS;
      line = asked + " seed " + std::to_string(kIdentixSeeds[kind]) + kIdentixSlapSize;
    }
    std::ofstream(script_, std::ios::binary | std::ios::app) << line << "\n";
  }

  // The applicant's hands on the Identix scanner, by TPSIM kind.
  static constexpr const char* kIdentixHands[3] = {"right", "left", "thumbs"};
  static constexpr int kIdentixSeeds[3] = {41, 42, 43};
  // The slap scanner's size: the scanner's own smaller slap leaves the fingers too small to tell
  // apart.
  static constexpr const char* kIdentixSlapSize = " size 1600 1500";

  static inline Peers* peers_ = nullptr;
  main_job::SimulatedSensor& sensor_ = peers_->sensor;
  main_job::SimulatedScanner& slapScanner_ = peers_->slapScanner;
  TestHost& host_ = peers_->host;
  qvtesting::TempFolder folder_;
  std::string script_ = folder_.File("identix-script");
  qvtesting::ScriptedOperator op_;
  qvi::testsupport::Applicant applicant_;
  QTimer watch_;
  int device_ = kSensor;
  // What lies on the scanner (or was last written for it), on which form's asking, and what was
  // laid in turn.
  std::string laid_;
  std::string laidOn_;
  std::vector<std::string> layings_;
  // The scanner's sensor's switchings on when the hand was last laid, and the lifts since.
  uint32_t startsWhenLaid_ = 0;
  int lifts_ = 0;
  // The scanner goes from the bus once the hand was lifted that often (0: it stays).
  int unplugAfterLift_ = 0;
};

// Device 2 on the slap scanner, after a device-1 capture under the override and a device-2 capture
// without it, both cancelled at the selection: the wizard runs its random verification (the
// override is not left with the bridge), the three slaps and the two blinking fingers laid alone,
// the operator's finger verified again; the ten fingers validate and reach the host. A capture
// after it on the same interface runs the wizard again.
TEST_F(BridgeRoad, TheSlapScannersRoadEndsInATransmittedPackage) {
  ASSERT_NO_FATAL_FAILURE(Use(kIdentixScanner, 1));
  ASSERT_NO_FATAL_FAILURE(CancelAtTheSelection());
  ASSERT_NO_FATAL_FAILURE(Use(kSlapScanner, 0));
  ASSERT_NO_FATAL_FAILURE(CancelAtTheSelection());
  ASSERT_NO_FATAL_FAILURE(CaptureAndSendTheTenFingers());
  CancelAtTheSelection();
}

// Device 1 on the Identix scanner, scripted through its file: the same road.
TEST_F(BridgeRoad, TheIdentixScannersRoadEndsInATransmittedPackage) {
  ASSERT_NO_FATAL_FAILURE(Use(kIdentixScanner, 0));
  CaptureAndSendTheTenFingers();
}

// The sign-on form that verifies the operator after the capture, closed as soon as it shows: the
// call fails with the form's code, no package, the interface free, and no sign-on starts unseen
// while the operator reads the message that says so.
TEST_F(BridgeRoad, ClosingTheSignOnFormEndsTheVerificationAfterTheCapture) {
  ASSERT_NO_FATAL_FAILURE(Use(kSlapScanner, 1));
  QWidget* signOn = op_.FindForm("frmSignon");
  ASSERT_NE(signOn, nullptr);
  const CloseOnShow closer(signOn);
  bool unseenSignOn = false;
  op_.ExpectModal("frmMessage", [&](QWidget* box) {
    // The operator reads the message a while before pressing Ok.
    QTimer::singleShot(50, box, [&, box, signOn] {
      // Nobody could press the hidden form's Cancel: the test ends what started unseen.
      if (auto* cancel = signOn->findChild<QAbstractButton*>("cmdCancel"); cancel != nullptr && cancel->isEnabled()) {
        unseenSignOn = true;
        cancel->click();
      }
      op_.Click(box, "cmdOk");
    });
  });
  WizardOperator wizard(op_);
  CaptureTheRightFour(wizard);
  HandedPackage package;
  EXPECT_EQ(Capture(&package.bytes), kOperatorNotVerified) << LastMessage();
  EXPECT_FALSE(unseenSignOn) << "a sign-on started unseen behind the message";
  EXPECT_EQ(package.bytes, nullptr);
  EXPECT_EQ(qv().QVSetSupervisorOverride(0), 0) << "refused as busy";
}

// A scanner unplugged between two slaps of the wizard ends it with the component's code and text,
// no package and the interface free; plugged in again, the next capture works.
TEST_F(BridgeRoad, AScannerUnpluggedDuringTheWizardEndsIt) {
  ASSERT_NO_FATAL_FAILURE(Use(kSlapScanner, 1));
  unplugAfterLift_ = 1;
  {
    WizardOperator wizard(op_);
    wizard
        .Then("TfrmSelectFingersToCapture",
              [this](QWidget* form) {
                SelectOnly(op_, form, {1, 2, 3, 4, 6, 7, 8, 9});
              })
        .AcceptSegmentation();
    HandedPackage package;
    EXPECT_EQ(Capture(&package.bytes), kSlapCaptureNotStarted) << LastMessage();
    EXPECT_EQ(Last().second, "Identix: Failed to start capture: No device detected[-100]");
    EXPECT_EQ(package.bytes, nullptr);
  }
  EXPECT_EQ(qv().QVSetSupervisorOverride(1), 0) << "refused as busy";
  unplugAfterLift_ = 0;
  startsWhenLaid_ = 0;
  ASSERT_TRUE(slapScanner_.Plug());
  WizardOperator wizard(op_);
  CaptureTheRightFour(wizard);
  HandedPackage package;
  EXPECT_GT(Capture(&package.bytes), 0) << LastMessage();
  EXPECT_EQ(qv().QVDestroyAllocatedMemory(&package.bytes), 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  // Room for the bridge's capture form and the forms over it.
  qvtesting::OwnXServer server("1280x1024x24");
  if (!server.Running()) return 1;
  int result = 0;
  {
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
