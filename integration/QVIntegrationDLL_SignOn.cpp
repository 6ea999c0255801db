// The operator exports: the sign-on through the sign-on form, the sign-off of the current
// operator, the clearing of the signed-on list, and the two flags that later captures and
// packages read.

#include <QLabel>
#include <QLineEdit>
#include <string>

#include "devices/TDravikVelloq.h"
#include "devices/TIdentix.h"
#include "host_protocol/Relaycommfunctions.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HostExchangeCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/OperatorSlots.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SignedOnList.h"
#include "integration/frmSignonU.h"
#include "platform/Folders.h"

using namespace qvi;

namespace {

constexpr std::size_t kMinimumIdentifier = 5;

// Reads the selected device's serial number into the data module; false with the result set
// when the device cannot be found.
bool ReadDeviceSerial() {
  TDM& dm = *DM;
  dm.DeviceSerial = 0;
  switch (dm.CaptureDevice) {
    case 0: {
      if (!dm.DetectFingerprintScanner(false, false)) {
        SetResult(kSignOnSensorNotDetected, kTextSignOnSensorNotDetected);
        return false;
      }
      dm.KPT.GetDeviceName(0, &SensorDeviceName);
      dm.UseSensorSerial(SensorDeviceName);
      break;
    }
    case 1: {
      devices::DeviceInfo info;
      dm.UseDeviceSerial(dm.Identix.GetScannerInformation(&info) == 0 ? TDM::IdentixSerial(info) : std::string());
      break;
    }
    case 2:
    case 3: {
      const int scanners = dm.WX.GetNumberOfConnectedDevices();
      if (scanners < 1) {
        SetResult(kSignOnCheckFailed, kTextSignOnNoSlapScanner);
        return false;
      }
      for (int index = 0; index < scanners; ++index) {
        devices::DeviceInformationS info;
        // The scanner is connected here and nowhere before a capture: this is where the data
        // module learns that it may capture from it.
        if (dm.WX.ConnectToDeviceMultiple(index, &info) == devices::kVelloqOk) dm.VelloqConnected = 1;
        dm.SlapScannerSerial = info.SerialNumber;
        dm.ScannerInfoText = info.ModelName;
      }
      dm.UseDeviceSerial(dm.SlapScannerSerial);
      break;
    }
    default:
      break;
  }
  if (dm.DeviceSerial == 0 && dm.CaptureDevice == 0) {
    SetResult(kSignOnSensorSerialMissing, kTextSignOnSensorSerialMissing + SensorDeviceName + "]");
    return false;
  }
  return true;
}

void SignOn(const char* userId, bool allowEdit) {
  TfrmSignon& form = *frmSignon;
  const std::string identifier = userId != nullptr ? OperatorIdentifier(userId) : std::string();
  form.Label6->setText(QStringLiteral("User sign-on"));
  form.lblCurrentUser->clear();
  form.txtIDNumber->setText(QString::fromLatin1(identifier.data(), static_cast<int>(identifier.size())));
  const bool editable = identifier.empty() || allowEdit;
  form.txtIDNumber->setEnabled(editable);
  if (!editable && identifier.size() < kMinimumIdentifier)
    return SetResult(kSignOnCheckFailed, kTextSignOnIdentifierTooShort);

  if (DM->FingerPatternLoaded == 0) {
    DM->FingerPatternLoaded = 1;
    DM->Sequence.InitFingerPattern(0, platform::ProgramFolder() + "/pattern_data");
  }
  if (!ReadDeviceSerial()) return;

  // An earlier attempt that never verified its operator does not count.
  for (SignedOnOperator& slot : form.OperatorSlots)
    if (slot.UserIdentifier == identifier && slot.Verified == 0) slot.UserIdentifier.clear();

  form.tmr.start();
  form.VerificationAttempts = kSignOnVerificationAttempts;
  form.ShowModal();
  form.tmr.stop();

  const int32_t r = form.SignOnResult;
  // A sign-on that failed leaves its operator signed off, whoever signed on under the name before.
  if (r != 0) {
    const QByteArray typed = form.txtIDNumber->text().toLatin1();
    const std::string tried =
        UpperCaseText(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())));
    for (std::size_t i = 0; i < form.OperatorSlots.size(); ++i)
      if (form.OperatorSlots[i].UserIdentifier == tried) SignedOnFlags[i] = 0;
  }
  if (r > 0) {
    SetResult(-(kReplyCodeBase + r), relay::GetReplyCodeMessage(static_cast<int16_t>(r)));
  } else if (r < 0) {
    SetResult(r, form.SignOnMessage);
  } else {
    SetResult(kSuccess, kTextSuccess);
    SignedOnFlags[form.CurrentSlot] = 1;
  }
}

// Frames whose exception text names the export.
Frame OperatorFrame(CreatedTest test, int32_t exceptionCode, const char* name) {
  return Frame{test, exceptionCode, std::string(kTextExceptionWithPrefix) + name};
}

}  // namespace

namespace qvi {

std::optional<uint16_t> SignedOnSlot(std::string_view userIdentifier) {
  if (frmSignon == nullptr) return std::nullopt;
  const std::string identifier = UpperCaseText(userIdentifier);
  for (uint16_t i = 0; i < frmSignon->OperatorSlots.size(); ++i)
    if (!identifier.empty() && frmSignon->OperatorSlots[i].UserIdentifier == identifier && SignedOnFlags[i] != 0)
      return i;
  return std::nullopt;
}

}  // namespace qvi

extern "C" {

int32_t QVUserSignOn(const char* userId, uint8_t allowEdit, int32_t) {
  return RunFramed(OperatorFrame(CreatedTest::SignOnForm, kSignOnExportException, "UserSignOn"),
                   [&] { SignOn(userId, allowEdit != 0); });
}

int32_t QVSignOffCurrentUser(void) {
  return RunFramed(OperatorFrame(CreatedTest::SignOnForm, kExportException, "SignOffCurrentUser"), [] {
    const uint16_t slot = frmSignon->CurrentSlot;
    frmSignon->OperatorSlots[slot].UserIdentifier.clear();
    SignedOnFlags[slot] = 0;
  });
}

int32_t QVClearSignedOnUserList(void) {
  return RunFramed(OperatorFrame(CreatedTest::DataModule, kExportException, "QVClearSignedOnUserList"), [] {
    // No flag may stay behind to count the next occupant of its slot as signed on.
    SignedOnFlags.fill(0);
    if (frmSignon == nullptr) return;
    frmSignon->pnlDemoMode->setVisible(false);
    // Identifier, password, references, rights and finger records all cleared.
    frmSignon->OperatorSlots.fill(SignedOnOperator{});
  });
}

int32_t QVSetSupervisorOverride(int32_t value) {
  return RunFramed(OperatorFrame(CreatedTest::DataModule, kExportException, "QVSetSupervisorOverride"),
                   [&] { DM->SupervisorOverride = static_cast<uint8_t>(value); });
}

int32_t QVSetAdditionalDataFlags(int32_t value) {
  return RunFramed(OperatorFrame(CreatedTest::DataModule, kAdditionalDataFlagsException, "QVSetAdditionalDataFlags"),
                   [&] { DM->AdditionalDataFlags = static_cast<uint8_t>(value); });
}

}  // extern "C"
