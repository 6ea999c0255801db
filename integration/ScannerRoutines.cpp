#include "integration/ScannerRoutines.h"

#include <string>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"

namespace qvi {

namespace {

int32_t Negated(int32_t code) { return code > 0 ? -code : code; }

// The component's failure as the routines report it.
int32_t IdentixFailure(int32_t code) {
  SetResult(Negated(code), kTextIdentixPrefix + DM->Identix.GetLastReturnedMessage());
  return LastCode;
}

// Runs a routine's work with its own exception code and text.
template <class Work>
int32_t Routine(int32_t exceptionCode, const char* name, Work work) {
  SetResult(kSuccess, kTextSuccess);
  if (DM == nullptr) {
    SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
    return LastCode;
  }
  try {
    return work();
  } catch (...) {
    SetResult(exceptionCode, std::string(kTextExceptionWithPrefix) + name);
    return LastCode;
  }
}

}  // namespace

int32_t Identix_InitializeIdentixScanner() {
  return Routine(kScannerRoutineException, "Identix_InitializeIdentixScanner", [] {
    TDM& dm = *DM;
    if (dm.IdentixInitialised != 0) return LastCode;
    const int32_t initialised = dm.Identix.Initialize();
    if (initialised < 0) return IdentixFailure(initialised);
    const int32_t connected = dm.Identix.ConnectToScanner();
    if (connected != 0) return IdentixFailure(connected);
    dm.IdentixInitialised = 1;
    return LastCode;
  });
}

int32_t Identix_IsIdentixScannerCalibrated() {
  if (const int32_t code = Identix_InitializeIdentixScanner(); code != 0) return code;
  return Routine(kExportException, "Identix_IsIdentixScannerCalibrated", [] {
    TDM& dm = *DM;
    for (const int type : {kIdentixSlapCaptureType, kIdentixFingerCaptureType}) {
      const int32_t r = dm.Identix.IsScannerCalibrated(type);
      if (r < 0 || r > 1) {
        dm.IdentixCalibrated = 0;
        return IdentixFailure(r);
      }
      LastCode = r;
      if (r == 0) dm.IdentixCalibrated = 1;
    }
    return LastCode;
  });
}

}  // namespace qvi
