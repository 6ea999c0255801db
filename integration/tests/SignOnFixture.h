#pragma once
// What the sign-on tests share: an interface against the test AFIS host program with the
// simulated single-finger sensor attached by USB, device 0 selected, and the sign-on form watched
// by a scripted operator who puts the operator's finger on the platen.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "devices/THalvornKPT.h"
#include "devices/TIdentix.h"
#include "integration/SignedOnList.h"
#include "integration/frmMessageU.h"
#include "integration/frmSignonU.h"
#include "integration/tests/ExchangeFixture.h"
#include "simulators/SensorSimulator.h"
#include "stand_ins/KPT_TlUsb.h"
#include "testing/ScriptedOperator.h"
#include "testing/UsbSensorTree.h"
#include "tools/OperatorFile.h"

namespace qvi_test {

using simulators::SensorSimulator;

inline constexpr uint32_t kOperator01 = 1001;
inline constexpr uint32_t kOperator02 = 1002;
// The sensor shows another impression of the finger than the one the host encoded.
inline constexpr uint64_t kLiveImpression = 1;
inline constexpr const char* kSensorName = "SIMKPT-12A34";
inline constexpr const char* kFirmware = "KPT 9.4.17";

inline simulators::FingerSpec OperatorFinger(uint32_t reference, uint8_t finger) {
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
  // pressed as soon as the sign-on runs and cancelWhen_ holds (the host requests let the form work; the sensor's
  // capture holds the caller's thread until a finger comes).
  int32_t SignOnAs(const char* identifier, std::function<void(QWidget*)> first = {}) {
    first_ = std::move(first);
    return QVUserSignOn(identifier, 0, 0);
  }
  void AtTheForm(QWidget* form) {
    if (first_) std::exchange(first_, {})(form);
    if (cancelWhen_ && op_.Control(form, "cmdCancel")->isEnabled() && cancelWhen_()) {
      cancelWhen_ = nullptr;
      op_.Click(form, "cmdCancel");
    }
    if (whenFingerAsked_ && op_.Text(form, "lblInstruction").startsWith("Please place"))
      std::exchange(whenFingerAsked_, {})(form);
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
  // Cancel is pressed once, as soon as the sign-on runs and this holds.
  std::function<bool()> cancelWhen_;
  // Done once on the form when it first asks for the operator's finger.
  std::function<void(QWidget*)> whenFingerAsked_;
  std::vector<std::string> messages_;
};

}  // namespace qvi_test
