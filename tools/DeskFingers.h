// The fingers of the people at the main job's desk: the operator OPERATOR01 of the test host's
// operators file, and an applicant whose ten fingers the sequence-check library tells apart.
#pragma once

#include "simulators/SyntheticFingerprint.h"

namespace front_office {

// `number` 1 to 10 the applicant's finger, kOperatorsFinger the operator's; `again` for a finger
// put down once more, which lies a little differently.
simulators::FingerSpec DeskFinger(int number, bool again);

}  // namespace front_office
