#pragma once
// The debugger output of the Windows platform: lines that only a developer watching the system
// reads. Here they go to the system log at debug level, never to the program's standard error.

namespace platform {

// Sends `text` (one line, its newline optional) to the debug output.
void OutputDebugString(const char* text);

}  // namespace platform
