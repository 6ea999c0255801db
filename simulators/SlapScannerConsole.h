#pragma once
// The command lines by which a person at the program slap_scanner_sim works the simulated
// scanner: what lies on the platen and how, the keys, the transfer faults and the plug. Each line
// is carried out on the simulator at once and answered with one line (kConsoleHelp lists them).

#include <string>

#include "simulators/SlapScannerSimulator.h"

namespace simulators {

inline constexpr const char* kConsoleHelp =
    "Commands on standard input, one a line, each answered on standard output:\n"
    "  slap right | slap left | slap thumbs   put that hand's fingers on the platen\n"
    "  finger <seed> [<impression> [<pattern> <ridge period>]]\n"
    "                                         put one 416 x 416 finger of that master there\n"
    "  alone right|left thumb|index|middle|ring|little\n"
    "                                         put that finger of the hand the slaps show down alone,\n"
    "                                         as it lies in its slap\n"
    "  press                                  press the finger down harder (wider contact)\n"
    "  lift                                   take everything off the platen\n"
    "  dirt                                   leave dirt on the platen\n"
    "  grid                                   lay the grid target (lines every 50 pixels) on it\n"
    "  roll <from> <to> [<frames>]            roll a finger across the roll window, from column\n"
    "                                         <from> to column <to> over <frames> frames (20)\n"
    "  live | fake                            fingers put down from now on are live (the status\n"
    "                                         words rise as they arrive) or fake (they stay still)\n"
    "  keys <bits>                            hold these keys down (0 lets them go)\n"
    "  tap <bits>                             press and let go of these keys\n"
    "  stall read | stall write               halt that pipe until the host resets it\n"
    "  short read <bytes> | short write <bytes>\n"
    "                                         cut the next transfer on that pipe short\n"
    "  fail read | fail write                 fail the next transfer on that pipe\n"
    "  delay read <ms> | delay write <ms>     answer the next transfer on that pipe late\n"
    "  unplug | plug                          take the scanner off the bus, or put it back\n"
    "  sensor                                 \"sensor on <n>\" or \"sensor off <n>\": whether the\n"
    "                                         sensor is on, and how often it was switched on (as the\n"
    "                                         scanner is opened, and as each capture starts, after\n"
    "                                         its check of the empty platen)\n"
    "  help                                   this list\n"
    "Anything else is refused.\n";

// What the console keeps between lines.
struct ConsoleState {
  bool live = true;
  FingerSpec finger;      // the finger last put down
  bool fingerOn = false;  // a finger (not a slap) lies on the platen
};

// Carries out one line; the answer: "placed", "pressed", "lifted", "rolling", "live", "fake",
// "keys", "armed" (a fault), "unplugged", "plugged", "sensor on|off <n>", kConsoleHelp for "help",
// or "refused: <line>".
std::string RunConsoleLine(SlapScannerSimulator& scanner, ConsoleState& state, const std::string& line);

}  // namespace simulators
