#include "integration/TimingLog.h"

#include "components/Ini.h"
#include "integration/LogFile.h"
#include "integration/SettingsKeys.h"
#include "platform/Folders.h"

namespace qvi {

namespace {

constexpr const char* kDefaultTimingFolder = "/Vandrel Trace Files";

}  // namespace

TTimingLog::~TTimingLog() { Close(); }

void TTimingLog::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  name_.clear();
}

bool TTimingLog::StartTimingLog() {
  Close();
  enabled_ = false;
  if (!MakeLogFolder(folder_)) return false;
  file_ = OpenNewLogFile(folder_, clock_, name_);
  if (file_ == nullptr) return false;
  enabled_ = true;
  WriteTimingRow("Method Name", "Start Time", "End Time", "Total Time", "Transfer Time", "Processing Time", "Result");
  return true;
}

void TTimingLog::WriteTimingRow(const std::string& method, const std::string& start, const std::string& end,
                                const std::string& total, const std::string& transfer, const std::string& processing,
                                const std::string& result) {
  if (enabled_ && !name_.empty() && file_ != nullptr && LogFileSize(file_) > kLogFileLimit) StartTimingLog();
  if (!enabled_ || name_.empty() || file_ == nullptr) return;
  const std::string row =
      method + "," + start + "," + end + "," + total + "," + transfer + "," + processing + "," + result + "\r\n";
  std::fwrite(row.data(), 1, row.size(), file_);
  std::fflush(file_);
}

TTimingLog& TimingLog() {
  static TTimingLog log;
  return log;
}

namespace {

// The key of the settings file; empty when the file cannot be read.
std::string SettingsText(const char* key) {
  try {
    components::TIni settings;
    settings.setUseRegistry(false);
    settings.setFileName(SettingsFilePath());
    return settings.ReadString(kSettingsSection, key);
  } catch (...) {
    return {};
  }
}

}  // namespace

std::string TimingFolderSetting() {
  std::string folder = SettingsText(kKeyTimingPath);
  if (folder.empty() || folder == kNoData) folder = platform::DataFolder() + kDefaultTimingFolder;
  return folder;
}

int64_t MillisecondsOfDay(components::TDateTime value) {
  const components::DateTimeParts parts = components::DecodeDateTime(value);
  return parts.Hour * int64_t{3600000} + parts.Minute * int64_t{60000} + parts.Second * int64_t{1000} +
         parts.Millisecond;
}

std::string TimeOfDayText(const relay::LocalDateTime& when) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", when.hour, when.minute, when.second);
  return text;
}

namespace {

components::TDateTime DateTimeOf(const relay::LocalDateTime& when) {
  return components::EncodeDateTime(
      {when.year, when.month, when.day, when.hour, when.minute, when.second, when.millisecond});
}

}  // namespace

int64_t MillisecondsBetween(const relay::LocalDateTime& from, const relay::LocalDateTime& to) {
  return MillisecondsOfDay(DateTimeOf(to) - DateTimeOf(from));
}

void WriteCallRow(const std::string& method, const relay::LocalDateTime& start, const relay::LocalDateTime& end,
                  int64_t transferMilliseconds, int32_t result) {
  const int64_t total = MillisecondsBetween(start, end);
  TimingLog().WriteTimingRow(method, TimeOfDayText(start), TimeOfDayText(end), std::to_string(total),
                             std::to_string(transferMilliseconds), std::to_string(total - transferMilliseconds),
                             std::to_string(result));
}

}  // namespace qvi
