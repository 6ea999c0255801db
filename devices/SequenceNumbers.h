// Image number sets of TSequence's methods, shared by its source files.
#pragma once

#include <initializer_list>

namespace devices::sequence_numbers {

struct Range {
  int low;
  int high;
};

inline bool In(int number, std::initializer_list<Range> ranges) {
  for (const Range& range : ranges) {
    if (number >= range.low && number <= range.high) return true;
  }
  return false;
}

// The numbers that are used as single fingers by analysis, encoding and matching.
inline bool IsFingerImage(int number) { return In(number, {{1, 12}, {15, 30}, {32, 33}}); }
inline bool IsFinger(int finger) { return In(finger, {{1, 10}}); }

// Finger statuses the component sets or reads: a finger whose rolled image is its flat one, a
// missing finger (also reported when the status cannot be read), every finger while an image is
// handed to the library.
inline constexpr int kStatusFlat = 0;
inline constexpr int kStatusMissing = 1;
inline constexpr int kStatusWhileLoading = 2;

// The least side of an image the component asks the library to derive.
inline constexpr int kLeastOutputSide = 4;

// The first loading alias and the number it stands for.
inline constexpr int kFirstAlias = 80;
inline constexpr int kLastAlias = 87;
inline constexpr int kFirstAliased = 15;

}  // namespace devices::sequence_numbers
