#pragma once
// Fake-finger detection of type-50 scanners. Every frame is brought to 500 x 500 and measured:
// whether a finger covers the centre and, while one does, the finger's darkness profiles across
// the columns and rows with the scanner's five status ratios, kept in a ring of the current
// placement. At the end of a capture the records are weighed newest first with a decaying weight;
// dips in the middle of the profiles and flat status ratios mark a fake.
//
// One detector per scanner (the presence state too), used only on its processing thread.

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"

namespace wx_sdk {

inline constexpr int kLfdSide = 500;
inline constexpr int kLfdSlots = 1000;
inline constexpr uint32_t kLfdOff = 0;
inline constexpr uint32_t kLfdHighestLevel = 6;

struct LfdLevelRow {
  float ratioThreshold = 0, rowLeadWeight = 0, rowTrailWeight = 0, columnWeight = 0;
};
// Levels the setter accepts: 0 (off) to 6.
bool isLfdLevel(int64_t level);
// The row of a level; levels outside the table give the zero row of level 0.
const LfdLevelRow& lfdLevelRow(uint32_t level);

struct LfdRecord {
  std::array<double, kLfdSide> columnProfile{};  // smoothed mean darkness of each column
  std::array<double, kLfdSide> rowProfile{};
  std::array<uint32_t, kLfdSide> columnCounts{};  // dark pixels of each column
  std::array<uint32_t, kLfdSide> rowCounts{};
  std::array<float, 5> statusRatios{};
};

// The zero-phase low-pass of a profile, in place.
void smoothProfile(double* values, int count);
// The sum of the record's column counts.
double darkPixelCount(const LfdRecord& record);
struct ProfileDips {
  bool columnLead = false, columnTrail = false, rowLead = false, rowTrail = false;
};
// Whether the middle of each profile lies below its lead or its trail.
ProfileDips profileDips(const LfdRecord& record);

enum LfdVerdict : int32_t {
  kLfdFake = 0,
  kLfdLive = 1,
};

class FakeFingerDetector {
 public:
  // When the processing thread starts: the history empties; the presence state stays.
  void clearHistory() { writeIndex_ = readIndex_ = 0; }
  // Measures one frame. `statusDifferences` are the scanner's five status differences and
  // `modelValues` the five model values they are divided by.
  void addFrame(const imaging::GreyImage& frame, const std::array<float, 5>& statusDifferences,
                const std::array<int16_t, 5>& modelValues);
  // The verdict on the current placement at `level` (1 .. 6). With nothing recorded (no finger
  // was seen in the centre since the last reset) nothing shows the finger live: fake.
  LfdVerdict judge(uint32_t level) const;

  bool fingerPresent() const { return fingerPresent_; }
  int32_t peakCentreDarkness() const { return peakCentreDarkness_; }
  int historySize() const;
  // The newest record; only when historySize() > 0.
  const LfdRecord& newest() const { return slots_[writeIndex_]; }

 private:
  // Allocated with the first record.
  std::vector<LfdRecord> slots_;
  int writeIndex_ = 0;
  int readIndex_ = 0;
  bool fingerPresent_ = false;
  int32_t peakCentreDarkness_ = 0;
};

}  // namespace wx_sdk
