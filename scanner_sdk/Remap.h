#pragma once
// Distortion correction of frames through correction tables: the bilinear remap of the preview
// (full or half scale) and the finished captures' remap with a choice of kernel. The remap runs at
// the tables' size; a target of that size receives it whole, any other target is filled with
// white and receives the centred part.

#include <cstdint>

#include "imaging/GreyImage.h"
#include "scanner_sdk/CorrectionTables.h"

namespace wx_sdk {

enum class RemapKernel : int32_t { lanczos = 0, bilinear = 1 };

// The target's width and height are the output size (its pixels are sized to them). `mirror`
// writes every result row right to left. False when the tables are malformed or an image is
// empty.
bool previewCorrect(const CorrectionTables& tables, const imaging::GreyImage& source, bool mirror,
                    imaging::GreyImage& target);
// Half scale: the source at half resolution, a result of half the tables' size.
bool previewCorrectHalf(const CorrectionTables& tables, const imaging::GreyImage& halfSource, bool mirror,
                        imaging::GreyImage& target);
// Finished captures; with `mirror` the bilinear kernel serves whatever the choice.
bool geometricCorrect(const CorrectionTables& tables, const imaging::GreyImage& source, RemapKernel kernel, bool mirror,
                      imaging::GreyImage& target);

}  // namespace wx_sdk
