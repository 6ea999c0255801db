#pragma once
// The exported functions of libVandrelSlapScan.so, the slap enrolment bridge: the Identix family
// drives an Identix slap scanner, the Velloq family a Velloq slap scanner; both share one
// enrolment data module and one set of wizard forms. Every export runs on the caller's thread
// and returns 0 or a bridge code (its text: IdentixGetLastMessage); component codes pass through.
// Loading the library creates nothing. Calls must not overlap.

#include <stdint.h>

#define VSS_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Create the data module and the wizard forms that do not exist yet; the two switches are the
// raw dumps and the segmentation check of the verification captures. The Velloq variant also
// starts the slap-scanner SDK and answers its code.
VSS_EXPORT int32_t IdentixCreateInterface(uint8_t saveRawImages, uint8_t showSegmentationCheckOnVerification);
VSS_EXPORT int32_t VelloqCreateInterface(uint8_t saveRawImages, uint8_t showSegmentationCheckOnVerification);
// Free the forms and the data module (after releasing its scanner); both families end.
VSS_EXPORT int32_t IdentixDestroyInterface(void);
VSS_EXPORT int32_t VelloqDestroyInterface(void);

// Initialise and connect the Identix scanner, check its calibration, apply the slap settings
// and the three auto-capture time-outs.
VSS_EXPORT int32_t IdentixInitializeDevice(int32_t timeout1, int32_t timeout2, int32_t timeout3);
VSS_EXPORT int32_t IdentixUninitializeDevice(void);
// Calibrates capture types 3 and 1, then releases the scanner (initialise it again afterwards).
VSS_EXPORT int32_t IdentixCalibrateScanner(void);

// Connect Velloq scanner 0, activate all keys and calibrate it.
VSS_EXPORT int32_t VelloqConnectToDevice(void);
VSS_EXPORT int32_t VelloqDisonnectDevice(void);
VSS_EXPORT int32_t VelloqCalibrateScanner(void);

// The caller's output of an enrolment: 15 image slots (fingers 1 to 10, two unused, three
// slaps), 12 encoding slots and 12 NFIQ slots, with the capacities of the image and encoding
// slots. Every slot is cleared first.
VSS_EXPORT int32_t IdentixEnrollPersonAndGetEnrolledFingerData(int32_t* const* imageSizes, uint8_t* const* images,
                                                               int32_t* const* templateSizes, uint8_t* const* templates,
                                                               int32_t* const* qualities, int32_t minimumNFIQ,
                                                               int32_t reserved1, int32_t reserved2);
VSS_EXPORT int32_t VelloqEnrollPersonAndGetEnrolledFingerData(int32_t* const* imageSizes, uint8_t* const* images,
                                                              int32_t* const* templateSizes, uint8_t* const* templates,
                                                              int32_t* const* qualities, int32_t minimumNFIQ,
                                                              int32_t reserved1, int32_t reserved2);

// Whether the last enrolment holds finger 1 to 10 (slap 1 right four, 2 left four, 3 thumbs);
// a failure code goes through `error` when it is not null.
VSS_EXPORT uint8_t IdentixIsFingerAvailable(int32_t finger, int32_t* error);
VSS_EXPORT uint8_t VelloqIsFingerAvailable(int32_t finger, int32_t* error);
VSS_EXPORT uint8_t IdentixIsSlapAvailable(int32_t slap, int32_t* error);
VSS_EXPORT uint8_t VelloqIsSlapAvailable(int32_t slap, int32_t* error);

// A non-zero low byte: the enrolment skips its quality review and random verification.
VSS_EXPORT int32_t IdentixSetOverride(int32_t override);

// The text of a bridge code in `length` bytes, cut to length - 1 characters and zero-terminated.
VSS_EXPORT int32_t IdentixGetLastMessage(int32_t code, uint32_t length, char* buffer);

#ifdef __cplusplus
}
#endif
