#pragma once
// What the trace log and the timing log share: comma-separated files named by the local date and
// time, "<folder>/<yyyy.mm.dd> <hh.mm.ss.mmm>.csv", a new file once one has grown beyond 524,288
// bytes. Every log has a file of its own: a name taken already gets "-1", "-2" ... before ".csv".
// The files are written private to the user and never through a symbolic link.

#include <cstdio>
#include <string>

#include "host_protocol/Generalfunctions.h"

namespace qvi {

inline constexpr long kLogFileLimit = 524288;

// Creates the folder with its missing parents; true when it exists afterwards.
bool MakeLogFolder(const std::string& folder);

// Creates the new file named by the clock and opens it for appending. Null when none could be
// made; `name` holds the name of the file opened.
FILE* OpenNewLogFile(const std::string& folder, const relay::LocalClock& clock, std::string& name);

// Opens an existing log file again for appending; null when it cannot be.
FILE* ReopenLogFile(const std::string& name);

// Bytes in the open file; -1 when unknown.
long LogFileSize(FILE* file);

}  // namespace qvi
