#pragma once
// The codes only the wizard forms answer, beside the step codes of the data module (StepCode):
// they have no text of their own (IdentixGetLastMessage answers "Return code not defined").

#include <cstdint>

namespace vss {

enum WizardFormCode : int32_t {
  kNullSlapImage = -2021,          // "NULL parameter passed"
  kSlapDisplayFailed = -2022,      // "Failed to RAWToBitmap"
  kSlapDiscarded = -2024,          // no finger of the slap is selected any more
  kSelectionArrayMissing = -2501,  // "Parameter o_pAb_FingersSelected is NULL"
  kReviewBitmapFailed = -2701,     // "FD_RAW_TO_BITMAP_FAILED"
};

}  // namespace vss
