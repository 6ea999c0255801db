#pragma once
// Traces of the serial transport, switched on per open by the registry value
// HKEY_LOCAL_MACHINE\SOFTWARE\HALVORN SA\DOR "Debug" (nonzero), in the folder "PathTrace" of
// the same key (default DefaultTraceFolder()). With tracing off no file is opened.
//   protocol trace "<port>_tlrs232_TraceRelease.txt": lines "HH:MM:SS.mmm :\t<message>"
//   configuration dump "RS232_config.txt": raw lines

#include <cstdio>
#include <mutex>
#include <string>

namespace kpt_tlrs232 {

// $XDG_DATA_HOME (or ~/.local/share) + "/qv-fingerprint/trace".
std::string DefaultTraceFolder();

class Rs232Trace {
 public:
  Rs232Trace() = default;
  ~Rs232Trace();

  // Reads the switch and, when on, opens the protocol trace for the port (name cut to 39
  // characters with the suffix).
  void Open(const std::string& portName);
  void Close();
  bool On() const { return protocol_ != nullptr; }

  // One time-stamped line, the message formatted into at most 256 bytes, ended by CR LF.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A line without time stamp, ended by CR LF.
  void Banner(const char* text);
  // Appends raw text to the configuration dump.
  void Dump(const std::string& text);

 private:
  std::mutex mutex_;
  std::string folder_;
  std::FILE* protocol_ = nullptr;
};

}  // namespace kpt_tlrs232
