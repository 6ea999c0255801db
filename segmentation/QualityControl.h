// The operator's review of a slap segmentation: one dialog at a time shows the boxes found, the
// operator corrects them, and the fingers come back ordered by finger position.
#pragma once

#include <array>
#include <cstdint>

#include "segmentation/SlapSegment.h"

namespace vqt_segment {

class TfrmQCTest;

enum QualityControlFailure : std::int32_t {
  kQualityControlBusy = -20100,   // a dialog is showing already
  kQualityControlBroken = -2001,  // the dialog could not be built, shown or read back
};

// The dialog of the running review; null between calls.
extern TfrmQCTest* _frmQCTest;

// Index of the box each finger position (slot, left to right) shows, -1 for none, for boxes in
// the segmentation's order with their amputation scores; amputated holds four flags.
std::array<std::int32_t, 4> assignBoxesToSlots(std::int32_t slapType, std::int32_t foundFingers,
                                               const std::array<std::uint32_t, 4>& scores,
                                               const std::uint8_t* amputated);

// Shows the review of foundFingers boxes (images and records in the segmentation's order, the
// images on the caller's finger canvases) and afterwards rewrites slot i of fingerImages and
// boxes with what the review gave finger position i: the finger and its box as last let go, or
// no image and an all-zero record. The dialog's result (2, 6 or 7), kQualityControlBusy with
// nothing touched, or kQualityControlBroken, also at once where nobody can answer the dialog.
std::int32_t runQualityControl(const TSlapImage& slap, std::int32_t slapType, std::int32_t foundFingers,
                               FingerImageSlots& fingerImages, const FingerBoxSlots& boxes,
                               const std::uint8_t* amputated);

}  // namespace vqt_segment
