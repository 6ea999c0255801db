#pragma once
// The host computer's speaker, which sounds for the scanners without a beeper of their own. The
// sound goes to a beeper that the program may plug in; without one the terminal bell rings when
// the process has a terminal.

#include <cstdint>
#include <functional>

namespace wx_sdk {

using HostBeeper = std::function<void(uint32_t frequencyHz, uint32_t durationMs)>;

// An empty beeper puts the terminal bell back.
void setHostBeeper(HostBeeper beeper);
void hostBeep(uint32_t frequencyHz, uint32_t durationMs);

}  // namespace wx_sdk
