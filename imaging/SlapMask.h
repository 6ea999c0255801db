// The foreground mask of a slap image and the block and region tools it is made with. The mask
// is at quarter scale: w4 = width / 4, h4 = height / 4, 0 finger, 255 background.
#pragma once

#include <cstdint>

#include "imaging/RowImage.h"

namespace imaging {

enum class RegionPolarity { Black, White };

// Blocks of `block` pixels covering w x h, the last row and column possibly partial.
void blockGridSize(int w, int h, int* blocksAcross, int* blocksDown, int block);

// dst(x, y) = src(4x, 4y) over the part of src whose sides are multiples of 4.
void decimateBy4(int w, int h, const RowImage& src, RowImage& dst);

// Ridge activity per block (blocksAcross x blocksDown values, row-major): below 255 where the
// block and its neighbours show one clear ridge direction with enough contrast, 255 elsewhere.
// `factor` sets the contrast floor: 2 x block x block x factor over the block's variations.
void blockActivityMap(int w, int h, const RowImage& image, int blocksAcross, int blocksDown, int block,
                      std::uint8_t* valueMap, int factor);

// Removes the 4-connected regions of one colour (black: pixels equal to 0; white: the others)
// whose area is at most `areaLimit` and at most 0.8 of the largest region's: their pixels take
// the other colour. With a label image only pixels labelled `label` take part. False, with the
// image unchanged, when more than 511 regions are met.
bool removeSmallRegions(RowImage& rows, int w, int h, RegionPolarity polarity, int areaLimit,
                        const RowImage* labelRows = nullptr, int label = 0);

// The mask of a width x height slap into `mask` (w4 x h4). `work` holds four images of the
// slap's size: 0 receives the untouched copy, 1 to 3 are scratch.
void buildSlapMask(const std::uint8_t* image, int width, int height, RowImage* const work[4], RowImage& mask);

}  // namespace imaging
