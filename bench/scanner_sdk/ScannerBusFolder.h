// The folder of the simulated scanners that the process's scanner SDK looks on, set before the
// SDK's first use and kept for the process's life.
#pragma once

#include <cstdlib>
#include <string>

#include "testing/TempFolder.h"

namespace bench {

inline const std::string& scannerBusFolder() {
  static qvtesting::TempFolder* folder = [] {
    auto* made = new qvtesting::TempFolder;
    ::setenv("WX_SCANNER_BUS", ("sim:" + made->Path()).c_str(), 1);
    return made;
  }();
  return folder->Path();
}

}  // namespace bench
