#pragma once
// Loopback connections between stand-in sockets for the event-loop tests.

#include <string>

#include "platform/TWSocket.h"
#include "platform/WaitRounds.h"
#include "testing/GuardRounds.h"

namespace qvtesting {

using platform::TWSocket;
using platform::WaitRounds;
using platform::wsConnected;

// Listens on a free loopback port and returns it ("" when listening failed).
inline std::string ListenOnFreePort(TWSocket& listener) {
  listener.Port = "0";
  return listener.Listen() ? listener.GetXPort() : "";
}

// A client connected to a listener on this thread, whose accepted side `server` took over.
struct ConnectedPair {
  TWSocket listener;
  TWSocket client;
  TWSocket server;

  ConnectedPair() {
    listener.OnSessionAvailable = [this](TWSocket* sender, int) { server.Dup(sender->Accept()); };
    client.Port = ListenOnFreePort(listener);
    client.Connect();
    WaitRounds(kGuardRounds, [this] { return Connected(); });
  }

  bool Connected() const { return client.State() == wsConnected && server.State() == wsConnected; }
};

}  // namespace qvtesting
