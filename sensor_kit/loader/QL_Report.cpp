#include "sensor_kit/loader/QL_Report.h"

#include <cstdarg>
#include <cstdio>

namespace kpt_loader {

std::string QL_ReportName(const QL_Loader& loader) {
  std::string name = std::string(loader.softwareReference) + "_" + loader.version;
  if (loader.reportSuffix[0] != '\0') name += std::string(".") + loader.reportSuffix;
  name += ".txt";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at)) name.replace(at, 2, "__");
  return name;
}

void QL_ReportLine(const QL_Loader* loader, const char* text) {
  if (loader == nullptr || text == nullptr || loader->report == 0) return;
  if (std::FILE* file = std::fopen(QL_ReportName(*loader).c_str(), "ab")) {
    std::fprintf(file, "%s\n", text);
    std::fclose(file);
  }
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
