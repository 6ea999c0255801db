// TRelayComms, client role: the connection, the request cycle every Perform... runs, and
// sign-on.
#include <chrono>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/SocketChannel.h"
#include "host_protocol/WireBytes.h"
#include "platform/ProcessMessages.h"
#include "platform/TTimer.h"
#include "platform/TWSocket.h"

namespace relay {

namespace {

constexpr uint32_t kSignOnRequestSize = 26;
constexpr uint32_t kSignOnReplySize = 15;
constexpr uint32_t kNoEnrolDate = 99999999;

bool ValidEnrollDate(uint32_t date) { return date == kNoEnrolDate || (date >= 20030301 && date <= 20500000); }

}  // namespace

int16_t TRelayComms::OpenClientConnection() {
  const std::string method = "OpenClientConnection";
  if (hosting_) {
    DoMessage(method, "The host is currently activated", "Component cannot act as client & host", -150, 0, true);
    return -150;
  }
  if (socket_->State() == platform::wsConnected) {
    DoMessage(method, "Connection open", "None", 0, 0, false);
    return 0;
  }
  CloseAndWait();
  socket_->Proto = "tcp";
  if (validateHostIP_ && !ValidateHostAddress(hostIP_, hostPort_)) {
    DoMessage(method, "Connection details incorrect",
              "Incorrect details:  IP[" + hostIP_ + "] / Port[" + hostPort_ + "]", -151, 0, true);
    return -151;
  }
  int16_t result = ConnectAttempt(hostIP_, "Client connection opened");
  if (result != 1) return result;
  CloseAndWait();
  result = ConnectAttempt(hostIPSecondary_, "Client connection opened (Secondary)");
  if (result != 1) return result;
  CloseAndWait();
  return -100;
}

// One attempt under the watchdog: 0 connected, -152 when it cannot start, 1 when it ended
// without a connection.
int16_t TRelayComms::ConnectAttempt(const std::string& address, const char* openedText) {
  const int timeout = vTimeout();
  watchdog_->setInterval(watchdog_->Interval() / 3);
  watchdog_->setEnabled(true);
  connecting_ = true;
  socket_->MultiThreaded = false;
  socket_->Port = hostPort_;
  socket_->Addr = address;
  const auto endAttempt = [&] {
    watchdog_->setEnabled(false);
    connecting_ = false;
    watchdog_->setInterval(static_cast<uint32_t>(timeout));
  };
  if (!socket_->Connect()) {
    DoMessage("OpenClientConnection", "Host IP range not available", "Incorrect details IP[" + address + "]", -152, 0,
              true);
    endAttempt();
    return -152;
  }
  while (socket_->State() != platform::wsClosed && socket_->State() != platform::wsConnected)
    platform::WaitAndProcessMessages(std::chrono::milliseconds(10));
  endAttempt();
  if (socket_->State() != platform::wsConnected) return 1;
  DoMessage("OpenClientConnection", openedText, "None", 0, 0, false);
  return 0;
}

int16_t TRelayComms::CloseClientConnection() {
  const std::string method = "CloseClientConnection";
  if (hosting_) {
    DoMessage(method, "The host is currently activated", "Component cannot act as client & host", -150, 0, true);
    return -150;
  }
  if (socket_->State() == platform::wsClosed) {
    DoMessage(method, "All connections is closed", "None", 0, 1, false);
  } else {
    CloseAndWait();
    DoMessage(method, "Host connection closed", "None", 0, 0, false);
  }
  return 0;
}

int16_t TRelayComms::RunRequest(const std::string& method, uint8_t messageType, std::vector<uint8_t> request,
                                int clientReference, ReplySize expected, uint8_t compressionType,
                                const std::function<void(const std::vector<uint8_t>& reply)>& onReply) {
  return RunRequestCycle(
      method, messageType, std::move(request), clientReference, compressionType,
      [&](const std::vector<uint8_t>& reply, PacketSocket&) -> int16_t {
        if (expected.atLeast ? reply.size() < expected.size : reply.size() != expected.size) {
          DoMessage(method, "Invalid reply size received",
                    "Received[" + std::to_string(reply.size()) + "] Expect[" + std::to_string(expected.size) + "]", -40,
                    0, true);
          return -40;
        }
        onReply(reply);
        return reply[0];
      });
}

int16_t TRelayComms::RunRequestCycle(const std::string& method, uint8_t messageType, std::vector<uint8_t> request,
                                     int clientReference, uint8_t compressionType, const ReplyHandler& handleReply) {
  platform::ProcessMessages();
  if (socket_->State() != platform::wsConnected) {
    const int16_t code = OpenClientConnection();
    if (code != 0) return code;
  }
  busy_ = true;
  protocol_.PacketSize = static_cast<uint16_t>(packetSize_);
  clientReference_ = clientReference;

  SocketChannel channel(*socket_, WaitStyle::PumpMessages);
  std::string low;
  int16_t result = SendData(channel, protocol_, messageType, request, compressionType, low, gauge_);
  if (result != 0) {
    DoMessage(method, "Failed to send request", low, result, 0, true);
  } else {
    uint8_t compression = 0;
    result = ReceiveData(channel, protocol_, request, compression, protocol_.ResultTimeout, low);
    if (result != 0)
      DoMessage(method, "Failed to receive reply", low, result, 0, true);
    else
      result = handleReply(request, channel);
  }
  busy_ = false;
  CloseAndWait();
  return result;
}

int16_t TRelayComms::PerformSignOn(uint32_t UserReference, uint32_t SecurityFunction, uint32_t StorageSerial,
                                   uint32_t DeviceSerial, uint32_t EnrollDate, uint32_t EnrollTime,
                                   uint16_t SoftwareVersion) {
  const std::string method = "PerformSignOn";
  const char* refused = UserReference == 0             ? "UserReference"
                        : !ValidEnrollDate(EnrollDate) ? "EnrollDate"
                        : SoftwareVersion == 0         ? "SoftwareVersion"
                                                       : nullptr;
  if (refused) {
    DoMessage(method, "Invalid reference ", refused, -89, 0, true);
    return -89;
  }
  std::vector<uint8_t> request(kSignOnRequestSize, 0);
  PutU32(&request[0], UserReference);
  PutU32(&request[4], SecurityFunction);
  PutU32(&request[8], StorageSerial);
  PutU32(&request[12], DeviceSerial);
  PutU32(&request[16], EnrollDate);
  PutU32(&request[20], EnrollTime);
  PutU16(&request[24], SoftwareVersion);
  return RunRequest(
      method, MT_SIGNON_REQUEST, std::move(request), static_cast<int>(UserReference), {kSignOnReplySize, false},
      static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply) {
        if (!OnCLIENTSignOnReply) return;
        OnCLIENTSignOnReply(reply[0], GetReplyCodeMessage(reply[0]), static_cast<int32_t>(GetU32(&reply[1])),
                            static_cast<int16_t>(GetU16(&reply[13])));
      });
}

}  // namespace relay
