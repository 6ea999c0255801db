// The program of the tests inside the library: it runs from a copy in a temporary folder, so the
// settings file beside it and the default data and configuration folders are its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <optional>

#include "integration/Twsq.h"
#include "testing/RelocatedHost.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  ::setenv("XDG_DATA_HOME", (qvtesting::ProgramFolder() + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (qvtesting::ProgramFolder() + "/config").c_str(), 1);
  qvi::TWSQ::setLibraryFolder(WSQ_DLL_FOLDER);
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
