#pragma once
// The step codes of the enrolment wizard: what its forms and steps answer to the step that showed
// them. They have no text of their own (IdentixGetLastMessage answers "Return code not defined").

#include <cstdint>

namespace vss {

enum WizardCode : int32_t {
  kWizardOk = 0,
  kRecaptureRequested = 2008,      // capture the slap (or the selected fingers) again
  kStepException = -1000,          // an exception was caught inside a form or step
  kNullSlapImage = -2021,          // "NULL parameter passed"
  kSlapDisplayFailed = -2022,      // "Failed to RAWToBitmap"
  kSlapDiscarded = -2024,          // no finger of the slap is selected any more
  kWizardCancelled = -2025,        // the operator cancelled the enrolment or the capture
  kSelectionArrayMissing = -2501,  // "Parameter o_pAb_FingersSelected is NULL"
  kReviewBitmapFailed = -2701,     // "FD_RAW_TO_BITMAP_FAILED"
};

}  // namespace vss
