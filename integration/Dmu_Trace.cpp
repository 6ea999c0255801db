// The data module's trace log: one comma-separated line per noteworthy step, in a file of the
// tracing folder that is opened, appended to and closed again for every line, so that it can be
// read, copied or deleted while the interface runs.

#include <cstdio>

#include "integration/Dmu.h"
#include "integration/LogFile.h"

namespace qvi {

namespace {

constexpr const char* kFirstLineMethod = "StartNewTraceLog";
constexpr const char* kFirstLineText = "Agent software TraceFile started";

// Short date, a blank, long time, in the local time of the clock.
std::string LineTime(const relay::LocalClock& clock) {
  const relay::LocalDateTime now = clock();
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour, now.minute,
                now.second);
  return text;
}

}  // namespace

bool TDM::StartNewTraceLog() {
  TraceFileName.clear();
  if (!MakeLogFolder(TracingPath)) {
    TraceReady = 0;
    return false;
  }
  FILE* file = OpenNewLogFile(TracingPath, Clock, TraceFileName);
  if (file == nullptr) {
    TraceReady = 0;
    return false;
  }
  std::fclose(file);
  TraceReady = 1;
  WriteTraceLine(kFirstLineMethod, kFirstLineText, false, TraceFileName);
  return true;
}

void TDM::WriteTraceLine(const std::string& method, const std::string& text, bool isError, const std::string& detail) {
  const std::string when = LineTime(Clock);
  if (TraceReady == 0) return;
  FILE* file = ReopenLogFile(TraceFileName);
  if (file == nullptr) return;
  if (LogFileSize(file) > kLogFileLimit) {
    std::fclose(file);
    // The new file's first line is written by the start itself. A new file that cannot be made
    // costs this line only: the next line tries the roll-over again.
    const std::string full = TraceFileName;
    if (!StartNewTraceLog()) {
      TraceReady = 1;
      TraceFileName = full;
      return;
    }
    file = ReopenLogFile(TraceFileName);
    if (file == nullptr) return;
  }
  const std::string line =
      when + "," + (isError ? "ERROR" : "SUCCESS") + "," + method + "," + text + "," + detail + "\r\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
}

}  // namespace qvi
