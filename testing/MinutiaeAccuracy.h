// Extracted minutiae against a synthetic finger's ground truth, for the tests and benchmarks of
// the template code. A true minutia is found when an extracted one lies within 10 pixels and 20
// degrees of it; an extracted minutia is false when it agrees with no true one. Extracted
// minutiae beside a true one near the rim, which a capture may or may not show, count neither
// way.
#pragma once

#include <algorithm>
#include <cmath>

#include "imaging/TemplateExtraction.h"
#include "simulators/SyntheticFingerprint.h"

namespace testing_support {

struct MinutiaeAccuracy {
  int truth = 0;      // true minutiae
  int found = 0;      // of them, found
  int extracted = 0;  // extracted minutiae that count
  int false_ones = 0;

  MinutiaeAccuracy& operator+=(const MinutiaeAccuracy& o) {
    truth += o.truth;
    found += o.found;
    extracted += o.extracted;
    false_ones += o.false_ones;
    return *this;
  }
  double Recall() const { return truth == 0 ? 0 : double{1} * found / truth; }
  double Precision() const { return extracted == 0 ? 0 : 1 - double{1} * false_ones / extracted; }
};

inline bool AgreesWith(double x, double y, int angle, const simulators::TrueMinutia& m) {
  const double d = std::fabs(std::fmod(angle - m.direction + 720, 360));
  return std::hypot(x - m.x, y - m.y) <= 10 && std::min(d, 360 - d) <= 20;
}

// The context's first feature set, in image pixels through the template origin.
inline MinutiaeAccuracy MeasureMinutiae(const imaging::TemplateContext& context, const simulators::FingerTruth& truth) {
  MinutiaeAccuracy a;
  const imaging::FeatureSet& fs = *context.features[0];
  const int ox = context.settings.originX, oy = context.settings.originY;
  a.truth = static_cast<int>(truth.minutiae.size());
  for (const simulators::TrueMinutia& m : truth.minutiae) {
    bool hit = false;
    for (int i = 0; i < fs.count && !hit; ++i) hit = AgreesWith(fs.x[i] + ox, fs.y[i] + oy, fs.angle[i], m);
    a.found += hit;
  }
  for (int i = 0; i < fs.count; ++i) {
    const double x = fs.x[i] + ox, y = fs.y[i] + oy;
    bool hit = false, rim = false;
    for (const simulators::TrueMinutia& m : truth.minutiae) hit = hit || AgreesWith(x, y, fs.angle[i], m);
    for (const simulators::TrueMinutia& m : truth.near_rim) rim = rim || std::hypot(x - m.x, y - m.y) <= 10;
    if (!hit && rim) continue;
    ++a.extracted;
    a.false_ones += !hit;
  }
  return a;
}

}  // namespace testing_support
