#pragma once
// The scanner routines beside the exports: the data module's Identix component initialised and
// connected once, its calibration for flat slaps and single fingers kept in the data module, and
// the data module's own Identix and Velloq components letting go of their scanners, so that the
// enrolment bridge and the data module never hold a scanner at the same time.

#include <cstdint>

namespace qvi {

class TDM;

// 0 when IdentixInitialised was set or is set now; otherwise the component's negative code, with
// "Identix: " and its text as the last message.
int32_t Identix_InitializeIdentixScanner(TDM& dm);
// The capture types the scanner is calibrated for: flat slaps, then single flat fingers.
inline constexpr int kIdentixSlapCaptureType = 2;
inline constexpr int kIdentixFingerCaptureType = 1;

// The component initialised (as above), then its calibration checked for both capture types:
// 0 (IdentixCalibrated set) or 1 from the last check, or the failure: the component's code
// (negative) with "Identix: " and its text as the last message, IdentixCalibrated cleared.
int32_t Identix_IsIdentixScannerCalibrated(TDM& dm);

// The component uninitialised and IdentixInitialised cleared. The result is reset first: 0, or
// -60500 when raised.
int32_t Identix_UnInitializeIdentixScanner(TDM& dm);
// The data module's Velloq component disconnected from its scanner and VelloqConnected cleared.
// The result is reset first: 0, or -60500 when raised.
int32_t Velloq_UnInitializeVelloqScanner(TDM& dm);

}  // namespace qvi
