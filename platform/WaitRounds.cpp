#include "platform/WaitRounds.h"

#include <algorithm>

#include "platform/ProcessMessages.h"
#include "platform/TWSocket.h"

namespace platform {

namespace {

// Runs `waitOnce` (given the ceiling of this round) until `done` or the deadline on `clock`.
template <typename WaitOnce>
bool WaitUntilDeadline(const DeviceClock& clock, uint32_t rounds, const std::function<bool()>& done,
                       WaitOnce waitOnce) {
  if (done()) return true;
  const int64_t deadline = clock.deadlineAfterMs(int64_t{rounds} * kRound.count());
  for (int sliceMs; (sliceMs = clock.realWaitMs(deadline)) >= 0;) {
    waitOnce(std::min(std::chrono::milliseconds(sliceMs), std::chrono::milliseconds(kRound)));
    if (done()) return true;
  }
  return false;
}

}  // namespace

bool WaitRounds(uint32_t rounds, const std::function<bool()>& done) {
  return WaitUntilDeadline(systemDeviceClock(), rounds, done,
                           [](std::chrono::milliseconds ceiling) { WaitAndProcessMessages(ceiling); });
}

bool WaitRoundsOnSocket(TWSocket& socket, uint32_t rounds, const std::function<bool()>& done,
                        const DeviceClock& clock) {
  return WaitUntilDeadline(clock, rounds, done,
                           [&socket](std::chrono::milliseconds ceiling) { socket.SleepUntilReadable(ceiling); });
}

bool WaitRoundsOnSocketPumping(TWSocket& socket, uint32_t rounds, const std::function<bool()>& done,
                               const DeviceClock& clock) {
  // The pump may take the awaited bytes in itself; sleeping on the socket then would wait out
  // the round.
  return WaitUntilDeadline(clock, rounds, done, [&socket, &done](std::chrono::milliseconds ceiling) {
    ProcessMessages();
    if (!done()) socket.SleepUntilReadable(ceiling);
  });
}

}  // namespace platform
