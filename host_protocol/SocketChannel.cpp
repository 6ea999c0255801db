#include "host_protocol/SocketChannel.h"

#include "platform/ProcessMessages.h"
#include "platform/TWSocket.h"
#include "platform/WaitRounds.h"

namespace relay {

int SocketChannel::SendBytes(const uint8_t* data, int count) {
  const int taken = socket_.Send(data, count);
  return taken < 0 ? 0 : taken;
}

int SocketChannel::ReceiveBytes(uint8_t* data, int count) { return socket_.Receive(data, count); }

int SocketChannel::BytesWaiting() { return socket_.RcvdCount(); }

bool SocketChannel::Connected() { return socket_.State() == platform::wsConnected; }

// Every round ends in SleepUntilReadable or the pump, both of which take arrived bytes into the
// socket's buffer, so a look at that buffer costs no call to the system; only a wait that ran
// out asks the system once more.
bool SocketChannel::WaitForData(int count, uint32_t rounds) {
  const auto done = [&] { return socket_.BufferedCount() >= count || !Connected() || (stop_ && *stop_); };
  const auto arrived = [&](bool ended) {
    return socket_.BufferedCount() >= count || (!ended && socket_.RcvdCount() >= count);
  };
  if (style_ == WaitStyle::SleepOnly) return arrived(platform::WaitRoundsOnSocket(socket_, rounds, done, clock_));
  // The queue runs once a round: bytes that follow within the round of the last pass (an echo,
  // the next packet) are taken without another pass through it, and the round counts as waited.
  using Clock = std::chrono::steady_clock;
  const Clock::duration sincePump = Clock::now() - lastPump_;
  bool ended = done();
  if (!ended && rounds > 0 && sincePump < platform::kRound) {
    socket_.SleepUntilReadable(std::chrono::ceil<std::chrono::milliseconds>(platform::kRound - sincePump));
    ended = done();
    --rounds;
  }
  if (!ended) {
    lastPump_ = Clock::now();
    ended = platform::WaitRoundsOnSocketPumping(socket_, rounds, done, clock_);
  }
  if (arrived(ended)) return true;
  platform::ProcessMessages();
  lastPump_ = Clock::now();
  return false;
}

}  // namespace relay
