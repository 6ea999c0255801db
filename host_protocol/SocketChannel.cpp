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

bool SocketChannel::WaitForData(int count, uint32_t rounds) {
  const auto done = [&] { return socket_.RcvdCount() >= count || !Connected() || (stop_ && *stop_); };
  if (style_ == WaitStyle::SleepOnly) {
    platform::WaitRoundsOnSocket(socket_, rounds, done);
    return socket_.RcvdCount() >= count;
  }
  platform::WaitRoundsOnSocketPumping(socket_, rounds, done);
  if (socket_.RcvdCount() >= count) return true;
  platform::ProcessMessages();
  return false;
}

}  // namespace relay
