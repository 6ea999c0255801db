// The exports of the enrolment bridge and the library-wide state they share: the interface and
// device flags of both families, the one data module and the wizard forms.

#include "enrolment_bridge/VandrelSlapScan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/EnrolledFingerData.h"
#include "enrolment_bridge/frmBusyU.h"
#include "enrolment_bridge/frmBusyWithSequencingAndEncodingU.h"
#include "enrolment_bridge/frmCaptureFingersU.h"
#include "enrolment_bridge/frmCleanScannerSurfaceU.h"
#include "enrolment_bridge/frmDisplayFingersU.h"
#include "enrolment_bridge/frmDisplaySlapU.h"
#include "enrolment_bridge/frmFingerQualityU.h"
#include "enrolment_bridge/frmSelectFingersToCaptureU.h"
#include "enrolment_bridge/frmVerificationProgressU.h"
#include "platform/DisplayPlatform.h"

using namespace vss;

namespace {

// Identix capture types of the device exports.
constexpr devices::CaptureTypes kCalibrationCheckType = 1;
constexpr devices::CaptureTypes kSlapCaptureType = 3;

struct Family {
  bool interfaceCreated = false;
  bool deviceReady = false;
};
Family Identix;
Family Velloq;
TdmIdentix* dmIdentix = nullptr;
// The slap-scanner SDK started by a create and not yet released by a destroy: a second create
// leaves it running, and the destroy that ends both families releases it.
bool velloqStarted = false;

// The ten wizard forms, made hidden with the interface and reached by the data module.
struct WizardForms {
  std::unique_ptr<TfrmSelectFingersToCapture> selectFingersToCapture;
  std::unique_ptr<TfrmCaptureFingers> captureFingers;
  std::unique_ptr<TfrmFingerQuality> fingerQuality;
  std::unique_ptr<TfrmDisplayFingers> displayFingers;
  std::unique_ptr<TfrmBusyWithSequencingAndEncoding> busyWithSequencingAndEncoding;
  std::unique_ptr<TfrmVerificationProgress> verificationProgress;
  std::unique_ptr<TfrmBusy> busy;
  std::unique_ptr<TfrmDisplayFailedCapturedSlap> displayFailedCapturedSlap;
  std::unique_ptr<TfrmDisplayCapturedSlap> displayCapturedSlap;
  std::unique_ptr<TfrmCleanScannerSurface> cleanScannerSurface;
};
WizardForms forms;

// Makes `form` unless it exists; false when it cannot be made.
template <class Form, class... Owner>
bool MakeForm(std::unique_ptr<Form>& form, Owner&... owner) {
  if (form) return true;
  try {
    form = std::make_unique<Form>(owner...);
    return true;
  } catch (...) {
    return false;
  }
}

// Makes, in order, each wizard form that does not exist yet and hands it to the data module;
// false at the first that cannot be made.
bool BuildForms(TdmIdentix& dm) {
  WizardForms& f = forms;
  if (!MakeForm(f.selectFingersToCapture, dm) || !MakeForm(f.captureFingers, dm) || !MakeForm(f.fingerQuality, dm) ||
      !MakeForm(f.displayFingers, dm) || !MakeForm(f.busyWithSequencingAndEncoding, dm) ||
      !MakeForm(f.verificationProgress) || !MakeForm(f.busy) || !MakeForm(f.displayFailedCapturedSlap, dm) ||
      !MakeForm(f.displayCapturedSlap, dm) || !MakeForm(f.cleanScannerSurface))
    return false;
  dm.frmSelectFingersToCapture = f.selectFingersToCapture.get();
  dm.frmCaptureFingers = f.captureFingers.get();
  dm.frmFingerQuality = f.fingerQuality.get();
  dm.frmDisplayFingers = f.displayFingers.get();
  dm.frmBusyWithSequencingAndEncoding = f.busyWithSequencingAndEncoding.get();
  dm.frmVerificationProgress = f.verificationProgress.get();
  dm.frmDisplayFailedCapturedSlap = f.displayFailedCapturedSlap.get();
  dm.frmDisplayCapturedSlap = f.displayCapturedSlap.get();
  dm.frmCleanScannerSurface = f.cleanScannerSurface.get();
  return true;
}

// An export's body; any exception becomes -20001.
int32_t Guarded(const std::function<int32_t()>& body) {
  try {
    return body();
  } catch (...) {
    return kExceptionOccurred;
  }
}

// The data module and the forms, each made when there is none; -20003 when a form cannot be made
// (none can without a display platform: Qt would end the caller's process), -20042 when the
// segmentation library cannot be bound (again: a library placed since is taken).
int32_t BuildInterface(uint8_t saveRawImages, uint8_t showSegmentationCheckOnVerification) {
  if (!platform::EnsureFormsApplication()) return kCreateFormsFailed;
  const bool madeNow = dmIdentix == nullptr;
  if (madeNow) dmIdentix = new TdmIdentix();  // which binds the segmentation library
  if (!BuildForms(*dmIdentix)) return kCreateFormsFailed;
  dmIdentix->saveRawImages = saveRawImages;
  dmIdentix->showSegmentationCheckOnVerification = showSegmentationCheckOnVerification;
  if (!madeNow && dmIdentix->MySegment_SlapImage4 == nullptr) dmIdentix->LoadSegmentationLibrary();
  if (dmIdentix->MySegment_SlapImage4 == nullptr) return kSegmentationNotLoaded;
  return kSuccess;
}

// Releases the scanners of both families: the data module they share is going.
void ReleaseDevices(TdmIdentix& dm) {
  dm.Identix.Uninitialize();
  if (std::exchange(velloqStarted, false)) dm.DravikVelloq.UninitializeVelloqInterface();
}

// Frees the forms and, after releasing the scanners, the data module; both families end. The data
// module goes last, since the forms refer to it.
int32_t DestroyInterface() {
  const int32_t result = Guarded([&]() -> int32_t {
    forms.selectFingersToCapture.reset();
    forms.captureFingers.reset();
    forms.fingerQuality.reset();
    forms.displayFingers.reset();
    forms.cleanScannerSurface.reset();
    if (dmIdentix != nullptr) ReleaseDevices(*dmIdentix);
    forms.busyWithSequencingAndEncoding.reset();
    forms.verificationProgress.reset();
    forms.busy.reset();
    forms.displayFailedCapturedSlap.reset();
    forms.displayCapturedSlap.reset();
    TdmIdentix* doomed = std::exchange(dmIdentix, nullptr);
    delete doomed;
    return kSuccess;
  });
  Identix = Family{};
  Velloq = Family{};
  return result;
}

int32_t CreateInterface(Family& family, uint8_t saveRawImages, uint8_t showSegmentationCheckOnVerification) {
  family.interfaceCreated = false;
  try {
    return BuildInterface(saveRawImages, showSegmentationCheckOnVerification);
  } catch (...) {
    IdentixDestroyInterface();
    return kExceptionOccurred;
  }
}

int32_t Enrol(const Family& family, EnrolmentScanner scanner, const EnrolledFingerDataBuffers& buffers,
              int32_t minimumNFIQ) {
  return Guarded([&]() -> int32_t {
    if (!family.interfaceCreated) return kInterfaceMissing;
    if (!family.deviceReady) return kDeviceNotInitialised;
    if (const int32_t code = ClearEnrolledFingerData(buffers); code != kSuccess) return code;
    // Slots too small for what an enrolment copies are refused before the wizard runs.
    if (const int32_t code = CheckEnrolledFingerDataSizes(buffers); code != kSuccess) return code;
    dmIdentix->minimumNFIQ = minimumNFIQ;
    if (const int32_t code = dmIdentix->Enroll(scanner); code != kSuccess) return code;
    CopyOutEnrolment(*dmIdentix, buffers);
    return kSuccess;
  });
}

// The availability of entry `number` (1 to `count`) of the last enrolment.
template <std::size_t count>
uint8_t IsAvailable(const Family& family, const std::array<uint8_t, count>& (*marks)(const TdmIdentix&), int32_t number,
                    int32_t outOfRange, int32_t* error) {
  int32_t code = kSuccess;
  uint8_t available = 0;
  if (!family.interfaceCreated || dmIdentix == nullptr) {
    code = kInterfaceMissing;
  } else if (number < 1 || number > static_cast<int32_t>(count)) {
    code = outOfRange;
  } else {
    available = marks(*dmIdentix)[number - 1] != 0 ? 1 : 0;
  }
  if (code != kSuccess && error != nullptr) *error = code;
  return available;
}

// The SDK that a create started stopped, and started again; false when it does not start.
bool RestartVelloqSdk(devices::TDravikVelloq& velloq) {
  if (velloqStarted) velloq.UninitializeVelloqInterface();
  velloqStarted = velloq.InitializeVelloqInterface() == kSuccess;
  return velloqStarted;
}

const std::array<uint8_t, kFingerCount>& FingerMarks(const TdmIdentix& dm) { return dm.fingerAvailable; }
const std::array<uint8_t, kSlapCount>& SlapMarks(const TdmIdentix& dm) { return dm.slapAvailable; }

}  // namespace

