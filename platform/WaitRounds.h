#pragma once
// The waits of the host protocol, counted in rounds of 10 ms. A round is only a ceiling: a wait
// wakes as soon as its condition can have changed and checks it again, and it ends by its clock
// (real time unless the caller gives another), so a wait of n rounds that never sees its
// condition lasts at least n x 10 ms of that clock however often it wakes.
//
// `done` is checked before the first wait and after every wake; it must be a cheap check
// (socket byte count or state, a flag) that pumps nothing itself.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/DeviceClock.h"

namespace platform {

class TWSocket;

constexpr std::chrono::milliseconds kRound{10};

// Pumps the calling thread's messages (ProcessMessages.h) while it waits and wakes on any of
// them: socket data or state change, timer, posted job. True as soon as `done` is true; false
// when `rounds` x 10 ms have passed without it.
bool WaitRounds(uint32_t rounds, const std::function<bool()>& done);

// The same wait without running any message: it sleeps, waking early when bytes or the close
// arrive on `socket` (see TWSocket::SleepUntilReadable), for a thread whose own pump runs
// elsewhere. Conditions changed by other threads are seen within one round.
bool WaitRoundsOnSocket(TWSocket& socket, uint32_t rounds, const std::function<bool()>& done,
                        const DeviceClock& clock = systemDeviceClock());

// A wait for `socket`'s bytes that still lets the thread's messages run: each round pumps what
// is pending, then sleeps on the socket itself, so arriving bytes end the wait at once instead
// of going round the event loop. Other messages wait at most one round.
bool WaitRoundsOnSocketPumping(TWSocket& socket, uint32_t rounds, const std::function<bool()>& done,
                               const DeviceClock& clock = systemDeviceClock());

}  // namespace platform
