// Which candidate finger boxes of a slap survive: fingers of one slap stand side by side, so of
// two boxes above one another only one stays, and at most four boxes remain.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "segmentation/FingerBox.h"

namespace vqt_segment {

inline constexpr std::int32_t kNeighbourDistance = 150;  // between centres, horizontally
inline constexpr std::size_t kMaxFingers = 4;
inline constexpr std::size_t kMaxTopologyInput = 32;

// Boxes still in the game, in input order, each with its position in the input list.
struct TopologyList {
  std::vector<FingerBoxRecord> boxes;
  std::vector<std::int32_t> inputIndex;
};

// The number of boxes that remain (at most four), with every removed input index in removed;
// -1 when more than 32 candidates are given (nothing else done).
std::int32_t checkTopology(std::uint32_t slapWidth, const std::vector<FingerBoxRecord>& candidates,
                           std::set<std::int32_t>& removed);

// Drops one box of the neighbour pair closest together horizontally; returns the new count.
std::int32_t dropOneBox(std::uint32_t slapWidth, TopologyList& list, std::set<std::int32_t>& removed);

}  // namespace vqt_segment
