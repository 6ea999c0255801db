#pragma once
// The data module's segmentation folder in a test program that runs from its own temporary
// folder: a copy of one segmentation library under the real library's name, or nothing.

#include <filesystem>

#include "enrolment_bridge/Dmidentixu.h"
#include "testing/RelocatedHost.h"

namespace vss_testing {

inline void PlaceSegmentationLibrary(const char* library) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(qvtesting::ProgramFolder()) / "segmentation";
  vss::TdmIdentix::setSegmentationFolder(folder.string());
  fs::create_directories(folder);
  fs::remove(folder / vss::kSegmentationLibraryFile);
  if (library != nullptr) fs::copy_file(library, folder / vss::kSegmentationLibraryFile);
}

}  // namespace vss_testing
