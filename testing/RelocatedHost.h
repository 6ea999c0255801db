#pragma once
// A test program that stands for a library's host program, run from a copy in a temporary folder
// of its own. The libraries read their settings file beside the program that loaded them; run
// from such a copy, a test writes that file in its own folder and nowhere else.

#include <optional>
#include <string>

namespace qvtesting {

// Call first in main. In the program as built: copies it into a new temporary folder, runs the
// copy with the same arguments, removes the folder and returns the copy's exit status. In the
// copy: returns nothing, and main goes on to run the tests.
std::optional<int> RunFromTemporaryCopy(char** argv);

// The folder of the running program (the temporary folder, in the copy).
std::string ProgramFolder();

}  // namespace qvtesting
