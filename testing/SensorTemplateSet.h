// Synthetic impressions as the single-finger sensor's compact templates, for the tests and
// benchmarks of the host-side identification: impression k of master m is the generator's
// impression of MatchTestSet.h at the sensor's 416-pixel side, its true minutiae (moved,
// turned and stretched with the impression, those near the rim left out) written by the
// simulated sensor's template writer. The generator is slow, so a set of them is kept in a set
// file (MatchTestSet.h's format) that the tests read.
#pragma once

#include <cstdint>
#include <vector>

#include "simulators/SensorTemplates.h"
#include "testing/MatchTestSet.h"

namespace testing_support {

inline constexpr int kSensorSetSide = 416;

inline Template SensorImpressionTemplate(int master, int impression) {
  const simulators::SyntheticPrint print =
      simulators::SyntheticFingerWithTruth(MatchImpression(master, impression, kSensorSetSide));
  return simulators::WriteSensorTemplate(simulators::SensorTemplateFormat::Compact,
                                         simulators::SensorMinutiae(print.truth.minutiae));
}

inline MatchTestSet MakeSensorTemplateSet(int masters, int impressions) {
  MatchTestSet set{masters, impressions, kSensorSetSide, {}};
  for (int m = 0; m < masters; ++m) {
    for (int k = 0; k < impressions; ++k) set.templates.push_back(SensorImpressionTemplate(m, k));
  }
  return set;
}

}  // namespace testing_support
