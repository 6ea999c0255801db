// The operator sign-on against the test AFIS host program, on the simulated single-finger sensor
// attached by USB: the sign-on form driven by a scripted operator who puts the operator's finger
// on the platen, demo mode, refused sign-ons, the sign-off and the clearing of the list; and the
// capture device exports' codes.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "devices/THalvornKPT.h"
#include "devices/TIdentix.h"
#include "integration/OperatorPassword.h"
#include "integration/SignedOnList.h"
#include "integration/frmMessageU.h"
#include "integration/frmSignonU.h"
#include "integration/tests/ExchangeFixture.h"
#include "platform/DeviceClock.h"
#include "simulators/SensorSimulator.h"
#include "simulators/SlapScannerSimulator.h"
#include "stand_ins/KPT_TlUsb.h"
#include "stand_ins/tpapi.h"
#include "testing/ScriptedOperator.h"
#include "testing/UsbSensorTree.h"
#include "tools/OperatorFile.h"

namespace qvi_test {
namespace {

using simulators::SensorSimulator;

constexpr uint32_t kOperator01 = 1001;
constexpr uint32_t kOperator02 = 1002;
// The sensor shows another impression of the finger than the one the host encoded.
constexpr uint64_t kLiveImpression = 1;
constexpr const char* kSensorName = "SIMKPT-12A34";
constexpr const char* kFirmware = "KPT 9.4.17";

simulators::FingerSpec OperatorFinger(uint32_t reference, uint8_t finger) {
  simulators::FingerSpec spec = afis_host::MasterFinger(afis_host::MasterSeed(reference, finger));
  spec.impression = kLiveImpression;
  return spec;
}

// An interface against the test host with the simulated sensor plugged in and device 0 selected.
class SignOn : public InterfaceFixture {
 protected:
  SignOn() {
    devices::THalvornKPT::setLibraryPath(LUMERI_INTERFACE_PATH);
    devices::TDravikVelloq::setLibraryPath(WX_SDK_PATH);
    op_.AttendModal("frmSignon", [this](QWidget* form) { AtTheForm(form); });
  }
  void SetUp() override {
    ASSERT_TRUE(TestHost().Listening());
    sensor_.Commands().SetDescriptors("Simulated sensor", "Optical 500 dpi", kFirmware);
    // The sensor sends its final image, as the verification reads it.
    sensor_.Commands().SetFinalImages(true);
    ASSERT_TRUE(sensor_.PlugIn(tree_.Identity("1-1", "ttyACM0", kSensorName)));
    sensor_.Start();
    CreateAgainst(TestHost().Port());
    ASSERT_EQ(QVSetFingerCaptureDevice(0), 0);
  }
  void TearDown() override {
    InterfaceFixture::TearDown();
    // The USB transport keeps the sensors it found for the process: this one goes with the test.
    TlUsb_Shutdown();
    sensor_.Stop();
  }

  // Signs on with the form left to run by itself (a locked identifier), or with `first` done on
  // the form when it is first seen (typing, clicking); the code of the export. While the form is
  // shown it is watched: one screenshot at an instruction, and, when asked for, Cancel
  // pressed as soon as the sign-on runs (the host requests let the form work; the sensor's
  // capture holds the caller's thread until a finger comes).
  int32_t SignOnAs(const char* identifier, std::function<void(QWidget*)> first = {}) {
    first_ = std::move(first);
    return QVUserSignOn(identifier, 0, 0);
  }
  void AtTheForm(QWidget* form) {
    if (first_) std::exchange(first_, {})(form);
    if (cancelWhileRunning_ && op_.Control(form, "cmdCancel")->isEnabled()) {
      cancelWhileRunning_ = false;
      op_.Click(form, "cmdCancel");
    }
    if (!screenshot_.isEmpty() && op_.Text(form, "lblInstruction").startsWith(screenshotAt_))
      qvtesting::SaveScreenshot(form, std::exchange(screenshot_, {}));
  }
  // The next message form: its text kept, OK pressed.
  void ExpectMessage() {
    op_.ExpectModal("frmMessage", [this](QWidget* message) {
      messages_.push_back(op_.Text(message, "lblMessage").toStdString());
      op_.Click(message, "cmdOk");
    });
  }
  // A click made from the event loop, so that what it starts runs while the watch goes on.
  void ClickLater(QWidget* form, const char* button) {
    QTimer::singleShot(0, form, [this, form, button] { op_.Click(form, button); });
  }
  static const qvi::SignedOnOperator& Slot() { return qvi::frmSignon->OperatorSlots[qvi::frmSignon->CurrentSlot]; }

