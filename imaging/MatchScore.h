// The similarity of two feature sets, 0..9999: minutia pairs of similar length vote for
// correspondences, the best-voted ones anchor rigid alignments, and the best alignment is scored
// by its paired minutiae, their neighbourhoods and how well the block orientations agree.
#pragma once

#include "imaging/MatchRecords.h"
#include "imaging/TemplateRecords.h"

namespace imaging {

inline constexpr int kHighestScore = 9999;

// Sets of template coordinates (0..1023, as readTemplate gives them); the first
// workspace.sides[i].capacity minutiae of each take part, related into workspace.sides[i].
// 0 when either set has 3 or fewer.
int scoreFeatureSets(const FeatureSet& first, const FeatureSet& second, const MatchSettings& settings,
                     MatchWorkspace& workspace);

// The relations of the first relations.capacity minutiae of a set (sizeMatchRelations), made
// once per set when it is matched against many: they depend only on the set and on the
// settings' minPairDistance and neighbourRadius.
void relateFeatureSet(const FeatureSet& set, const MatchSettings& settings, MatchRelations& relations);
// The score of two related sets, the same as scoreFeatureSets of the sets they were made from;
// the workspace is made for at least their counts (and leaves `sides` untouched).
int scoreRelatedSets(const MatchRelations& first, const MatchRelations& second, const MatchSettings& settings,
                     MatchWorkspace& workspace);

}  // namespace imaging
