// The program of the tests inside the library whose forms must be real X windows (the slap-scanner
// SDK's preview becomes a child of the enrolment bridge's capture panel): the library's test
// program (inside_main.cpp says why it runs from a copy) on an X server of the program's own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <optional>

#include "integration/Twsq.h"
#include "testing/OwnXServer.h"
#include "testing/RelocatedHost.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  qvtesting::OwnXServer server;
  if (!server.Running()) return 1;
  ::setenv("XDG_DATA_HOME", (qvtesting::ProgramFolder() + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (qvtesting::ProgramFolder() + "/config").c_str(), 1);
  qvi::TWSQ::setLibraryFolder(WSQ_DLL_FOLDER);
  int result = 0;
  {
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