  qvtesting::UsbSensorTree tree_;
  SensorSimulator sensor_{SensorSimulator::Framing::Envelope};
  qvtesting::ScriptedOperator op_;
  std::function<void(QWidget*)> first_;
  // The screenshot's name and the start of the instruction it waits for.
  QString screenshot_;
  QString screenshotAt_ = "Please place";
  bool cancelWhileRunning_ = false;
  std::vector<std::string> messages_;
};

TEST_F(SignOn, TheOperatorsFingerSignsOnAtTheHostAndThenLocally) {
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 7)});
  screenshot_ = "integration-sign-on.png";
  screenshotAt_ = "Please remove finger";
  EXPECT_EQ(SignOnAs("operator01"), 0);
  EXPECT_EQ(Last(), std::make_pair(0, std::string("Success / No Error")));
  ASSERT_TRUE(qvi::SignedOnSlot("OPERATOR01").has_value());
  EXPECT_EQ(Slot().UserIdentifier, "OPERATOR01");
  EXPECT_EQ(Slot().UserReference, kOperator01);
  EXPECT_EQ(Slot().FingersDownloaded, 4);
  EXPECT_EQ(Slot().VerifiedFinger, 7) << "the finger's number, not its place in the list";
  EXPECT_EQ(qvi::DM->SignedOnUserReference, static_cast<int32_t>(kOperator01));
  EXPECT_EQ(qvi::DM->DeviceSerial, 1234u) << "the digits behind the sensor name's last dash";
  EXPECT_EQ(qvi::DM->DeviceSerialText, "12A34");
  EXPECT_TRUE(screenshot_.isEmpty()) << "the form said the finger matched";

  // Found in the list, the operator is verified again without the host: a host that is gone
  // changes nothing.
  ASSERT_EQ(QVSetConnectionDetails("127.0.0.1", "1"), 0);
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  EXPECT_EQ(SignOnAs("OPERATOR01"), 0);
  EXPECT_EQ(Slot().VerifiedFinger, 1);

  EXPECT_EQ(QVSignOffCurrentUser(), 0);
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());
  EXPECT_TRUE(Slot().UserIdentifier.empty());
  EXPECT_EQ(Slot().TemplateSize[0], 1200) << "the finger data stays after a sign-off";
}

TEST_F(SignOn, TheTypedIdentifierIsUpperCasedAndNeedsFiveCharacters) {
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  EXPECT_EQ(SignOnAs(nullptr,
                     [this](QWidget* form) {
                       op_.Type(form, "txtIDNumber", "op\"e'r");
                       EXPECT_EQ(op_.Text(form, "txtIDNumber"), "OPER");
                       op_.Click(form, "cmdSignOn");
                       EXPECT_EQ(op_.Text(form, "lblInstruction"), "ID to short - Enter user ID");
                       EXPECT_TRUE(form->isVisible());
                       op_.Type(form, "txtIDNumber", "operator01");
                       ClickLater(form, "cmdSignOn");
                     }),
            0);
  EXPECT_TRUE(qvi::SignedOnSlot("operator01").has_value());
}

TEST_F(SignOn, RefusedSignOnsLeaveNobodySignedOn) {
  // Another operator's finger: the host knows the operator, the finger does not match.
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 2)});
  EXPECT_EQ(SignOnAs("OPERATOR02"), -60398);
  EXPECT_EQ(Last().second, "User authentication failed");
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR02").has_value());
  EXPECT_EQ(Slot().UserIdentifier, "OPERATOR02") << "the download stays in its slot until the next attempt";
  EXPECT_EQ(Slot().Verified, 0);

  // An operator the host does not know: its reply code, offset, with its text.
  ExpectMessage();
  EXPECT_EQ(SignOnAs("NOBODY77"), -(10000 + relay::RD_USER_NOT_ENROLLED));
  EXPECT_EQ(Last().second, relay::GetReplyCodeMessage(relay::RD_USER_NOT_ENROLLED));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "The server returned an error during upload!  [" + std::to_string(relay::RD_USER_NOT_ENROLLED) + "][" +
                relay::GetReplyCodeMessage(relay::RD_USER_NOT_ENROLLED) + "] Please report this to the helpdesk!");

  // A locked identifier of four characters never reaches the form.
  EXPECT_EQ(QVUserSignOn("OPER", 0, 0), -60303);
  EXPECT_EQ(Last().second, "User identifier should be at least 5 characters");
}

