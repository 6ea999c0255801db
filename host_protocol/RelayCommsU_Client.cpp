// TRelayComms, client role: the connection, the request cycle every Perform... runs, and
// sign-on.
#include <chrono>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/SignOnRecords.h"
#include "host_protocol/SocketChannel.h"
#include "platform/ProcessMessages.h"
#include "platform/TTimer.h"
#include "platform/TWSocket.h"

namespace relay {

int16_t TRelayComms::OpenClientConnection() {
  const std::string method = "OpenClientConnection";
  if (hosting_) {
    DoMessage(method, kTextHostActive, "Component cannot act as client & host", RC_HOST_ACTIVE, 0, true);
    return RC_HOST_ACTIVE;
  }
  if (socket_->State() == platform::wsConnected) {
    DoMessage(method, "Connection open", "None", 0, 0, false);
    return 0;
  }
  CloseAndWait();
  socket_->Proto = "tcp";
  if (validateHostIP_ && !ValidateHostAddress(hostIP_, hostPort_)) {
    DoMessage(method, kTextInvalidConnectionDetails,
              "Incorrect details:  IP[" + hostIP_ + "] / Port[" + hostPort_ + "]", RC_INVALID_CONNECTION_DETAILS, 0,
              true);
    return RC_INVALID_CONNECTION_DETAILS;
  }
  int16_t result = ConnectAttempt(hostIP_, "Client connection opened");
  if (result != 1) return result;
  CloseAndWait();
  result = ConnectAttempt(hostIPSecondary_, "Client connection opened (Secondary)");
  if (result != 1) return result;
  CloseAndWait();
  return RC_NO_CONNECTION;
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
    DoMessage("OpenClientConnection", kTextHostIPNotAvailable, "Incorrect details IP[" + address + "]",
              RC_CONNECT_FAILED, 0, true);
    endAttempt();
    return RC_CONNECT_FAILED;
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
    DoMessage(method, kTextHostActive, "Component cannot act as client & host", RC_HOST_ACTIVE, 0, true);
    return RC_HOST_ACTIVE;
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
          DoMessage(method, kTextInvalidReplySize,
                    "Received[" + std::to_string(reply.size()) + "] Expect[" + std::to_string(expected.size) + "]",
                    RC_INVALID_REPLY_SIZE, 0, true);
          return RC_INVALID_REPLY_SIZE;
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
  cancelled_ = false;
  busy_ = true;
  protocol_.PacketSize = static_cast<uint16_t>(packetSize_);
  clientReference_ = clientReference;

  SocketChannel channel(*socket_, WaitStyle::PumpMessages, &cancelled_, *clock_);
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
  const char* refused = UserReference == 0                   ? "UserReference"
                        : !ValidSignOnEnrollDate(EnrollDate) ? "EnrollDate"
                        : SoftwareVersion == 0               ? "SoftwareVersion"
                                                             : nullptr;
  if (refused) {
    DoMessage(method, kTextInvalidReference_, refused, RC_INVALID_REFERENCE, 0, true);
    return RC_INVALID_REFERENCE;
  }
  std::vector<uint8_t> request(SignOnRequest::Size, 0);
  SignOnRequest{UserReference, SecurityFunction, StorageSerial, DeviceSerial, EnrollDate, EnrollTime, SoftwareVersion}
      .Write(request);
  return RunRequest(
      method, MT_SIGNON_REQUEST, std::move(request), static_cast<int>(UserReference), {SignOnReply::Size, false},
      static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply) {
        if (!OnCLIENTSignOnReply) return;
        const SignOnReply r = SignOnReply::Read(reply);
        OnCLIENTSignOnReply(r.ReplyCode, GetReplyCodeMessage(r.ReplyCode), static_cast<int32_t>(r.UserSecurityLevel),
                            static_cast<int16_t>(r.RecommendedSoftwareVersion));
      });
}

}  // namespace relay
