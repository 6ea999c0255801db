#pragma once
// The host matcher's pair score as it was before its faster tables: the baseline of the
// identification benchmark. Same arguments, results and scores as lumeri_sdk::MatchPair.

#include <cstdint>

#include "sensor_kit/sdk/HostMatcher.h"

namespace identify_baseline {

uint32_t MatchPairWorkspaceSize();

int MatchPair(const uint8_t* probe, uint32_t probeSize, const uint8_t* reference, uint32_t referenceSize,
              uint16_t* score, lumeri_sdk::PairAlignment* alignment, uint8_t* workspace, uint32_t workspaceSize);

}  // namespace identify_baseline
