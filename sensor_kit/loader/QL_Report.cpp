#include "sensor_kit/loader/QL_Report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>

#include "platform/PrivateFile.h"
#include "sensor_kit/serial/SerialPacket.h"

namespace kpt_loader {
namespace {

constexpr const char* kExtension = ".txt";

}  // namespace

std::string QL_ReportName(const QL_Loader& loader) {
  std::string name = std::string(loader.softwareReference) + "_" + loader.version;
  if (loader.reportSuffix[0] != '\0') name += std::string(".") + loader.reportSuffix;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at)) name.replace(at, 2, "__");
  if (name.size() + std::strlen(kExtension) > kReportNameMax) {
    // Cut to what a file name may hold; the CRC of the whole name keeps long names that share their
    // start apart.
    char crc[8];
    std::snprintf(crc, sizeof crc, "~%04X",
                  kpt_tlrs232::Crc16(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
    name.resize(kReportNameMax - std::strlen(kExtension) - std::strlen(crc));
    name += crc;
  }
  return name + kExtension;
}

void QL_ReportLine(const QL_Loader* loader, const char* text) {
  if (loader == nullptr || text == nullptr || loader->report == 0) return;
  const std::string line = std::string(text) + "\n";
  std::string error;
  if (!platform::AppendPrivateFile(QL_ReportName(*loader),
                                   std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), error))
    loader->reportLost = 1;
}

void QL_Report(const QL_Loader* loader, const char* format, ...) {
  if (loader == nullptr || loader->report == 0) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  QL_ReportLine(loader, line);
}

}  // namespace kpt_loader
