// TRelayComms: construction, properties, the reporting routine, the watchdog and the small
// helpers. The client requests and the host role live in their own files.
#include "host_protocol/RelayCommsU.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "host_protocol/Clientthread.h"
#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCodes.h"
#include "platform/TTimer.h"
#include "platform/TWSocket.h"
#include "platform/WaitRounds.h"

namespace relay {

namespace {

constexpr int kWatchdogStartInterval = 10000;
constexpr int kMinTimeout = 1000;
constexpr int kMinResultTimeout = 5000;
constexpr unsigned kMinPacketSize = 71;
constexpr unsigned kMaxPacketSize = 32747;

bool HasTag(const uint8_t* data, uint32_t length, const char (&tag)[5]) {
  if (!data || length < 4) return false;
  for (uint32_t i = 0; i + 4 <= length; ++i)
    if (std::memcmp(data + i, tag, 4) == 0) return true;
  return false;
}

}  // namespace

TRelayComms::TRelayComms()
    : socket_(std::make_unique<platform::TWSocket>()),
      watchdog_(std::make_unique<platform::TTimer>()),
      link_(std::make_shared<THostLink>()),
      listenBacklog_(SOMAXCONN) {
  link_->Host = this;
  ShowMessage = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
  protocol_.Timeout = 30000;
  protocol_.ResultTimeout = 300000;
  protocol_.ApplicationType = AT_INTEGRATION_INTERFACE;
  socket_->ReuseAddr = true;
  socket_->OnError = [this](platform::TWSocket*) { HostSocketError(); };
  socket_->OnChangeState = [this](platform::TWSocket*, platform::TSocketState oldState,
                                  platform::TSocketState newState) { SocketChangeState(oldState, newState); };
  watchdog_->setEnabled(false);
  watchdog_->setInterval(kWatchdogStartInterval);
  watchdog_->OnTimer = [this](platform::TTimer*) { tmrTerminateTimer(); };
}

TRelayComms::~TRelayComms() {
  watchdog_->setEnabled(false);
  DeactivateHost();
  // The socket's events must not reach a component that is going away.
  socket_->OnChangeState = nullptr;
  socket_->OnError = nullptr;
  CloseAndWait();
}

void TRelayComms::DoMessage(const std::string& Method, const std::string& Message, const std::string& MessageLow,
                            int16_t Code, int16_t Level, bool IsError) {
  if (Code != 999) lastReturnCode_ = Code;
  if (IsError) {
    lastErrorMethod_ = Method;
    lastErrorMessage_ = Message;
    lastErrorMessage1_ = Message;
    lastErrorMessageLow_ = MessageLow;
    if (showErrorMessages_ && ShowMessage)
      ShowMessage("Method:       " + Method + "\n\rMessage:      " + Message + std::to_string(Code) +
                  "\n\rLow Message:  " + MessageLow);
    if (OnErrorMessage) OnErrorMessage(Code, Method, Message, MessageLow);
    return;
  }
  lastMethod_ = Method;
  lastMessage_ = Message;
  lastMessageLow_ = MessageLow;
  if (Level <= messageLevel_ && OnMessage) OnMessage(Code, Method, Message, MessageLow);
}

// --- Setters.

void TRelayComms::setMessageLevel(int16_t value) {
  if (value < 0 || value > 2) {
    DoMessage("setMessageLevel", kTextInvalidMessageLevel, "Only levels 0[low] - 2[frequent] is allowed",
              RC_INVALID_MESSAGE_LEVEL, 0, true);
    return;
  }
  messageLevel_ = value;
}

void TRelayComms::setApplicationType(APPLICATION_TYPE value) {
  if (value > 0xFF || !ValidApplicationType(static_cast<uint8_t>(value))) {
    DoMessage("setApplicationType", kTextInvalidApplicationType, "None", RC_INVALID_APPLICATION_TYPE, 0, true);
    return;
  }
  protocol_.ApplicationType = value;
}

void TRelayComms::setDataOwningStation(uint8_t value) {
  if (socket_->State() != platform::wsClosed) {
    DoMessage("setDataOwningStation", kTextStationWhileOpen, "None", RC_STATION_WHILE_OPEN, 0, true);
    return;
  }
  protocol_.DataOwningStation = value;
}

void TRelayComms::setRemoteApplicationID(uint8_t value) {
  if (socket_->State() != platform::wsClosed) {
    DoMessage("setRemoteApplicationID", kTextRemoteIDWhileOpen, "None", RC_REMOTE_ID_WHILE_OPEN, 0, true);
    return;
  }
  protocol_.RemoteApplicationID = value;
}

void TRelayComms::setTimeout(int value) {
  if (value < kMinTimeout) {
    DoMessage("setTimeout", kTextTimeoutTooShort, "None", RC_TIMEOUT_TOO_SHORT, 0, true);
    value = kMinTimeout;
  }
  protocol_.Timeout = static_cast<uint32_t>(value);
  watchdog_->setInterval(static_cast<uint32_t>(value));
}

void TRelayComms::setPacketSize(int value) {
  const auto size = static_cast<unsigned>(value);
  if (size < kMinPacketSize) {
    DoMessage("setPacketSize", kTextMinimumPacketSize, "None", RC_INVALID_PACKET_SIZE, 0, true);
    packetSize_ = kMinPacketSize;
  } else if (size > kMaxPacketSize) {
    DoMessage("setPacketSize", kTextMaximumPacketSize, "None", RC_INVALID_PACKET_SIZE, 0, true);
    packetSize_ = kMaxPacketSize;
  } else {
    packetSize_ = value;
  }
}

void TRelayComms::setTimeoutResultRetrieval(int value) {
  if (value < kMinResultTimeout) {
    DoMessage("setTimeoutResult", kTextResultTimeoutTooShort, "None", RC_RESULT_TIMEOUT_TOO_SHORT, 0, true);
    value = kMinResultTimeout;
  }
  protocol_.ResultTimeout = static_cast<uint32_t>(value);
}

void TRelayComms::setCompressionType(int16_t value) {
  if (value != 0 && value != 1) {
    DoMessage("setCompressionType", kTextInvalidCompressionSetting, "None", RC_INVALID_COMPRESSION_SETTING, 0, true);
    return;
  }
  compressionType_ = value;
}

// --- Watchdog.

void TRelayComms::tmrTerminateTimer() {
  if (connecting_) DoMessage("ConnectingTimer", kTextConnectTimeout, "None", RC_CONNECT_TIMEOUT, 0, false);
  watchdog_->setEnabled(false);
  CloseAndWait();
}

void TRelayComms::CloseAndWait() {
  // Close returns with the socket closed; nothing is left to wait for.
  if (socket_->State() != platform::wsClosed) socket_->Close();
  // The echoes that peer still owed, and the bytes read ahead of it, went with the connection:
  // the next one's first echoes are its own.
  protocol_.OwedEchoes.clear();
  protocol_.Unread.clear();
}

// --- Helpers.

bool TRelayComms::IsSupervisorOverrideInAdditionalData(const uint8_t* data, uint32_t length) {
  return HasTag(data, length, "[V0]") && HasTag(data, length, "[SO]");
}

int16_t TRelayComms::IsConvictionsDeclaredInAdditionalData(const uint8_t* data, uint32_t length) {
  if (!HasTag(data, length, "[V0]")) return -1;
  if (HasTag(data, length, "[C0]")) return 0;
  if (HasTag(data, length, "[C1]")) return 1;
  return -1;
}

void TRelayComms::EncryptDES3(uint8_t* data, uint32_t length, const uint8_t key1[8], const uint8_t key2[8],
                              const uint8_t key3[8]) {
  relay::EncryptDES3(data, length, key1, key2, key3);
}

void TRelayComms::DecryptDES3(uint8_t* data, uint32_t length, const uint8_t key1[8], const uint8_t key2[8],
                              const uint8_t key3[8]) {
  relay::DecryptDES3(data, length, key1, key2, key3);
}

}  // namespace relay