TEST_F(SignOn, CloseOrCancelOnTheFormCancelsTheSignOn) {
  EXPECT_EQ(SignOnAs("", [this](QWidget* form) { op_.Click(form, "cmdClose"); }), -60399);
  EXPECT_EQ(Last().second, "User sign-on canceled");

  // Cancel while the host is asked: the sign-on ends before the finger is asked for (the
  // finger lies there all the same).
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  cancelWhileRunning_ = true;
  EXPECT_EQ(SignOnAs("OPERATOR01"), -60399);
  EXPECT_EQ(Last().second, "User sign-on canceled");
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());
}

TEST_F(SignOn, AnOperatorWhoseProfileAsksForAPasswordTypesIt) {
  // As a user profile package with a password record leaves its operator in the list.
  qvi::SignedOnOperator& slot = qvi::frmSignon->OperatorSlots[3];
  slot.UserIdentifier = "PWUSER01";
  slot.Password = *qvi::PasswordOfRecord(qvi::HashedPasswordRecord("Open Sesame"));
  slot.PasswordRequired = 1;
  slot.PasswordFinger = 4;
  slot.Verified = 1;
  slot.FromProfile = 1;
  const auto typing = [this](const char* password) {
    op_.ExpectModal("frmSOPassword", [this, password](QWidget* dialog) {
      EXPECT_TRUE(qvi::frmSignon->TypedPassword.empty());
      op_.Type(dialog, "Edit1", password);
      op_.Click(dialog, *password != '\0' ? "Button1" : "Button2");
    });
  };
  for (const char* refused : {"open sesam", ""}) {
    typing(refused);
    EXPECT_EQ(SignOnAs("pwuser01"), -60398) << refused;
    EXPECT_FALSE(qvi::SignedOnSlot("PWUSER01").has_value());
  }
  typing("OPEN sesame");
  EXPECT_EQ(SignOnAs("pwuser01"), 0) << "compared without regard to letter case";
  EXPECT_EQ(qvi::frmSignon->CurrentSlot, 3);
  EXPECT_EQ(Slot().VerifiedFinger, 4);
  EXPECT_TRUE(qvi::frmSignon->TypedPassword.empty()) << "the typed password is not kept";
  EXPECT_EQ(AllLogText().find("OPEN sesame"), std::string::npos);
}

TEST_F(SignOn, DemoModeSignsOnWithoutTheHost) {
  ASSERT_EQ(QVSetDemoModeOn(), 0);
  sensor_.PlaceFingers({OperatorFinger(kOperator02, 2)});
  EXPECT_EQ(SignOnAs("DEMOUSER1",
                     [this](QWidget* form) {
                       EXPECT_TRUE(op_.Control(form, "pnlDemoMode")->isVisible());
                       qvtesting::SaveScreenshot(form, "integration-sign-on-demo.png");
                     }),
            0);
}

TEST_F(SignOn, ClearingTheListSignsEveryoneOff) {
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  ASSERT_EQ(SignOnAs("OPERATOR01"), 0);
  EXPECT_EQ(QVClearSignedOnUserList(), 0);
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());
  for (const qvi::SignedOnOperator& slot : qvi::frmSignon->OperatorSlots) {
    EXPECT_TRUE(slot.UserIdentifier.empty());
    EXPECT_EQ(slot.TemplateSize[0], 0);
  }
  EXPECT_EQ(QVSetSupervisorOverride(256 + 1), 0);
  EXPECT_EQ(qvi::DM->SupervisorOverride, 1);
  EXPECT_EQ(QVSetAdditionalDataFlags(256), 0);
  EXPECT_EQ(qvi::DM->AdditionalDataFlags, 0) << "the low byte";
}

// --- the capture device exports

TEST_F(SignOn, DeviceSelectionTakesTheLow16Bits) {
  for (const int32_t device : {4, -1, 65536 + 4}) {
    EXPECT_EQ(QVSetFingerCaptureDevice(device), -61003) << device;
    EXPECT_EQ(Last().second, "Invalid capture device specified");
  }
  EXPECT_EQ(QVSetFingerCaptureDevice(65536), 0);
  EXPECT_EQ(qvi::DM->CaptureDevice, 0);
}

TEST_F(SignOn, WithoutTheIdentixLibraryDeviceOneAndCalibrationFail) {
  qvtesting::TempFolder empty;
  devices::TIdentix::setLibraryFolder(empty.Path());
  EXPECT_EQ(QVSetFingerCaptureDevice(1), -100);
  EXPECT_EQ(Last().second, "Identix: tpAPI library not loaded");
  EXPECT_EQ(qvi::DM->CaptureDevice, 1) << "a failed selection keeps the device";
  EXPECT_EQ(QVCalibrateIdentixScanner(), -100);
  EXPECT_EQ(Last().second, "Identix: tpAPI library not loaded");
}

