// The packet layer's view of a TWSocket. The client's waits let the caller's message queue
// run; a host session's waits only sleep until its own socket has bytes.
#pragma once

#include <atomic>
#include <chrono>

#include "host_protocol/PacketLayer.h"
#include "platform/DeviceClock.h"

namespace platform {
class TWSocket;
}

namespace relay {

enum class WaitStyle { PumpMessages, SleepOnly };

class SocketChannel : public PacketSocket {
 public:
  // A set stop flag ends every wait at once, as a closed connection does. The waits' time-outs
  // count on `clock`.
  SocketChannel(platform::TWSocket& socket, WaitStyle style, const std::atomic<bool>* stop = nullptr,
                const platform::DeviceClock& clock = platform::systemDeviceClock())
      : socket_(socket), style_(style), stop_(stop), clock_(clock) {}
  int SendBytes(const uint8_t* data, int count) override;
  int ReceiveBytes(uint8_t* data, int count) override;
  int BytesWaiting() override;
  bool Connected() override;
  bool WaitForData(int count, uint32_t rounds) override;

 private:
  platform::TWSocket& socket_;
  WaitStyle style_;
  const std::atomic<bool>* stop_;
  const platform::DeviceClock& clock_;
  std::chrono::steady_clock::time_point lastPump_{};  // the last pass through the queue (PumpMessages)
};

}  // namespace relay
