// GCC 12's ThreadSanitizer does not follow pthread_mutex_clocklock, which the standard library's
// timed mutexes call for their steady-clock waits (try_lock_for): it would take each unlock for
// the unlock of a mutex nobody holds and miss what the mutex guards. Linked into every target of
// the ThreadSanitizer build only, this definition takes the call over and makes it the one it
// follows, pthread_mutex_timedlock, with the same deadline on the system clock.
#include <pthread.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline) {
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
  timespec now{};
  timespec real{};
  clock_gettime(clock, &now);
  clock_gettime(CLOCK_REALTIME, &real);
  constexpr long kNano = 1000000000L;
  long long left = (deadline->tv_sec - now.tv_sec) * kNano + (deadline->tv_nsec - now.tv_nsec);
  if (left < 0) left = 0;
  const long long until = real.tv_sec * kNano + real.tv_nsec + left;
  const timespec realDeadline{static_cast<time_t>(until / kNano), static_cast<long>(until % kNano)};
  return pthread_mutex_timedlock(mutex, &realDeadline);
}
