// The offline capture exports: for a signed-on operator, the applicant's data checked into the
// data module, the fingers captured on the selected device, the operator verified once more and
// the offline data package handed to the caller in a new block. The ten-finger capture takes the
// applicant record; the verification-only capture takes an ID number and asks for the thumbs.

#include <QLineEdit>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "integration/ApplicantRecord.h"
#include "integration/BridgeCapture.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HandedOutBlocks.h"
#include "integration/HostExchangeCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/OperatorSlots.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SignedOnList.h"
#include "integration/TextCase.h"
#include "integration/frmCaptureFingersU.h"
#include "integration/frmSignonU.h"

using namespace qvi;

namespace {

constexpr std::size_t kShortestUserID = 5;
constexpr uint32_t kHighestSearchService = 2;
constexpr int16_t kSingleFingerSensor = 0;
constexpr int16_t kIdentixScanner = 1;
constexpr int16_t kSlapScannerThroughBridge = 2;
constexpr int16_t kSlapScannerDirect = 3;

Frame CaptureFrame(const char* exceptionText) {
  return Frame{CreatedTest::CaptureForm, kCaptureException, exceptionText};
}

// False with the result set.
bool CheckUserID(const char* userID) {
  if (userID == nullptr) {
    SetResult(kUserIdentifierInvalid, kTextUserIdentifierNull);
    return false;
  }
  if (std::strlen(userID) < kShortestUserID) {
    SetResult(kUserIdentifierInvalid, kTextUserIdentifierShort);
    return false;
  }
  return true;
}

// The signed-on operator becomes the sign-on form's current one; false with the result set.
bool SelectSignedOnOperator(const char* userID) {
  const std::optional<uint16_t> slot = SignedOnSlot(userID);
  if (!slot) {
    SetResult(kUserNotSignedOn, kTextUserNotSignedOn);
    return false;
  }
  frmSignon->CurrentSlot = *slot;
  frmSignon->txtIDNumber->setText(QString::fromLatin1(UpperCaseText(userID)));
  return true;
}

// Devices 0 and 3 capture on the library's own form, which also verifies the operator and builds
// the package into the data module.
void RunCaptureForm(CaptureArrangement arrangement) {
  if (DM->ProgressShown != 0) DM->CloseProgress();
  frmCaptureFingers->setArrangement(arrangement);
  frmCaptureFingers->SupervisorMode = DM->SupervisorOverride;
  // The form leaves its result unwritten in demo mode: a failure of an earlier capture must not
  // stand for this one.
  frmCaptureFingers->CaptureResult = 0;
  frmCaptureFingers->CaptureMessage.clear();
  frmCaptureFingers->tmr->start();
  frmCaptureFingers->exec();
  frmCaptureFingers->tmr->stop();
  const int32_t result = frmCaptureFingers->CaptureResult;
  SetResult(result, result != 0 ? frmCaptureFingers->CaptureMessage : LastMessage);
}

// Devices 1 and 2, once the bridge's capture has filled the finger entries: the operator verified
// once more on the sign-on form, then the package built into the data module.
void VerifyOperatorAndBuildPackage(CaptureArrangement arrangement) {
  if (frmSignon->VerifyCapturingOperator(true) != 0)
    return SetResult(frmSignon->SignOnResult, frmSignon->SignOnMessage);
  DM->ShowProgress(kTextClosingCapture);
  const CapturingOperator capturer = frmSignon->CurrentOperator();
  const int32_t built = arrangement == CaptureArrangement::ThumbsOnly ? DM->BuildQRMOnlyOfflinePackage(capturer)
                                                                      : DM->BuildOfflinePackage(capturer);
  if (built != 0) SetResult(built, DM->LastErrorText);
}

// After the bridge used the slap scanner, the data module's own component takes it back, connected
// to every scanner, so that the operator verification and later captures find it.
void TakeBackSlapScanner() {
  TDM& dm = *DM;
  if (dm.VelloqInitialised == 0) {
    if (dm.WX.InitializeVelloqInterface() != devices::kVelloqOk)
      return SetResult(kVelloqInterfaceNotInitialised, kTextVelloqInterfaceNotInitialised);
    dm.VelloqInitialised = 1;
  }
  const int scanners = dm.WX.GetNumberOfConnectedDevices();
  if (scanners < 1) return SetResult(kVelloqDevicesNotDetected, kTextVelloqDevicesNotDetected);
  for (int index = 0; index < scanners; ++index) {
    devices::DeviceInformationS info;
    if (dm.WX.ConnectToDeviceMultiple(index, &info) == devices::kVelloqOk) dm.VelloqConnected = 1;
    dm.SlapScannerSerial = info.SerialNumber;
    dm.ScannerInfoText = info.ModelName;
  }
  dm.UseDeviceSerial(dm.SlapScannerSerial);
}

// The bridge keeps the supervisor's override in the data module both its families share, for as
// long as it is loaded: each bridge capture hands it the override as it stands now, so that none
// runs under one an earlier capture was given. False with the result set (a bridge that did not
// load or bind, or the bridge's own text).
bool HandOverrideToBridge() { return Identix_SetOverride(DM->SupervisorOverride != 0) >= 0; }

void CaptureThroughBridge(int32_t (*capture)(), CaptureArrangement arrangement) {
  DM->ShowProgress(kTextInitializingCapture);
  const int32_t code = capture();
  if (DM->ProgressShown != 0) DM->CloseProgress();
  if (code != 0) return;
  if (DM->CaptureDevice == kSlapScannerThroughBridge) {
    TakeBackSlapScanner();
    if (LastCode != 0) return;
  }
  VerifyOperatorAndBuildPackage(arrangement);
}

// The capture on the selected device; LastCode 0 when the package lies in the data module. The
// package records the serial number of the device that captures, which need not be the one the
// operator signed on with.
void CaptureOnDevice(CaptureArrangement arrangement) {
  TDM& dm = *DM;
  switch (dm.CaptureDevice) {
    case kSingleFingerSensor: {
      if (!dm.DetectFingerprintScanner(false, false))
        return SetResult(kCaptureDeviceNotDetected, kTextSensorNotDetected);
      std::string name;
      dm.KPT.GetDeviceName(0, &name);
      dm.UseSensorSerial(name);
      return RunCaptureForm(arrangement);
    }
    case kSlapScannerDirect:
      if (dm.WX.GetNumberOfConnectedDevices() < 1)
        return SetResult(kCaptureDeviceNotDetected, kTextSlapScannerNotDetected);
      dm.UseDeviceSerial(dm.SlapScannerSerial);
      return RunCaptureForm(arrangement);
    case kIdentixScanner: {
      if (!HandOverrideToBridge()) return;
      devices::DeviceInfo info;
      if (dm.Identix.GetScannerInformation(&info) == 0) dm.UseDeviceSerial(TDM::IdentixSerial(info));
      return CaptureThroughBridge(CaptureFingerUsingIdentixScanner, arrangement);
    }
    case kSlapScannerThroughBridge:
      if (!HandOverrideToBridge()) return;
      return CaptureThroughBridge(CaptureFingerUsingVelloqScanner, arrangement);
    default:
      return SetResult(kInvalidCaptureDevice, kTextInvalidCaptureDevice);
  }
}

// The data module's package into a new block for the caller; a block the caller held is released.
void HandOverPackage(uint8_t** package) {
  // In demo mode the form builds no package: the call succeeds with nothing to hand over.
  if (LastCode != 0 || DM->PackageLength == 0) return;
  if (*package != nullptr) ReleaseHandedOutBlock(*package);
  uint8_t* block = HandOutBlock(DM->PackageLength);
  std::memcpy(block, DM->PackageData.data(), DM->PackageLength);
  *package = block;
  const auto length = static_cast<int32_t>(DM->PackageLength);
  std::vector<uint8_t>().swap(DM->PackageData);
  DM->PackageLength = 0;
  SetResult(length, kTextSuccess);
}

// Every way out of a capture export leaves the progress form closed.
void RunCapture(const std::function<void()>& capture) {
  capture();
  if (DM->ProgressShown != 0) DM->CloseProgress();
}

}  // namespace

