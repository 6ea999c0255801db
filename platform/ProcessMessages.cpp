#include "platform/ProcessMessages.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <mutex>

namespace platform {

QCoreApplication* EnsureApplication(ApplicationMaker make) {
  static std::mutex creating;
  std::lock_guard lock(creating);
  if (QCoreApplication* existing = QCoreApplication::instance()) return existing;
  // Qt keeps references to argc and argv for the application's lifetime.
  static int argc = 1;
  static char name[] = "qv";
  static char* argv[] = {name, nullptr};
  // Never freed: the caller that had no application object will not free one either.
  return make(argc, argv);
}

QCoreApplication* EnsureApplication() {
  return EnsureApplication([](int& argc, char** argv) { return new QCoreApplication(argc, argv); });
}

QAbstractEventDispatcher* EnsureEventLoop() {
  EnsureApplication();
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) return dispatcher;
  // Making an event loop object gives the calling thread its dispatcher, which stays.
  QEventLoop makesDispatcher;
  return QAbstractEventDispatcher::instance();
}

bool IsMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void ProcessMessages() { EnsureEventLoop()->processEvents(QEventLoop::AllEvents); }

void WaitAndProcessMessages(std::chrono::milliseconds ceiling) {
  QAbstractEventDispatcher* dispatcher = EnsureEventLoop();
  if (ceiling.count() <= 0) {
    dispatcher->processEvents(QEventLoop::AllEvents);
    return;
  }
  // The timer only bounds the block: its firing is an event like any other and ends the call.
  QTimer ceilingTimer;
  ceilingTimer.setSingleShot(true);
  ceilingTimer.setTimerType(Qt::PreciseTimer);
  ceilingTimer.start(ceiling);
  dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace platform
