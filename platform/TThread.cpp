#include "platform/TThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include "platform/ProcessMessages.h"
#include "platform/ThreadHandOff.h"
#include "platform/WaitRounds.h"

namespace platform {

class TThread::Runner : public QThread {
 public:
  explicit Runner(TThread* owner) : owner_(owner) {}

 protected:
  void run() override { owner_->ThreadProc(); }

 private:
  TThread* owner_;
};

namespace {

// The Qt thread's last steps after Execute (its own wake-up of waiters) are ordered before the
// return of its wait by Qt's own lock, which the thread checker cannot see.
void DeleteEndedRunner(QThread* runner) {
  const UncheckedByThreadChecker qtOrdersThis;
  delete runner;
}

void WakeMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(app->thread())) {
      dispatcher->wakeUp();
    }
  }
}

}  // namespace

TThread::TThread() : runner_(new Runner(this)) {}

TThread::~TThread() {
  if (runner_ == nullptr) return;  // destroyed by its own thread (FreeOnTerminate)
  if (started_) {
    Terminate();
    WaitFor();
  }
  DeleteEndedRunner(runner_);
}

void TThread::Start() {
  if (started_) return;
  started_ = true;
  EnsureApplication();
  runner_->start();
}

void TThread::ThreadProc() {
  try {
    Execute();
  } catch (...) {
    fatalException_ = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Synchronize([this] { OnTerminate(this); });
    } catch (...) {
      // The handler's failure is the main thread's affair; the thread ends regardless.
    }
  }
  if (!FreeOnTerminate) {
    HandOver(this);  // to WaitFor on a thread other than the main thread, which sees no flag
    finished_ = true;
    WakeMainThread();  // a WaitFor on the main thread is waiting for this flag
    return;
  }
  Runner* runner = runner_;
  runner_ = nullptr;
  delete this;
  // The Qt thread object outlives this function; the main thread deletes it once it has ended.
  InvokeHandedOver(
      QCoreApplication::instance(),
      [runner] {
        runner->wait();
        DeleteEndedRunner(runner);
      },
      Qt::QueuedConnection);
}

void TThread::WaitFor() {
  if (!started_) return;
  if (IsMainThread()) {
    while (!finished_) WaitAndProcessMessages(kRound);
  }
  runner_->wait();
  TakeOver(this);
}

void TThread::Synchronize(const std::function<void()>& job) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    job();
    return;
  }
  std::exception_ptr failure;
  InvokeHandedOver(
      app,
      [&] {
        try {
          job();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace platform
