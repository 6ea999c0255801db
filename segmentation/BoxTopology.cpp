#include "segmentation/BoxTopology.h"

#include <cstdlib>
#include <optional>

namespace vqt_segment {
namespace {

// Of neighbours i - 1 and i the latent one goes, else the lower one (the earlier on a tie).
std::size_t Loser(const std::vector<FingerBoxRecord>& boxes, std::size_t i) {
  if (boxes[i].err == kBoxLatent) return i;
  if (boxes[i - 1].err == kBoxLatent) return i - 1;
  return boxes[i].tly > boxes[i - 1].tly ? i : i - 1;
}

void Erase(TopologyList& list, std::size_t at) {
  list.boxes.erase(list.boxes.begin() + static_cast<std::ptrdiff_t>(at));
  list.inputIndex.erase(list.inputIndex.begin() + static_cast<std::ptrdiff_t>(at));
}

// A thumb pressed beside the four fingers: the box at an end whose top lies below the centre of
// every other box (the lower of the two ends when both do); none when neither end does.
std::optional<std::size_t> ThumbAtAnEnd(const std::vector<FingerBoxRecord>& boxes) {
  std::optional<std::size_t> thumb;
  for (std::size_t end : {std::size_t{0}, boxes.size() - 1}) {
    bool below = true;
    for (std::size_t j = 0; j < boxes.size(); ++j) below = below && (j == end || boxes[end].tly > boxes[j].cy);
    if (below && (!thumb || boxes[end].tly > boxes[*thumb].tly)) thumb = end;
  }
  return thumb;
}

}  // namespace

std::int32_t dropOneBox(std::uint32_t slapWidth, TopologyList& list, std::set<std::int32_t>& removed) {
  const std::size_t count = list.boxes.size();
  if (count == 0) return 0;
  std::size_t dropped = count - 1;
  if (count >= 2) {
    std::int64_t closest = slapWidth;
    std::size_t pair = 1;
    for (std::size_t i = 1; i < count; ++i) {
      const std::int64_t distance = std::llabs(std::int64_t{list.boxes[i].cx} - list.boxes[i - 1].cx);
      if (distance < closest) {
        closest = distance;
        pair = i;
      }
    }
    dropped = Loser(list.boxes, pair);
  }
  removed.insert(list.inputIndex[dropped]);
  Erase(list, dropped);
  return static_cast<std::int32_t>(list.boxes.size());
}

std::int32_t checkTopology(std::uint32_t slapWidth, const std::vector<FingerBoxRecord>& candidates,
                           std::set<std::int32_t>& removed) {
  if (candidates.size() > kMaxTopologyInput) return -1;
  TopologyList list;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    list.boxes.push_back(candidates[i]);
    list.inputIndex.push_back(static_cast<std::int32_t>(i));
  }
  // Close pairs, the scan restarting at the start after each drop.
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (std::size_t i = 1; i < list.boxes.size(); ++i) {
      if (std::llabs(std::int64_t{list.boxes[i].cx} - list.boxes[i - 1].cx) < kNeighbourDistance) {
        Erase(list, Loser(list.boxes, i));
        dropped = true;
        break;
      }
    }
  }
  // A candidate counts as kept while any survivor has its centre, so two candidates with the
  // same centre come back together.
  removed.clear();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    bool kept = false;
    for (const FingerBoxRecord& box : list.boxes)
      kept = kept || (box.cx == candidates[i].cx && box.cy == candidates[i].cy);
    if (!kept) removed.insert(static_cast<std::int32_t>(i));
  }
  list = TopologyList{};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (removed.count(static_cast<std::int32_t>(i)) != 0) continue;
    list.boxes.push_back(candidates[i]);
    list.inputIndex.push_back(static_cast<std::int32_t>(i));
  }
  // Of more boxes than fingers, a thumb beside the fingers goes first, before a finger it is not
  // close to.
  if (list.boxes.size() > kMaxFingers) {
    if (std::optional<std::size_t> thumb = ThumbAtAnEnd(list.boxes)) {
      removed.insert(list.inputIndex[*thumb]);
      Erase(list, *thumb);
    }
  }
  std::int32_t count = static_cast<std::int32_t>(list.boxes.size());
  while (count > static_cast<std::int32_t>(kMaxFingers)) count = dropOneBox(slapWidth, list, removed);
  return count;
}

}  // namespace vqt_segment
