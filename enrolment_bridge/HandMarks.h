#pragma once
// Lays the five fingertip marks of one hand over its hand picture, each centred on its
// fingertip; the marks and the picture share a parent.

#include <span>

namespace vss {

class THandPicture;
class TFingertipMark;

// `marks` in finger order, thumb to little finger.
void PlaceFingertipMarks(const THandPicture& picture, std::span<TFingertipMark* const, 5> marks);

}  // namespace vss
