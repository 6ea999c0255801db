// The main of the device component tests whose panels must be real X windows (a scanner SDK's
// preview becomes their child): an X server of the program's own, and the widget application on
// it. The program runs from a copy in a temporary folder of its own, as relocated_widgets_main.cpp
// says why.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <optional>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/RelocatedHost.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  qvtesting::ChildProcess server("/usr/bin/Xvfb",
                                 {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"});
  if (!server.WaitFor("\n")) return 1;
  const std::string display = ":" + server.Text().substr(0, server.Text().find('\n'));
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  int result = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
