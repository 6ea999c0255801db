// The script file of the simulated Identix scanner: a program that loads the capture library
// (a desk, through the integration library) cannot reach its TPSIM_ entries, so the person at the
// scanner writes what they lay on it into the file that TPSIM_SCRIPT names, one acquisition a
// line, appended as they go. Each preview that starts takes the lines written since the last one.
//
//   <hand> [seed <n>] [only <n>] [faint <n>] [size <width> <height>] [wait]
//   finger <seed> [<impression> [<pattern> <ridge period>]]
//   hold
//
// <hand> is right, left or thumbs (the slap of that hand drawn from seed n; 0 or none: the
// preview's place); only n keeps the n-th finger from the left alone on the platen, faint n has the
// n-th barely touch; size gives the final image's size (else the scanner's); wait holds the
// acquisition until the operator forces, accepts or cancels it. finger lays one finger of that
// master alone, as the slap scanner's console names it. After hold, a preview that starts with no
// line waiting shows an empty platen until one is written (or the operator ends it), as a person
// who comes to the scanner late; before it, the scanner plays its own sequence. Blank lines and
// lines from # on are skipped. How far the file was taken, and whether it said hold, is kept
// beside it in <file>.taken, so that the scanner library loaded again (a program lets it go and
// loads it again between captures) goes on where it left off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulators/SyntheticFingerprint.h"
#include "stand_ins/tpapi.h"

namespace tpapi {

struct ScriptedAcquisition {
  std::vector<TPSIM_Step> steps;
  TPSIM_Hand hand{TPSIM_RIGHT_FOUR, 0, 0, 0};
  // A finger line's finger, drawn in place of the hand.
  std::optional<simulators::FingerSpec> finger{};
};

// Whether the line is the hold line.
bool IsHoldLine(const std::string& line);

// One line of the file: an acquisition, nothing for a blank line or a comment, and `refused` set
// for a line that is neither.
std::optional<ScriptedAcquisition> ReadScriptLine(const std::string& line, bool& refused);

// How far a script file was taken, kept in the file beside it.
struct ScriptProgress {
  std::uint64_t taken = 0;  // bytes
  bool hold = false;
  bool operator==(const ScriptProgress&) const = default;
};
// The progress kept for the script at `path`; none taken when nothing is kept or it cannot be read.
ScriptProgress ReadScriptProgress(const std::string& path);
void KeepScriptProgress(const std::string& path, const ScriptProgress& progress);

// The complete lines of `path` from byte `offset` on; `offset` moves past them (a line still being
// written, without its line end, waits for the next call).
std::vector<std::string> NewScriptLines(const std::string& path, std::uint64_t& offset);

}  // namespace tpapi
