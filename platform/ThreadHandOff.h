#pragma once
// Marks for the thread checker (ThreadSanitizer) at the points where our code hands work to
// another thread through Qt. Qt's locks, semaphores and event queues are not built for the
// checker, so it cannot see that a job posted to another thread runs after what the poster did,
// or that a thread waited for has ended: it would report the memory handed over as raced.
// Outside the checker's build every mark is empty.
//
// HandOver(token) on the giving thread, before the hand-off; TakeOver(token) on the receiving
// thread, after it: what the giver did before HandOver is then ordered before what the receiver
// does after TakeOver. The token is any address both sides know.

#if defined(__SANITIZE_THREAD__)
#define QV_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_THREAD_CHECKER 1
#endif
#endif

#include <QObject>
#include <memory>

#if defined(QV_THREAD_CHECKER)
#include <sanitizer/tsan_interface.h>

extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace platform {

inline void HandOver(const void* token) {
#if defined(QV_THREAD_CHECKER)
  __tsan_release(const_cast<void*>(token));
#else
  (void)token;
#endif
}

inline void TakeOver(const void* token) {
#if defined(QV_THREAD_CHECKER)
  __tsan_acquire(const_cast<void*>(token));
#else
  (void)token;
#endif
}

// For the lifetime of the object the calling thread's memory accesses are not checked. Only around
// Qt's own steps whose order with another thread's Qt keeps alone, where no point of ours lies
// between (Qt's posting of an event, the freeing of a Qt thread object after its wait).
class UncheckedByThreadChecker {
 public:
  UncheckedByThreadChecker() {
#if defined(QV_THREAD_CHECKER)
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
#endif
  }
  ~UncheckedByThreadChecker() {
#if defined(QV_THREAD_CHECKER)
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
  }
  UncheckedByThreadChecker(const UncheckedByThreadChecker&) = delete;
  UncheckedByThreadChecker& operator=(const UncheckedByThreadChecker&) = delete;
};

// QMetaObject::invokeMethod(receiver, job, type) for a job run on the receiver's thread, queued
// (Qt::QueuedConnection) or waited for (Qt::BlockingQueuedConnection), with the hand-off marked:
// the job sees what the caller did before the call, and after a waited-for job the caller sees
// what the job did. The calling thread's own steps inside Qt's posting are not checked: Qt makes
// and fills the queued event there, and the receiving thread frees it, ordered by Qt's lock.
template <class Job>
void InvokeHandedOver(QObject* receiver, Job job, Qt::ConnectionType type) {
  // A queued job may run after the caller has gone: the token goes with it.
  const auto token = std::make_shared<const char>(0);
  const bool waited = type == Qt::BlockingQueuedConnection;
  HandOver(token.get());
  {
    const UncheckedByThreadChecker insideQt;
    QMetaObject::invokeMethod(
        receiver,
        [token, waited, job = std::move(job)]() mutable {
          TakeOver(token.get());
          job();
          if (waited) HandOver(token.get());
        },
        type);
  }
  if (waited) TakeOver(token.get());
}

}  // namespace platform
