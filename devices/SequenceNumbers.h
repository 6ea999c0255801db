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

// The first loading alias and the number it stands for.
inline constexpr int kFirstAlias = 80;
inline constexpr int kLastAlias = 87;
inline constexpr int kFirstAliased = 15;

}  // namespace devices::sequence_numbers
