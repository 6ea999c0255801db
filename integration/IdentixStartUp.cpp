#include "integration/IdentixStartUp.h"

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"

namespace qvi {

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

int32_t Identix_IsIdentixScannerCalibrated(TDM& dm) {
  int32_t code = Identix_InitializeIdentixScanner(dm);
  if (code != 0) return code;
  for (const int type : {kIdentixSlapCaptureType, kIdentixFingerCaptureType}) {
    code = dm.Identix.IsScannerCalibrated(type);
    if (code < 0 || code > 1) {
      dm.IdentixCalibrated = 0;
      LastMessage = "Identix: " + dm.Identix.GetLastReturnedMessage();
      return code > 0 ? -code : code;
    }
    if (code == 0) dm.IdentixCalibrated = 1;
  }
  return code;
}

int32_t Identix_UnInitializeIdentixScanner(TDM& dm) {
  SetResult(kSuccess, kTextSuccess);
  return RunGuarded(kScannerRoutineException, "Identix_UnInitializeIdentixScanner", [&dm] {
    dm.Identix.Uninitialize();
    dm.IdentixInitialised = 0;
  });
}

int32_t Velloq_UnInitializeVelloqScanner(TDM& dm) {
  SetResult(kSuccess, kTextSuccess);
  return RunGuarded(kScannerRoutineException, "Velloq_UnInitializeVelloqScanner", [&dm] {
    dm.WX.DisconnectFromDevice();
    dm.VelloqConnected = 0;
  });
}

}  // namespace qvi
