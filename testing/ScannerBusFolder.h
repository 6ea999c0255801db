// The folder of the simulated scanners that the process's scanner SDK looks on: set through
// WX_SCANNER_BUS before the SDK's first use and kept for the process's life. Tests and benchmarks
// start the scanners they need there.
#pragma once

#include <cstdlib>
#include <string>

#include "testing/TempFolder.h"

namespace qvtesting {

inline const std::string& scannerBusFolder() {
  static TempFolder* folder = [] {
    auto* made = new TempFolder;
    ::setenv("WX_SCANNER_BUS", ("sim:" + made->Path()).c_str(), 1);
    return made;
  }();
  return folder->Path();
}

}  // namespace qvtesting
