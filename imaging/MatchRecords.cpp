#include "imaging/MatchRecords.h"

#include <algorithm>

namespace imaging {
namespace {

// n rounded up to whole blocks of kPointLanes.
std::size_t Padded(std::size_t n) { return (n + kPointLanes - 1) / kPointLanes * kPointLanes; }

}  // namespace

void sizeMatchRelations(MatchRelations& r, int count, int columns, int rows) {
  r.capacity = std::clamp(count, 0, kMatchMinutiae);
  r.columns = std::clamp(columns, 0, kBlockMapSide);
  r.rows = std::clamp(rows, 0, kBlockMapSide);
  const std::size_t n = static_cast<std::size_t>(r.capacity);
  r.x.assign(n, 0);
  r.y.assign(n, 0);
  r.quality.assign(n, 0);
  r.type.assign(n, 0);
  r.distance.assign(n * n, 0);
  r.direction.assign(n * n, 0);
  r.relative.assign(n * n, 0);
  r.xy.assign(2 * Padded(n), 0);
  r.angle.assign(n, 0);
  r.block.assign(n, 0);
  r.pairs.assign(n * (n > 0 ? n - 1 : 0) / 2 + 1, MinutiaPair{});
  r.neighbours.assign(n * n, 0);
  r.neighbourCount.assign(n, 0);
  const std::size_t byDistance = r.nearestRow(r.capacity);
  r.nearest.assign(byDistance, 0);
  r.nearestDistance.assign(byDistance, kPairListEnd);
  r.nearestRelative.assign(byDistance, 0);
  r.nearestDirection.assign(byDistance, 0);
  r.nearestTurn.assign(byDistance, 0);
}

void fillQualityWeights(const MatchSettings& settings, std::array<std::uint8_t, 256>& weight) {
  const int range = std::clamp(settings.qualityRange, 0, 256);
  weight.fill(0);
  for (int i = 0; i < range; ++i) weight[i] = static_cast<std::uint8_t>(100 - 100 * i / range);
}

void createMatchWorkspace(int countA, int countB, const MatchSettings& settings,
                          std::unique_ptr<MatchWorkspace>& workspace) {
  auto w = std::make_unique<MatchWorkspace>();
  w->capacity[0] = std::clamp(countA, 0, kMatchMinutiae);
  w->capacity[1] = std::clamp(countB, 0, kMatchMinutiae);
  const std::size_t a = static_cast<std::size_t>(w->capacity[0]);
  const std::size_t b = static_cast<std::size_t>(w->capacity[1]);
  w->compatibility.assign(a * b, 0);
  w->rotation.assign(a * b, 0);
  w->candidates.assign(a, MatchCandidate{});
  fillQualityWeights(settings, w->qualityWeight);
  w->pairedCount.assign(a, 0);
  w->pairedList.assign(a * b, 0);
  w->votes.assign(a * b, 0);
  w->image.assign(Padded(a), FixedPoint{});
  w->cell.assign(Padded(std::max({a, b, std::size_t{kOffTheMap}})), 0);
  w->imaged.assign(a, 0);
  w->pickedSeconds.assign(a, 0);
  w->free.assign(b + 1, 0);
  w->partner.assign(a, -1);
  w->bestPartner.assign(a, -1);
  w->secondPartner.assign(a, -1);
  w->pairedInSecond.assign(b, 0);
  workspace = std::move(w);
}

void freeMatchWorkspace(std::unique_ptr<MatchWorkspace>& workspace) { workspace.reset(); }

}  // namespace imaging
