// A program without an application object: the first pump makes one.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/ProcessMessages.h"

namespace platform {
namespace {

TEST(EnsureApplication, TheFirstPumpMakesTheApplicationTheCallerLacked) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  ProcessMessages();
  QCoreApplication* app = QCoreApplication::instance();
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(EnsureApplication(), app);

  bool ran = false;
  QMetaObject::invokeMethod(
      app, [&] { ran = true; }, Qt::QueuedConnection);
  ProcessMessages();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace platform
