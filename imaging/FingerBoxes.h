// Finger boxes on a slap's quarter-scale mask: for each finger of a column search, the strip
// between its two valley lines is measured row by row across the finger; the fingertip is
// where the strip first fills, the first joint the narrowing after it, and the four sides are
// then pulled in until they touch the finger.
#pragma once

#include <array>
#include <vector>

#include "imaging/FingerColumns.h"
#include "imaging/RowImage.h"

namespace imaging {

// The kinds of slap the boxes are fitted for.
enum SlapKindCode : int { kLeftHand = 0, kRightHand = 1, kEitherHand = 2, kSingleFinger = 3 };

// Corners 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right; the top is the fingertip.
struct FingerBox {
  std::array<LinePoint, 4> corner{};
};

// Boxes for the first `fingers` fingers of `search` (quarter-scale pixels). `countParam` is the
// number of fingers of the slap kind being fitted; with 4 the finger lengths follow the hand's
// typical width. Small specks inside each finger's strip are removed from `mask`; `labels`
// (w x h) is scratch.
std::vector<FingerBox> fitFingerBoxes(RowImage& mask, RowImage& labels, int w, int h, int countParam, int fingers,
                                      const ColumnSearch& search, int kind);

}  // namespace imaging
