#pragma once
// The routines that take the data module's own Identix component into use, for the exports that
// select or calibrate the Identix scanner. They run inside the frame of the export that calls
// them, report through LastCode and LastMessage and return LastCode.

#include <cstdint>

namespace qvi {

// The capture types the Identix scanner is calibrated for: flat slaps, then single flat fingers.
inline constexpr int kIdentixSlapCaptureType = 2;
inline constexpr int kIdentixFingerCaptureType = 1;

// Initialises and connects the own Identix component once (IdentixInitialised); a failure as the
// component's code (negated when positive) with "Identix: " + its text.
int32_t Identix_InitializeIdentixScanner();
// The component initialised, then its calibration for both capture types (IdentixCalibrated).
int32_t Identix_IsIdentixScannerCalibrated();

}  // namespace qvi
