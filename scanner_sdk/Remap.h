#pragma once
// Distortion correction of frames through correction tables: the bilinear remap of the preview
// (full or half scale) and the finished captures' remap with a choice of kernel. The remap runs at
// the tables' size; a target of that size receives it whole, any other target is filled with
// white and receives the centred part.

#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"
#include "scanner_sdk/CorrectionTables.h"

namespace wx_sdk {

enum class RemapKernel : int32_t { lanczos = 0, bilinear = 1 };

// The preview's bilinear remap through OpenCV's fixed-point maps, worked out once for a set of
// tables and the size of the frames that come through, and again only when either changes. The
// preview is for the eye: where the captures' kernel interpolates in double precision and
// truncates, this places positions to 1/32 pixel and rounds, so a pixel may differ from the
// captures' rule by up to 5 grey levels (and a position between -1 and 0, which that rule
// stretches beyond the first pixel, takes the first pixel). Which positions give white is the
// same: a truncated x below 0 or not below the source width - 1, and so for y.
class PreviewRemap {
 public:
  // Full scale, or half: a half-resolution source and a result of half the tables' size, from
  // every second table entry (offset by two) with its position halved. False for malformed
  // tables, or odd ones at half scale; the remap then refuses every frame.
  bool setTables(const CorrectionTables& tables, bool half);
  // The target's width and height are the output size (its pixels are sized to them). `mirror`
  // writes every result row right to left. False without tables or for an empty image.
  bool correct(const imaging::GreyImage& source, bool mirror, imaging::GreyImage& target);

 private:
  void buildMaps(int sourceWidth, int sourceHeight);

  CorrectionTables tables_;
  bool half_ = false;
  int width_ = 0, height_ = 0;          // the remap's size
  int mapsWidth_ = 0, mapsHeight_ = 0;  // the source size the maps were made for
  std::vector<int16_t> cells_;          // x, y of each position's top-left neighbour
  std::vector<uint16_t> fractions_;     // 32 x the y fraction + the x fraction, each in 1/32
};

// Finished captures; with `mirror` the bilinear kernel serves whatever the choice.
bool geometricCorrect(const CorrectionTables& tables, const imaging::GreyImage& source, RemapKernel kernel, bool mirror,
                      imaging::GreyImage& target);

}  // namespace wx_sdk
