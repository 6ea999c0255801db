#include "platform/WaitRounds.h"

#include "platform/ProcessMessages.h"
#include "platform/TWSocket.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Runs `waitOnce` (given the ceiling of this round) until `done` or the deadline.
template <typename WaitOnce>
bool WaitUntilDeadline(uint32_t rounds, const std::function<bool()>& done, WaitOnce waitOnce) {
  if (done()) return true;
  const Clock::time_point deadline = Clock::now() + rounds * kRound;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    waitOnce(std::min(left, std::chrono::milliseconds(kRound)));
    if (done()) return true;
  }
}

}  // namespace

bool WaitRounds(uint32_t rounds, const std::function<bool()>& done) {
  return WaitUntilDeadline(rounds, done, [](std::chrono::milliseconds ceiling) { WaitAndProcessMessages(ceiling); });
}

bool WaitRoundsOnSocket(TWSocket& socket, uint32_t rounds, const std::function<bool()>& done) {
  return WaitUntilDeadline(rounds, done,
                           [&socket](std::chrono::milliseconds ceiling) { socket.SleepUntilReadable(ceiling); });
}

bool WaitRoundsOnSocketPumping(TWSocket& socket, uint32_t rounds, const std::function<bool()>& done) {
  // The pump may take the awaited bytes in itself; sleeping on the socket then would wait out
  // the round.
  return WaitUntilDeadline(rounds, done, [&socket, &done](std::chrono::milliseconds ceiling) {
    ProcessMessages();
    if (!done()) socket.SleepUntilReadable(ceiling);
  });
}

}  // namespace platform
