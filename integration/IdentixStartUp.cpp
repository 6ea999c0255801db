#include "integration/IdentixStartUp.h"

#include "integration/Dmu.h"
#include "integration/InterfaceObjects.h"

namespace qvi {

namespace {

// The component's capture type of one flat finger.
constexpr devices::CaptureTypes kSingleFingerType = 1;

}  // namespace

int32_t Identix_InitializeIdentixScanner(TDM& dm) {
  if (dm.IdentixInitialised != 0) return 0;
  int32_t code = dm.Identix.Initialize();
  if (code == 0) code = dm.Identix.ConnectToScanner();
  if (code == 0) {
    dm.IdentixInitialised = 1;
    return 0;
  }
  LastMessage = "Identix: " + devices::IdentixCodeText(code);
  // Codes of the library are positive; the caller sees every failure as negative.
  return code > 0 ? -code : code;
}

void Identix_IsIdentixScannerCalibrated(TDM& dm) {
  const int code = dm.Identix.IsScannerCalibrated(kSingleFingerType);
  dm.IdentixCalibrated = code == 0 || code == 1 ? 1 : 0;
}

}  // namespace qvi
