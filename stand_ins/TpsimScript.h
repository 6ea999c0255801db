// The script file of the simulated Identix scanner: a program that loads the capture library
// (a desk, through the integration library) cannot reach its TPSIM_ entries, so the person at the
// scanner writes what they lay on it into the file that TPSIM_SCRIPT names, one acquisition a
// line, appended as they go. Each preview that starts takes the lines written since the last one.
//
//   <hand> [seed <n>] [only <n>] [faint <n>] [size <width> <height>] [wait]
//
// <hand> is right, left or thumbs (the slap of that hand drawn from seed n; 0 or none: the
// preview's place); only n keeps the n-th finger from the left alone on the platen, faint n has the
// n-th barely touch; size gives the final image's size (else the scanner's); wait holds the
// acquisition until the operator forces, accepts or cancels it. Blank lines and lines from # on
// are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stand_ins/tpapi.h"

namespace tpapi {

struct ScriptedAcquisition {
  std::vector<TPSIM_Step> steps;
  TPSIM_Hand hand{TPSIM_RIGHT_FOUR, 0, 0, 0};
};

// One line of the file: an acquisition, nothing for a blank line or a comment, and `refused` set
// for a line that is neither.
std::optional<ScriptedAcquisition> ReadScriptLine(const std::string& line, bool& refused);

// The complete lines of `path` from byte `offset` on; `offset` moves past them (a line still being
// written, without its line end, waits for the next call).
std::vector<std::string> NewScriptLines(const std::string& path, std::uint64_t& offset);

}  // namespace tpapi
