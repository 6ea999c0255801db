#pragma once
// The result codes of the enrolment bridge that have a text of their own, and that text. The
// wizard's step codes (StepCode) pass through the exports unchanged; those a wizard commonly ends
// with have a text here too. The codes of the capture device components that pass through have
// their components' texts.

#include <cstdint>
#include <string>

namespace vss {

enum BridgeCode : int32_t {
  kSuccess = 0,
  kEnrolmentCancelled = -2007,
  kVerificationFailedStep = -2018,
  kDeviceNotInitialised = -2019,
  kDeviceNotCalibrated = -2020,
  kInterfaceMissing = -20000,
  kExceptionOccurred = -20001,
  kBufferMemoryTestFailed = -20002,
  kCreateFormsFailed = -20003,
  kImageBufferTooSmall = -20005,
  kImageBufferMemoryTestFailed = -20006,
  kInvalidImageNumber = -20007,
  kDeviceNotInitialisedLegacy = -20008,
  kEnrolmentFailed = -20009,
  kTemplateBufferTooSmall = -20010,
  kTemplateBufferMemoryTestFailed = -20011,
  kQualityBufferMemoryTestFailed = -20012,
  kFingerNotEnrolled = -20013,
  kCreateBuffersFailed = -20014,
  kVerificationCancelled = -20015,
  kVerificationFailed = -20016,
  kInvalidTemplateBuffer = -20017,
  kCorruptTemplateBuffer = -20018,
  kInvalidImportTemplateSize = -20019,
  kInvalidThreshold = -20020,
  kLowThresholdAboveHigh = -20021,
  kInvalidFilepathBuffer = -20022,
  kInvalidFilepath = -20023,
  kIdentificationDbNotOpened = -20024,
  kInvalidIdentifierBuffer = -20025,
  kInvalidFingerNumber = -20026,
  kInvalidIdentifier = -20027,
  kFingerAlreadyOnDatabase = -20028,
  kIdentifierNotFound = -20029,
  kNoFingersForIdentifier = -20030,
  kIdentifierBufferTooShort = -20031,
  kTemplateCopyFailed = -20032,
  kAcquisitionCancelled = -20033,
  kNoImageData = -20034,
  kLowEnrolmentQuality = -20035,
  kInvalidTemplateList = -20036,
  kInvalidTemplateCount = -20037,
  kNoFingerprintData = -20038,
  kVerifyImagesFailed = -20039,
  kResetWizardFailed = -20040,
  kInvalidSlapNumber = -20041,
  // The creation found no usable segmentation library: without it no slap can be cut.
  kSegmentationNotLoaded = -20042,
};

// The text of a bridge or component code; "Return code not defined" for any code without one.
std::string BridgeCodeText(int32_t code);

}  // namespace vss
