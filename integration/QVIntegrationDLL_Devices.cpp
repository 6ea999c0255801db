// The capture device exports: selecting the device (and initialising the data module's Identix
// or slap-scanner component for it), calibrating the Identix scanner, and handing out the
// single-finger sensor's firmware version.

#include <cstring>
#include <stdexcept>
#include <string>

#include "devices/TDravikVelloq.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HandedOutBlocks.h"
#include "integration/IdentixStartUp.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"

using namespace qvi;

namespace {

enum CaptureDeviceNumber : int16_t { kSensorDevice = 0, kIdentixDevice = 1, kBridgeSlapDevice = 2, kSlapDevice = 3 };

void InitialiseSlapScanner(TDM& dm) {
  if (dm.VelloqInitialised != 0) return;
  dm.WX.UninitializeVelloqInterface();
  // A new interface has no scanner connected until the sign-on or a capture connects one.
  dm.VelloqConnected = 0;
  const int code = dm.WX.InitializeVelloqInterface();
  if (code == devices::kVelloqOk) {
    dm.VelloqInitialised = 1;
    return;
  }
  dm.VelloqInitialised = 0;
  SetResult(code, kTextVelloqPrefix + devices::TDravikVelloq::GetReturnMessage(code));
}

void SelectDevice(int32_t argument) {
  const auto device = static_cast<int16_t>(argument & 0xFFFF);
  if (device < kSensorDevice || device > kSlapDevice)
    return SetResult(kInvalidCaptureDevice, kTextInvalidCaptureDevice);
  TDM& dm = *DM;
  dm.CaptureDevice = device;
  if (device == kIdentixDevice) {
    // The routine leaves its text as the last message.
    LastCode = Identix_IsIdentixScannerCalibrated(dm);
  } else if (device == kBridgeSlapDevice || device == kSlapDevice) {
    InitialiseSlapScanner(dm);
  }
}

void CalibrateIdentix() {
  TDM& dm = *DM;
  if (const int32_t code = Identix_InitializeIdentixScanner(dm); code != 0) {
    LastCode = code;
    return;
  }
  for (const int type : {kIdentixSlapCaptureType, kIdentixFingerCaptureType}) {
    if (const int code = dm.Identix.CalibrateCaptureType(type); code != 0)
      return SetResult(code, kTextIdentixPrefix + dm.Identix.GetLastReturnedMessage());
  }
}

void HandOutFirmwareVersion(uint8_t** version, int32_t* length) {
  if (version == nullptr) throw std::invalid_argument("no block pointer");
  TDM& dm = *DM;
  if (!dm.DetectFingerprintScanner(false, false))
    return SetResult(kSignOnSensorNotDetected, kTextSignOnSensorNotDetected);
  const std::string text = dm.KPT.vDescriptorSoftware();
  if (*version != nullptr) {
    ReleaseHandedOutBlock(*version);
    *version = nullptr;
  }
  *version = HandOutBlock(text.size());
  std::memcpy(*version, text.data(), text.size());
  if (length != nullptr) *length = static_cast<int32_t>(text.size());
}

}  // namespace

extern "C" {

int32_t QVSetFingerCaptureDevice(int32_t device) {
  return RunFramed(NamedFrame("QVSetFingerCaptureDevice"), [&] { SelectDevice(device); });
}

int32_t QVCalibrateIdentixScanner(void) {
  return RunFramed(NamedFrame("QVCalibrateIdentixScanner"), [] { CalibrateIdentix(); });
}

int32_t QVGetDeviceFirmwareVersion(uint8_t** version, int32_t* length) {
  return RunFramed(NamedFrame("QVGetDeviceFirmware"), [&] { HandOutFirmwareVersion(version, length); });
}

}  // extern "C"