TEST_F(SignOn, AnUncalibratedIdentixScannerIsCalibratedBeforeItCanBeSelected) {
  // The stand-in scanner library, the same loaded copy as the component's, told that flat
  // slaps are not calibrated.
  void* library = dlopen(TPAPI_FOLDER "/libtpapi.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  reinterpret_cast<decltype(&TPSIM_Reset)>(dlsym(library, "TPSIM_Reset"))();
  reinterpret_cast<decltype(&TPSIM_SetCapability)>(dlsym(library, "TPSIM_SetCapability"))(TPSIM_CALIBRATED, 2, 0);
  devices::TIdentix::setLibraryFolder(TPAPI_FOLDER);
  EXPECT_EQ(QVSetFingerCaptureDevice(1), -107);
  EXPECT_EQ(Last().second, "Identix: Device not calibrated");
  EXPECT_EQ(qvi::DM->IdentixInitialised, 1) << "initialised and connected before the calibration check";
  EXPECT_EQ(QVCalibrateIdentixScanner(), 0) << Last().second;
  EXPECT_EQ(QVSetFingerCaptureDevice(1), 0) << Last().second;
  EXPECT_EQ(qvi::DM->IdentixCalibrated, 1);
  dlclose(library);
}

TEST_F(SignOn, TheFirmwareVersionIsTheSensorsWithoutTerminator) {
  uint8_t* block = nullptr;
  int32_t length = -1;
  ASSERT_EQ(QVGetDeviceFirmwareVersion(&block, &length), 0);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(length, static_cast<int32_t>(std::string(kFirmware).size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), static_cast<std::size_t>(length)), kFirmware);
  // The block handed back is released before the new one is handed out.
  ASSERT_EQ(QVGetDeviceFirmwareVersion(&block, nullptr), 0);
  EXPECT_EQ(QVDestroyAllocatedMemory(&block), 0);
  EXPECT_EQ(QVGetDeviceFirmwareVersion(nullptr, &length), -60400);
  EXPECT_EQ(Last().second, "Exception occurred with QVGetDeviceFirmware");

  sensor_.Unplug();
  EXPECT_EQ(QVGetDeviceFirmwareVersion(&block, &length), -60305);
  EXPECT_EQ(Last().second, "HALVORN LumeriSmart could not be detected");
  EXPECT_EQ(QVUserSignOn("OPERATOR01", 0, 0), -60305);
}

// The slap scanners' bus: one folder for the test program, set before the SDK first looks.
const std::string& ScannerBus() {
  static qvtesting::TempFolder* folder = [] {
    auto* made = new qvtesting::TempFolder;
    ::setenv("WX_SCANNER_BUS", ("sim:" + made->Path()).c_str(), 1);
    return made;
  }();
  return folder->Path();
}

TEST_F(SignOn, TheSlapScannerIsInitialisedOnceAndConnectedAtTheSignOn) {
  // The component keeps its log in the current folder.
  const qvtesting::TempFolder work;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(work.Path());
  platform::SystemDeviceClock clock;
  // Selected with no scanner on the bus, the sign-on finds none to read.
  ScannerBus();
  ASSERT_EQ(QVSetFingerCaptureDevice(3), 0) << Last().second;
  EXPECT_EQ(QVUserSignOn("OPERATOR01", 0, 0), -60303);
  EXPECT_EQ(Last().second, "Unable to detect Velloq scanner with UserSignOn");
  qvi::DM->VelloqInitialised = 0;
  simulators::SlapScannerSimulator scanner(ScannerBus(), 50, 4711, clock);
  ASSERT_TRUE(scanner.start());
  ASSERT_EQ(QVSetFingerCaptureDevice(3), 0) << Last().second;
  EXPECT_EQ(qvi::DM->VelloqInitialised, 1);
  EXPECT_EQ(qvi::DM->VelloqConnected, 0) << "initialised, not yet connected";
  EXPECT_EQ(QVSetFingerCaptureDevice(65536 + 2), 0);
  EXPECT_EQ(qvi::DM->CaptureDevice, 2);

  cancelWhileRunning_ = true;
  EXPECT_EQ(SignOnAs("OPERATOR01"), -60399);
  EXPECT_EQ(qvi::DM->VelloqConnected, 1);
  EXPECT_NE(qvi::DM->DeviceSerial, 0u);
  EXPECT_FALSE(qvi::DM->ScannerInfoText.empty());
  qvi::DM->WX.UninitializeVelloqInterface();
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace qvi_test
