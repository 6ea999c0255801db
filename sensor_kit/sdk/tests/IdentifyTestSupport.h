// What the identification tests share: the set file of synthetic impressions, prepared
// templates, the pair score and lists made of templates.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sensor_kit/sdk/C_LUMERI_TemplateList.h"
#include "sensor_kit/sdk/HostMatcher.h"
#include "testing/SensorTemplateSet.h"

namespace identify_test {

using Bytes = std::vector<uint8_t>;

// 60 masters, three impressions each; the lists hold impression 0 of masters 0..49, so
// masters 50..59 are never in a list.
inline constexpr int kSetImpressions = 3;
inline constexpr int kListedMasters = 50;
inline constexpr int kSetMasters = 60;

inline const testing_support::MatchTestSet& Set() {
  static const testing_support::MatchTestSet set = testing_support::ReadMatchTestSet(QV_IDENTIFY_TEST_SET);
  return set;
}

inline const Bytes& SetTemplate(int master, int impression) {
  return Set().templates[static_cast<size_t>(master * kSetImpressions + impression)];
}

// A compact template (kind 0) prepared; empty when refused.
inline Bytes Prepared(Bytes source) {
  Bytes out(lumeri_sdk::kPreparedTemplateSize);
  if (lumeri_sdk::CheckAndPrepareTemplates(1, 0, {static_cast<uint32_t>(source.size()), source.data()},
                                           {static_cast<uint32_t>(out.size()), out.data()}) != 0) {
    return {};
  }
  return out;
}

inline Bytes& Workspace() {
  static Bytes workspace(lumeri_sdk::kIdentifyWorkspaceSize);
  return workspace;
}

// The pair score of two prepared templates.
inline int PairScore(const Bytes& probe, const Bytes& reference) {
  uint16_t score = 0;
  lumeri_sdk::PairAlignment alignment{};
  const int result = lumeri_sdk::MatchPair(probe.data() + 1, static_cast<uint32_t>(probe.size() - 1),
                                           reference.data() + 1, static_cast<uint32_t>(reference.size() - 1), &score,
                                           &alignment, Workspace().data(), static_cast<uint32_t>(Workspace().size()));
  EXPECT_EQ(result, 0);
  return score;
}

inline void Put(lumeri_sdk::C_LUMERI_TemplateList& list, const Bytes& bytes, int type = 0) {
  uint8_t index = 0;
  ASSERT_EQ(list.PutTemplate(type, static_cast<uint32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data(), index),
            0);
}

// Impression 0 of the listed masters, in master order.
inline void FillWithListedMasters(lumeri_sdk::C_LUMERI_TemplateList& list) {
  for (int m = 0; m < kListedMasters; ++m) Put(list, SetTemplate(m, 0));
}

}  // namespace identify_test
