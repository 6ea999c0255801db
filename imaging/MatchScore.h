// The similarity of two feature sets, 0..9999: minutia pairs of similar length vote for
// correspondences, the best-voted ones anchor rigid alignments, and the best alignment is scored
// by its paired minutiae, their neighbourhoods and how well the block orientations agree.
#pragma once

#include "imaging/MatchRecords.h"
#include "imaging/TemplateRecords.h"

namespace imaging {

inline constexpr int kHighestScore = 9999;

// The relations of the first relations.capacity minutiae of a set of template coordinates
// (0..1023, as readTemplate gives them; sizeMatchRelations), made
// once per set when it is matched against many: they depend only on the set and on the
// settings' minPairDistance and neighbourRadius.
void relateFeatureSet(const FeatureSet& set, const MatchSettings& settings, MatchRelations& relations);
// The score of two related sets, 0 when either has 3 minutiae or fewer; the workspace is made for
// at least their counts.
int scoreRelatedSets(const MatchRelations& first, const MatchRelations& second, const MatchSettings& settings,
                     MatchWorkspace& workspace);

}  // namespace imaging
