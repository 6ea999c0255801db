#include "sensor_kit/loader/UsbServerChannel.h"

#include <unistd.h>

#include <new>

#include "platform/DeviceClock.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/UsbServerMessages.h"

namespace kpt_loader {
namespace {

using server_wire::Request;
using server_wire::WireReader;

// Short requests and the pieces of a reply wait this long.
constexpr uint32_t kRequestTimeoutMs = 1000;
constexpr uint32_t kReplyExtraMs = 10000;

// Reads a whole message of at most `limit` bytes; -419 when it is longer.
int ReadMessage(ServerSection& section, uint32_t timeoutMs, uint32_t limit, std::vector<uint8_t>* message) {
  uint32_t length = 0;
  if (const int result = section.PeekLength(ServerSide::Client, timeoutMs, &length); result != kTlUsbOk) return result;
  if (length > limit) return kTlUsbServerFailure;
  try {
    message->assign(length, 0);
  } catch (const std::bad_alloc&) {
    return kTlUsbNoMemory;
  }
  const int result = section.Receive(ServerSide::Client, message->data(), length, timeoutMs);
  if (result != kTlUsbOk) message->clear();
  return result;
}

}  // namespace

int LocalLock::LockFor(uint32_t timeoutMs) {
  std::unique_lock hold(mutex_);
  const auto me = std::this_thread::get_id();
  const auto free = [&] { return count_ == 0 || owner_ == me; };
  if (timeoutMs == kWaitForever) {
    released_.wait(hold, free);
  } else if (const platform::DeviceClock& clock = platform::processDeviceClock();
             !clock.waitUntil(hold, released_, clock.deadlineAfterMs(timeoutMs), free)) {
    return kTlUsbTimeout;
  }
  owner_ = me;
  ++count_;
  return kTlUsbOk;
}

int LocalLock::Unlock() {
  std::lock_guard hold(mutex_);
  if (count_ == 0 || owner_ != std::this_thread::get_id()) return kTlUsbReleaseFailed;
  if (--count_ == 0) {
    owner_ = {};
    released_.notify_all();
  }
  return kTlUsbOk;
}

int OpenServerEndpoint(ServerConnection* connection, uint32_t timeoutMs) {
  if (connection == nullptr) return kTlUsbNullServerArgument;
  CloseServerEndpoint(connection);
  connection->endpoint = ServerEndpointName();
  if (connection->endpoint.empty()) return kTlUsbServerNotRunning;
  ServerSection& section = connection->section;
  int result = section.Open(ServerObjectName(connection->endpoint, 0));
  if (result == kTlUsbOk) result = section.Alive(ServerSide::Client);
  if (result == kTlUsbOk) result = section.Lock(timeoutMs);
  if (result != kTlUsbOk) {
    CloseServerEndpoint(connection);
    return result;
  }
  connection->clientPid = ::getpid();
  connection->holds = 1;
  return kTlUsbOk;
}

void CloseServerEndpoint(ServerConnection* connection) {
  if (connection == nullptr) return;
  for (; connection->holds > 0; --connection->holds) connection->section.Unlock();
  connection->section.Close();
  connection->endpoint.clear();
  connection->clientPid = 0;
}

int ServerExchange(ServerConnection* connection, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                   uint32_t timeoutMs) {
  if (connection == nullptr || reply == nullptr || request.empty()) return kTlUsbNullServerArgument;
  reply->clear();
  ServerSection& section = connection->section;
  if (const int result = section.Alive(ServerSide::Client); result != kTlUsbOk) return result;
  if (const int result = section.Lock(timeoutMs); result != kTlUsbOk) return result;
  int result = section.Send(ServerSide::Client, request.data(), static_cast<uint32_t>(request.size()), timeoutMs);
  if (result == kTlUsbOk) {
    const uint32_t replyWait = timeoutMs >= kWaitForever - kReplyExtraMs ? kWaitForever : timeoutMs + kReplyExtraMs;
    result = section.WaitForMessage(ServerSide::Client, replyWait);
  }
  if (result == kTlUsbOk) result = ReadMessage(section, kReplyExtraMs, server_wire::kMaxMessage, reply);
  section.Unlock();
  return result;
}

int ServerStatusExchange(ServerConnection* connection, const std::vector<uint8_t>& request, uint32_t timeoutMs,
                         std::vector<uint8_t>* reply) {
  std::vector<uint8_t> answer;
  if (const int result = ServerExchange(connection, request, &answer, timeoutMs); result != kTlUsbOk) return result;
  int32_t status = 0;
  if (!WireReader(answer).I32(server_wire::kStatusAt, &status)) return kTlUsbProtocol;
  if (reply != nullptr) *reply = std::move(answer);
  return status;
}

int ConnectServerChannel(ServerConnection* channel, ServerConnection* base, uint32_t timeoutMs) {
  if (channel == nullptr || base == nullptr) return kTlUsbNullServerArgument;
  CloseServerEndpoint(channel);
  ServerSection& section = base->section;
  const auto request = Request(server_wire::kConnect).U32(static_cast<uint32_t>(::getpid())).Zeros(8).Take();
  int result = section.Alive(ServerSide::Client);
  if (result == kTlUsbOk)
    result = section.Send(ServerSide::Client, request.data(), static_cast<uint32_t>(request.size()), timeoutMs);
  if (result == kTlUsbOk) result = section.WaitForMessage(ServerSide::Client, timeoutMs);
  std::vector<uint8_t> reply;
  if (result == kTlUsbOk) result = ReadMessage(section, timeoutMs, server_wire::kConnectReplyReadLimit, &reply);
  if (result != kTlUsbOk) return result;
  uint32_t values[6] = {};
  const WireReader reader(reply);
  if (reply.size() != server_wire::kConnectReplySize) return kTlUsbServerFailure;
  for (size_t i = 0; i < 6; ++i) reader.U32(4 * i, &values[i]);
  // The channel's own object, made by the same server with the size it told.
  channel->endpoint = base->endpoint;
  if (values[4] == 0 || channel->section.Open(ServerObjectName(base->endpoint, values[4])) != kTlUsbOk ||
      static_cast<uint32_t>(channel->section.ServerPid()) != values[0] || channel->section.Size() != values[5]) {
    CloseServerEndpoint(channel);
    return kTlUsbServerFailure;
  }
  channel->clientPid = ::getpid();
  return kTlUsbOk;
}

int OpenServerChannel(ServerConnection* base, const char* name, ServerChannel* channel, uint8_t index) {
  if (base == nullptr || name == nullptr || channel == nullptr) return kTlUsbNullServerArgument;
  if (const int result = ConnectServerChannel(&channel->connection, base, kRequestTimeoutMs); result != kTlUsbOk)
    return result;
  const auto request = Request(server_wire::kOpen).U8(index).Text(name).Take();
  const int result = ServerStatusExchange(&channel->connection, request, kRequestTimeoutMs);
  if (result != kTlUsbOk) CloseServerChannel(channel);
  return result;
}

int CloseServerChannel(ServerChannel* channel) {
  if (channel == nullptr) return kTlUsbNullServerArgument;
  if (!channel->connection.section.IsOpen()) return kTlUsbOk;
  const int result =
      ServerStatusExchange(&channel->connection, Request(server_wire::kClose).Zeros(20).Take(), kRequestTimeoutMs);
  CloseServerEndpoint(&channel->connection);
  return result;
}

int LockServerChannel(ServerChannel* channel, uint32_t timeoutMs) {
  if (channel == nullptr) return kTlUsbNullServerArgument;
  if (const int result = channel->local.LockFor(timeoutMs); result != kTlUsbOk) return result;
  const int result =
      ServerStatusExchange(&channel->connection, Request(server_wire::kLock).U32(timeoutMs).Take(), timeoutMs);
  // A lock the server refused is not kept here either.
  if (result != kTlUsbOk) channel->local.Unlock();
  return result;
}

int UnlockServerChannel(ServerChannel* channel) {
  if (channel == nullptr) return kTlUsbNullServerArgument;
  const int result =
      ServerStatusExchange(&channel->connection, Request(server_wire::kUnlock).Take(), kRequestTimeoutMs);
  const int released = channel->local.Unlock();
  return result != kTlUsbOk ? result : released;
}

}  // namespace kpt_loader
