#pragma once
// The Identix start-up routines beside the exports: the data module's Identix component
// initialised and connected once, and its calibration for single fingers kept in the data module.

#include <cstdint>

namespace qvi {

class TDM;

// 0 when IdentixInitialised was set or is set now; otherwise the component's negative code, with
// "Identix: " and its text as the last message.
int32_t Identix_InitializeIdentixScanner(TDM& dm);
// Sets IdentixCalibrated when the component's calibration check of single fingers gives 0 or 1.
void Identix_IsIdentixScannerCalibrated(TDM& dm);

}  // namespace qvi
