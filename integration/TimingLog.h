#pragma once
// The timing log of the exports: one comma-separated row per timed call (method, start, end,
// total, transfer and processing milliseconds, result). A new file is started by every
// QVCreateInterface, whatever the tracing switch says, and once the file has grown beyond 524,288
// bytes; the file stays open until the next start or the end of the process. Its rows hold
// export names, times and result codes, nothing of a person. A log that cannot be started is silently off.

#include <cstdint>
#include <cstdio>
#include <string>

#include "components/DateTimeValue.h"
#include "host_protocol/Generalfunctions.h"

namespace qvi {

class TTimingLog {
 public:
  TTimingLog() = default;
  ~TTimingLog();
  TTimingLog(const TTimingLog&) = delete;
  TTimingLog& operator=(const TTimingLog&) = delete;

  // Closes the open file and opens a new one in the folder, with its header row.
  bool StartTimingLog();
  // Appends one row; failures are swallowed.
  void WriteTimingRow(const std::string& method, const std::string& start, const std::string& end,
                      const std::string& total, const std::string& transfer, const std::string& processing,
                      const std::string& result);

  bool TimingLogEnabled() const { return enabled_; }
  const std::string& FileName() const { return name_; }
  void setFolder(const std::string& folder) { folder_ = folder; }
  const std::string& Folder() const { return folder_; }
  void setClock(relay::LocalClock clock) { clock_ = std::move(clock); }

 private:
  void Close();

  std::string folder_;
  relay::LocalClock clock_ = relay::ReadLocalClock;
  std::string name_;
  FILE* file_ = nullptr;
  bool enabled_ = false;
};

// The library's one timing log.
TTimingLog& TimingLog();

// The timing folder of the settings file, or its default under the user's data folder.
std::string TimingFolderSetting();

// Milliseconds of the value's time of day; applied to the difference of two values it gives a
// duration, of which whole days do not count.
int64_t MillisecondsOfDay(components::TDateTime value);

// The local time of day as the rows show it ("14:03:27").
std::string TimeOfDayText(const relay::LocalDateTime& when);

// The milliseconds from one reading of the clock to a later one, whole days not counted.
int64_t MillisecondsBetween(const relay::LocalDateTime& from, const relay::LocalDateTime& to);

// The row of one timed call from the clock's readings at its start and end; processing is the
// total less the transfer milliseconds.
void WriteCallRow(const std::string& method, const relay::LocalDateTime& start, const relay::LocalDateTime& end,
                  int64_t transferMilliseconds, int32_t result);

}  // namespace qvi
