#pragma once
// The SDK's call trace. Tracing is decided once per process, at the first traced call: it runs
// when the marker file "log_sdk.log" lies in the current folder, and then writes "<program>.log"
// beside it, emptied at that first call (and kept there if the program changes folder later). Every line is written
// whole under one process-wide lock; nothing that fails here changes a result.
//
// Callers never pass passwords, keys, template or image bytes or identifiers to a line; such
// parameters are traced as their lengths.

#include <string>

#include "sensor_kit/sdk/LumeriTypes.h"

namespace lumeri_sdk {

enum TraceKind { kTraceEntry = 0, kTraceReturn = 1, kTraceStep = 2 };

inline constexpr char kTraceMarker[] = "log_sdk.log";

// One line: "[T tick] [P thread] " the kind's marker, the function, "() " and the formatted
// arguments (none without a format).
void SdkTrace(int kind, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Decides again, as at the first traced call, in the current folder and for the program file given
// (which names the log); for a program's start and for tests, so exported from the SDK.
LUMERI_SDK_EXPORT void RestartSdkTrace(const std::string& programFile);

// "name" of "/folder/name.exe" (the part after the last separator, cut before its first ".exe");
// empty for a name of 256 characters or more.
std::string TraceProgramName(const std::string& programFile);

}  // namespace lumeri_sdk
