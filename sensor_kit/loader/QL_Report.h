#pragma once
// The upgrade report: a text file in the current directory named after the bundle
// ("<reference>_<version>.txt", or "<reference>_<version>.<suffix>.txt"), opened for appending
// for every line, each line followed by a line feed. Nothing is written while the loader's report
// flag is clear. A line that cannot be written marks the loader's report as lost.

#include <cstring>
#include <string>

#include "sensor_kit/loader/QL_Loader.h"

namespace kpt_loader {

// The longest file name the report gets.
constexpr size_t kReportNameMax = 255;

// The file name; a "/" or ".." in the bundle's texts becomes "_" or "__", so the report stays in
// the directory. A name longer than kReportNameMax is cut and ends with "~" and four hexadecimal
// digits of its CRC before ".txt".
std::string QL_ReportName(const QL_Loader& loader);
void QL_ReportLine(const QL_Loader* loader, const char* text);
// A line formatted into at most 1024 bytes.
void QL_Report(const QL_Loader* loader, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kpt_loader