extern "C" {

int32_t IdentixCreateInterface(uint8_t saveRawImages, uint8_t showSegmentationCheckOnVerification) {
  const int32_t code = CreateInterface(Identix, saveRawImages, showSegmentationCheckOnVerification);
  Identix.interfaceCreated = code == kSuccess;
  return code;
}

int32_t VelloqCreateInterface(uint8_t saveRawImages, uint8_t showSegmentationCheckOnVerification) {
  int32_t code = CreateInterface(Velloq, saveRawImages, showSegmentationCheckOnVerification);
  if (code != kSuccess) return code;
  // A second create finds the SDK running, a connected scanner still connected: both are kept.
  if (!velloqStarted) {
    code = Guarded([]() -> int32_t { return dmIdentix->DravikVelloq.InitializeVelloqInterface(); });
    velloqStarted = code == kSuccess;
  }
  Velloq.interfaceCreated = code == kSuccess;
  return code;
}

int32_t IdentixDestroyInterface(void) { return DestroyInterface(); }

int32_t VelloqDestroyInterface(void) { return DestroyInterface(); }

int32_t IdentixInitializeDevice(int32_t timeout1, int32_t timeout2, int32_t timeout3) {
  return Guarded([&]() -> int32_t {
    if (!Identix.interfaceCreated) return kInterfaceMissing;
    if (Identix.deviceReady) return kSuccess;
    devices::TIdentix& identix = dmIdentix->Identix;
    int32_t code = identix.Initialize();
    if (code == kSuccess && identix.ConnectToScanner() != kSuccess) code = kDeviceNotInitialised;
    if (code == kSuccess) code = identix.IsScannerCalibrated(kCalibrationCheckType);
    if (code == kSuccess) code = identix.SetCaptureSettings(kSlapCaptureType);
    if (code == kSuccess) code = identix.SetCaptureTimeouts(timeout1, timeout2, timeout3);
    if (code == kSuccess) {
      Identix.deviceReady = true;
      dmIdentix->identixActive = 1;
    }
    return code == devices::kIdentixNotCalibrated ? kDeviceNotCalibrated : code;
  });
}

int32_t IdentixUninitializeDevice(void) {
  if (!Identix.interfaceCreated) return kInterfaceMissing;
  const int32_t code = Guarded([]() -> int32_t { return dmIdentix->UninitializeIdentix(); });
  Identix.deviceReady = false;
  dmIdentix->identixActive = 0;
  return code;
}

int32_t IdentixCalibrateScanner(void) {
  return Guarded([]() -> int32_t {
    if (!Identix.interfaceCreated) return kInterfaceMissing;
    devices::TIdentix& identix = dmIdentix->Identix;
    int32_t code = identix.CalibrateCaptureType(kSlapCaptureType);
    if (code != kSuccess) return Identix.deviceReady ? code : kDeviceNotInitialised;
    code = identix.CalibrateCaptureType(kCalibrationCheckType);
    if (code != kSuccess) return code;
    return IdentixUninitializeDevice();
  });
}

int32_t VelloqConnectToDevice(void) {
  return Guarded([]() -> int32_t {
    if (!Velloq.interfaceCreated) return kInterfaceMissing;
    if (Velloq.deviceReady) return kSuccess;
    devices::TDravikVelloq& velloq = dmIdentix->DravikVelloq;
    // A scanner connected by an earlier call whose calibration failed is only calibrated again.
    if (dmIdentix->velloqConnected == 0) {
      devices::DeviceInformationS information;
      // Another component in the process may have released every scanner of the SDK since the
      // SDK was started here (the integration library's own, before each capture), and with them
      // the SDK's list of scanners: the SDK is started again, which lists them afresh.
      if (velloq.ConnectToDeviceMultiple(0, &information) != kSuccess &&
          (!RestartVelloqSdk(velloq) || velloq.ConnectToDeviceMultiple(0, &information) != kSuccess))
        return kDeviceNotInitialised;
      dmIdentix->velloqConnected = 1;
    }
    velloq.ManageKeys(devices::ksAllKeys);
    const int32_t code = velloq.CalibrateDevice();
    Velloq.deviceReady = code == kSuccess;
    return code;
  });
}

int32_t VelloqDisonnectDevice(void) {
  return Guarded([]() -> int32_t {
    if (!Velloq.interfaceCreated) return kInterfaceMissing;
    const int32_t code = dmIdentix->DravikVelloq.DisconnectFromDevice();
    Velloq.deviceReady = false;
    dmIdentix->velloqConnected = 0;
    return code;
  });
}

int32_t VelloqCalibrateScanner(void) {
  return Guarded([]() -> int32_t {
    return Velloq.interfaceCreated ? dmIdentix->DravikVelloq.CalibrateDevice()
                                   : static_cast<int32_t>(kInterfaceMissing);
  });
}

int32_t IdentixEnrollPersonAndGetEnrolledFingerData(int32_t* const* imageSizes, uint8_t* const* images,
                                                    int32_t* const* templateSizes, uint8_t* const* templates,
                                                    int32_t* const* qualities, int32_t minimumNFIQ, int32_t, int32_t) {
  return Enrol(Identix, EnrolmentScanner::Identix, {imageSizes, images, templateSizes, templates, qualities},
               minimumNFIQ);
}

int32_t VelloqEnrollPersonAndGetEnrolledFingerData(int32_t* const* imageSizes, uint8_t* const* images,
                                                   int32_t* const* templateSizes, uint8_t* const* templates,
                                                   int32_t* const* qualities, int32_t minimumNFIQ, int32_t, int32_t) {
  return Enrol(Velloq, EnrolmentScanner::SlapScanner, {imageSizes, images, templateSizes, templates, qualities},
               minimumNFIQ);
}

uint8_t IdentixIsFingerAvailable(int32_t finger, int32_t* error) {
  return IsAvailable(Identix, FingerMarks, finger, kInvalidFingerNumber, error);
}

uint8_t VelloqIsFingerAvailable(int32_t finger, int32_t* error) {
  return IsAvailable(Velloq, FingerMarks, finger, kInvalidFingerNumber, error);
}

uint8_t IdentixIsSlapAvailable(int32_t slap, int32_t* error) {
  return IsAvailable(Identix, SlapMarks, slap, kInvalidSlapNumber, error);
}

uint8_t VelloqIsSlapAvailable(int32_t slap, int32_t* error) {
  return IsAvailable(Velloq, SlapMarks, slap, kInvalidSlapNumber, error);
}

int32_t IdentixSetOverride(int32_t override) {
  if (!Identix.interfaceCreated) return kInterfaceMissing;
  dmIdentix->supervisorOverride = static_cast<uint8_t>(override & 0xFF);
  return kSuccess;
}

int32_t IdentixGetLastMessage(int32_t code, uint32_t length, char* buffer) {
  return Guarded([&]() -> int32_t {
    if (length == 0) return kSuccess;
    if (buffer == nullptr) return kBufferMemoryTestFailed;
    std::memset(buffer, 0, length);
    const std::string text = BridgeCodeText(code);
    std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), length - 1));
    return kSuccess;
  });
}

}  // extern "C"