extern "C" {

QVI_EXPORT int32_t QVOfflineCapturePS(const char* userID, int32_t integratorKey, int16_t identifierType,
                                      uint16_t gender, uint16_t populationGroup, uint16_t searchType,
                                      const uint8_t* applicantRecord, uint8_t** package, uint8_t previousCharges,
                                      uint32_t searchService) {
  return RunFramed(CaptureFrame(kTextCaptureException), [&] {
    RunCapture([&] {
      if (!CheckUserID(userID)) return;
      if (searchService > kHighestSearchService)
        return SetResult(kPremiumServiceOutOfRange, kTextPremiumServiceOutOfRange);
      if (!SelectSignedOnOperator(userID)) return;
      if (package == nullptr) throw std::invalid_argument("no package pointer");
      ApplicantArguments arguments;
      arguments.IntegratorKey = integratorKey;
      arguments.IdentifierType = identifierType;
      arguments.Gender = gender;
      arguments.PopulationGroup = populationGroup;
      arguments.SearchType = searchType;
      arguments.PreviousCharges = previousCharges != 0;
      arguments.SearchService = static_cast<int32_t>(searchService);
      if (ApplyApplicantRecord(*DM, arguments, applicantRecord, ApplicantRules::Capture) != 0) return;
      CaptureOnDevice(CaptureArrangement::TenFingers);
      HandOverPackage(package);
    });
  });
}

QVI_EXPORT int32_t QVOfflineCaptureVerification(const char* userID, int32_t integratorKey, int32_t /*unused3*/,
                                                int32_t /*unused4*/, const char* idNumber, uint8_t** package) {
  return RunFramed(CaptureFrame(kTextVerificationCaptureException), [&] {
    RunCapture([&] {
      if (!CheckUserID(userID) || !SelectSignedOnOperator(userID)) return;
      if (idNumber == nullptr || package == nullptr) throw std::invalid_argument("no ID number or package pointer");
      if (ApplyVerificationApplicant(*DM, integratorKey, idNumber) != 0) return;
      CaptureOnDevice(CaptureArrangement::ThumbsOnly);
      HandOverPackage(package);
    });
  });
}

}  // extern "C"
