// The main of the device component tests whose panels must be real X windows: the widget
// application on an X server of the program's own. The program runs from a copy in a temporary
// folder of its own, as relocated_widgets_main.cpp says why.

#include <gtest/gtest.h>

#include <QApplication>
#include <optional>

#include "testing/OwnXServer.h"
#include "testing/RelocatedHost.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  qvtesting::OwnXServer server;
  if (!server.Running()) return 1;
  int result = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
