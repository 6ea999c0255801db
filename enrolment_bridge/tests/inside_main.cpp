// The program of the tests inside the library: it runs from a copy in a temporary folder, so the
// segmentation library it binds and the raw dumps it writes lie in a folder of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <optional>

#include "testing/RelocatedHost.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
