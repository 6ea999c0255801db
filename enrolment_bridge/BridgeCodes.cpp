#include "enrolment_bridge/BridgeCodes.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "devices/TDravikVelloq.h"
#include "devices/TIdentix.h"
#include "enrolment_bridge/Dmidentixu.h"

namespace vss {

namespace {

constexpr std::string_view kNotDefined = "Return code not defined";

constexpr std::array<std::pair<int32_t, std::string_view>, 50> kTexts{{
    {kSuccess, "Success / No Error"},
    {kEnrolmentCancelled, "Enrollment cancelled by user"},
    {kVerificationFailedStep, "Verification failed"},
    {kDeviceNotInitialised, "Device not initialized"},
    {kDeviceNotCalibrated, "Device not calibrated"},
    {kInterfaceMissing, "Interface does not exist"},
    {kExceptionOccurred, "Exception occurred"},
    {kBufferMemoryTestFailed, "Buffer memory test failed"},
    {kCreateFormsFailed, "Unable to create interface forms"},
    {kImageBufferTooSmall, "The supplied image buffer is to small"},
    {kImageBufferMemoryTestFailed, "Image buffer memory test failed"},
    {kInvalidImageNumber, "Invalid image number.Expected 1 to 13"},
    {kDeviceNotInitialisedLegacy, "Device not initialized"},
    {kEnrolmentFailed, "Enrollment failed"},
    {kTemplateBufferTooSmall, "The supplied template buffer is to small"},
    {kTemplateBufferMemoryTestFailed, "Template buffer memory test failed"},
    {kQualityBufferMemoryTestFailed, "Template quality buffer memory test failed"},
    {kFingerNotEnrolled, "Finger was not enrolled"},
    {kCreateBuffersFailed, "Unable to create buffers"},
    {kVerificationCancelled, "Verification cancelled by user"},
    {kVerificationFailed, "Verification failed"},
    {kInvalidTemplateBuffer, "Invalid template buffer provided"},
    {kCorruptTemplateBuffer, "Corrupt template buffer provided"},
    {kInvalidImportTemplateSize, "Invalid import template buffer size provided"},
    {kInvalidThreshold, "Invalid threshold value (2500 - 5000 allowed)"},
    {kLowThresholdAboveHigh, "Low threshold may not exceed high threshold"},
    {kInvalidFilepathBuffer, "Invalid filepath buffer provided"},
    {kInvalidFilepath, "Invalid filepath provided"},
    {kIdentificationDbNotOpened, "Identification DB not opened"},
    {kInvalidIdentifierBuffer, "Invalid identifier buffer provided"},
    {kInvalidFingerNumber, "Invalid finger identifier provided. (Allowed 1 - 10)"},
    {kInvalidIdentifier, "Invalid identifier provided"},
    {kFingerAlreadyOnDatabase, "Finger already on ident database"},
    {kIdentifierNotFound, "Identifier not found on identification database"},
    {kNoFingersForIdentifier, "There are no fingers associated with the specified identification record"},
    {kIdentifierBufferTooShort, "Identifier buffer length provided insufficient"},
    {kTemplateCopyFailed, "Copying template into buffer failed. Buffer size might be too small"},
    {kAcquisitionCancelled, "Acquisition process cancelled"},
    {kNoImageData, "No image data returned"},
    {kLowEnrolmentQuality, "Low enrollment quality"},
    {kInvalidTemplateList, "Invalid templatelist provided"},
    {kInvalidTemplateCount, "Invalid number of templates buffer provided"},
    {kNoFingerprintData, "No fingerprint data found for entity"},
    {kVerifyImagesFailed, "AWARE Verify Images process failed"},
    {kResetWizardFailed, "Reset Enrollment Wizard process failed"},
    {kInvalidSlapNumber, "Invalid slap number provided. Expected 1 to 3"},
    {kSegmentationNotLoaded, "Unable to load VQT_Segment.dll"},
    {kSeqWrongFingerCount, "Incorrect number of fingers found"},
    {kSeqDuplicateFinger, "Finger captured more than once"},
    {kStepCancelled, "Enrollment step cancelled"},
}};

}  // namespace

std::string BridgeCodeText(int32_t code) {
  const auto found =
      std::find_if(kTexts.begin(), kTexts.end(), [code](const auto& entry) { return entry.first == code; });
  if (found != kTexts.end()) return std::string(found->second);
  // The capture device components' codes pass through the exports: their own texts.
  if (code <= devices::kVelloqException && code >= devices::kVelloqGetLfdFailed) {
    return devices::TDravikVelloq::GetReturnMessage(code);
  }
  if (code <= -devices::kIdentixNotInitialised) return devices::IdentixCodeText(-code);
  if (code <= devices::kIdentixLibraryNotLoaded && code >= devices::kIdentixEntriesMissing) {
    return devices::IdentixCodeText(code);
  }
  return std::string(kNotDefined);
}

}  // namespace vss
