// The main of the device component tests whose component keeps working files beside the program:
// it runs from a copy in a temporary folder of its own, so entries of the one program that run at
// the same time do not remove each other's files, then as widgets_main.cpp.

#include <gtest/gtest.h>

#include <QApplication>
#include <optional>

#include "testing/RelocatedHost.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
