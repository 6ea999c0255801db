// A fake finger for the fake-finger detection of the slap scanners: a synthetic finger moulded in
// a copy material that presses evenly and so prints pale across its middle. Its darkness across
// the rows and the columns dips where a live finger's is darkest.
#pragma once

#include "simulators/SyntheticFingerprint.h"

namespace simulators {

// The finger of SyntheticFinger(spec), its ridges faded towards the platen grey around the
// middle of the contact area (to 30 % at the centre, full depth from 30 % of the shorter image
// side away).
GreyImage SyntheticFakeFinger(const FingerSpec& spec);

}  // namespace simulators
