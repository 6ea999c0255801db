#pragma once
// The client side of the USB server channel: the server's public connection (the base
// connection, one exchange at a time for every client by its exchange lock), the dedicated
// channels it makes for each opened sensor, and request-reply exchanges over either.
//
// Time-outs are device milliseconds; 0xFFFFFFFF waits without end.

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensor_kit/loader/UsbServerSection.h"

namespace kpt_loader {

struct ServerConnection {
  ServerSection section;
  std::string endpoint;
  pid_t clientPid = 0;
  int holds = 0;  // holds of the exchange lock taken at opening
};

// A recursive lock of one thread at a time whose release by another thread is refused.
class LocalLock {
 public:
  // 0 or -553.
  int LockFor(uint32_t timeoutMs);
  // 0, or -414 when the caller does not hold it.
  int Unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int count_ = 0;
};

struct ServerChannel {
  ServerConnection connection;
  LocalLock local;
};

// Opens the base connection with its exchange lock held: 0, -422, -418, -421, -413, -419.
int OpenServerEndpoint(ServerConnection* connection, uint32_t timeoutMs);
void CloseServerEndpoint(ServerConnection* connection);
// One request and its reply; the reply is capped before it is allocated.
int ServerExchange(ServerConnection* connection, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                   uint32_t timeoutMs);
// An exchange whose reply carries a status: -402 when the reply has none, the status when it is
// not 0. The reply is kept when asked for.
int ServerStatusExchange(ServerConnection* connection, const std::vector<uint8_t>& request, uint32_t timeoutMs,
                         std::vector<uint8_t>* reply = nullptr);
// A dedicated channel from the server, over the base connection whose lock the caller holds.
int ConnectServerChannel(ServerConnection* channel, ServerConnection* base, uint32_t timeoutMs);
// Connects the channel and opens the named sensor on it; closed again on failure.
int OpenServerChannel(ServerConnection* base, const char* name, ServerChannel* channel, uint8_t index);
int CloseServerChannel(ServerChannel* channel);
int LockServerChannel(ServerChannel* channel, uint32_t timeoutMs);
int UnlockServerChannel(ServerChannel* channel);

}  // namespace kpt_loader
