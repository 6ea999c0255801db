// TRelayComms, host role: the listening socket, the session list, the sessions' end, the
// component socket's error and state handling (both roles), the dispatchers and the answer
// operations.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "host_protocol/Clientthread.h"
#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
#include "platform/ProcessMessages.h"
#include "platform/TTimer.h"
#include "platform/WaitRounds.h"

namespace relay {

namespace {

// Rounds in which the session list may stay the same size before DeactivateHost gives up
// waiting for the sessions to end.
constexpr int kUnchangedRoundsLimit = 100;

std::string HexThreadID(uint32_t number) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", number);
  return text;
}

}  // namespace

int TRelayComms::vNumberOfHostTheadsOpen() const { return threadsOpen_; }

void TRelayComms::setHostThreads(std::vector<std::string>* list) {
  hostThreads_ = list;
  if (!hostThreads_ || !hosting_) return;
  std::lock_guard<std::mutex> lock(link_->Lock);
  hostThreads_->clear();
  if (hostThreadList_)
    for (const Session& s : *hostThreadList_) hostThreads_->push_back(s.threadID);
}

int16_t TRelayComms::ActivateHost() {
  const std::string method = "ActivateHost";
  if (hosting_) {
    DoMessage(method, "Host allready activated", "None", 0, 1, false);
    return 0;
  }
  CloseAndWait();
  watchdog_->setEnabled(false);
  if (hostThreadList_) {
    DoMessage(method, kTextHostListExists, "Un-expected error", RC_HOST_LIST_EXISTS, 0, true);
    return RC_HOST_LIST_EXISTS;
  }
  socket_->Port = hostPort_;
  if (!ValidateHostAddress("127.0.0.1", hostPort_)) {
    DoMessage(method, kTextInvalidListeningPort, "Incorrec details:  Port[" + hostPort_ + "]",
              RC_INVALID_LISTENING_PORT, 0, true);
    return RC_INVALID_LISTENING_PORT;
  }
  threadsOpen_ = 0;
  sessionBudget_ = std::make_shared<ReceiveBudget>(receiveBudget_);
  socket_->MultiThreaded = true;
  socket_->LingerOnOff = platform::wsLingerOff;
  socket_->LingerTimeout = 0;
  socket_->FlushTimeout = 0;
  socket_->Proto = "tcp";
  socket_->Addr = listenAddress_;
  socket_->ListenBacklog = listenBacklog_;
  // Listen returns with the socket listening or closed, so the wait for it has its bound.
  if (!socket_->Listen() || socket_->State() != platform::wsListening) {
    CloseAndWait();
    DoMessage(method, kTextListenFailed, "Incorrect details:  Port[" + hostPort_ + "]", RC_LISTEN_FAILED, 0, true);
    return RC_LISTEN_FAILED;
  }
  {
    std::lock_guard<std::mutex> lock(link_->Lock);
    hostThreadList_ = std::make_unique<std::vector<Session>>();
  }
  hosting_ = true;
  if (hostThreads_) hostThreads_->clear();
  socket_->OnSessionAvailable = [this](platform::TWSocket*, int errorCode) { HostSessionAvailable(errorCode); };
  DoMessage(method, "Host activated", "None", 0, 0, false);
  return 0;
}

bool TRelayComms::PeerAllowed(platform::TSocket handle) const {
  if (allowedPeers_.empty()) return true;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::find(allowedPeers_.begin(), allowedPeers_.end(), text) != allowedPeers_.end();
}

void TRelayComms::CloseSilentSessionsPastHighWater() {
  int closed = 0;
  {
    std::lock_guard<std::mutex> lock(link_->Lock);
    int running = 0;
    for (const Session& s : *hostThreadList_) running += s.thread->StopRequested() ? 0 : 1;
    // Oldest first: the newest silent connections may still be about to speak.
    for (const Session& s : *hostThreadList_) {
      if (running < sessionHighWater_) break;
      if (s.thread->StopRequested() || s.thread->HeardFrom) continue;
      s.thread->RequestStop();
      --running;
      ++closed;
    }
  }
  if (closed > 0)
    DoMessage("HostSessionAvailable", kTextSilentSessionClosed,
              "High-water mark [" + std::to_string(sessionHighWater_) + "] - Sessions closed [" +
                  std::to_string(closed) + "]",
              RC_PEER_REFUSED, 0, true);
}

void TRelayComms::HostSessionAvailable(int) {
  const std::string method = "HostSessionAvailable";
  DoMessage(method, "Incomming communicatoin session", "None", 999, 2, false);
  const platform::TSocket handle = socket_->Accept();
  if (handle == platform::kInvalidSocket) return;
  CloseSilentSessionsPastHighWater();
  // Each session is a thread: beyond the ceiling a connection is not served at all.
  if (threadsOpen_ >= maxSessions_) {
    ::close(handle);
    DoMessage(method, kTextPeerRefused, "Session ceiling reached [" + std::to_string(maxSessions_) + "]",
              RC_PEER_REFUSED, 0, true);
    return;
  }
  if (!PeerAllowed(handle)) {
    ::close(handle);
    DoMessage(method, kTextPeerRefused, "Peer not in the allowed list", RC_PEER_REFUSED, 0, true);
    return;
  }
  // The session owns the handle from here; if it is never started, its destructor closes it.
  auto session = std::make_unique<TClientThread>(handle, link_);
  session->setTimeout(protocol_.Timeout);
  session->setTimeoutResultRetrieval(protocol_.ResultTimeout);
  session->setApplicationType(protocol_.ApplicationType);
  session->setFirstHeaderTimeout(firstHeaderTimeout_);
  session->ThreadID = HexThreadID(++nextSessionNumber_);
  session->DumpFailedPackages = dumpFailedPackages_;
  session->DumpPackageDir = dumpPackageDir_;
  session->SessionGUID = QUuid::createUuid().toString().toStdString();
  session->Protocol.MaxMessageSize = protocol_.MaxMessageSize;
  session->Protocol.Budget = sessionBudget_;
  session->OfflineCheckConstant = vOfflineCheckConstant();
  // Runs on the main thread, which is the only one that cuts the link.
  session->OnTerminate = [link = link_](platform::TThread* sender) {
    if (link->Host) link->Host->ClientThreadTerminate(static_cast<TClientThread*>(sender));
  };
  const std::string threadID = session->ThreadID;
  {
    std::lock_guard<std::mutex> lock(link_->Lock);
    hostThreadList_->push_back({threadID, session.get()});
  }
  if (hostThreads_) hostThreads_->push_back(threadID);
  ++threadsOpen_;
  session.release()->Start();  // frees itself when it ends
  DoMessage(method, "Client thread created", "Thread ID:  [" + threadID + "]", 999, 2, false);
}

void TRelayComms::ClientThreadTerminate(TClientThread* session) {
  const std::string method = "ClientThreadTerminate";
  DoMessage(method, "Thread termination activated", "None", 999, 2, false);
  std::string ended;
  {
    std::lock_guard<std::mutex> lock(link_->Lock);
    if (hostThreadList_) {
      const auto it = std::find_if(hostThreadList_->begin(), hostThreadList_->end(),
                                   [&](const Session& s) { return s.thread == session; });
      if (it != hostThreadList_->end()) {
        const auto position = it - hostThreadList_->begin();
        ended = it->threadID;
        hostThreadList_->erase(it);
        if (hostThreads_ && position < static_cast<std::ptrdiff_t>(hostThreads_->size()))
          hostThreads_->erase(hostThreads_->begin() + position);
      }
    }
  }
  // The session counts as open until its end has been seen, listed or not.
  --threadsOpen_;
  if (ended.empty()) {
    DoMessage(method, kTextThreadNotFound, "None", RC_THREAD_NOT_FOUND, 0, true);
    return;
  }
  DoMessage(method, "Client thread terminated", "Thread ID:  [" + ended + "]", 999, 2, false);
}

void TRelayComms::DisconnectAll() {
  {
    std::lock_guard<std::mutex> lock(link_->Lock);
    if (!hostThreadList_) return;
    for (const Session& s : *hostThreadList_) s.thread->RequestStop();
  }
  // Ending sessions hand their end to this thread, which removes them from the list.
  size_t lastSize = SIZE_MAX;
  int unchangedRounds = 0;
  for (;;) {
    size_t size;
    {
      std::lock_guard<std::mutex> lock(link_->Lock);
      size = hostThreadList_->size();
    }
    if (size == 0 || unchangedRounds > kUnchangedRoundsLimit) break;
    unchangedRounds = size == lastSize ? unchangedRounds + 1 : 0;
    lastSize = size;
    platform::WaitAndProcessMessages(platform::kRound);
  }
}

int16_t TRelayComms::DeactivateHost() {
  const std::string method = "DeactivateHost";
  socket_->OnSessionAvailable = nullptr;
  if (!hosting_) {
    DoMessage(method, "Host allready deactivated", "None", 0, 1, false);
    return 0;
  }
  if (!hostThreadList_) {
    DoMessage(method, kTextNoHostList, "Un-expected error", RC_NO_HOST_LIST, 0, true);
    return RC_NO_HOST_LIST;
  }
  DisconnectAll();
  int16_t result = 0;
  // Sessions end after their stop request unless an event handler holds them; they get the
  // configured time, and those still running then are let go.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(sessionEndTimeout_);
  while (threadsOpen_ > 0 && std::chrono::steady_clock::now() < giveUp)
    platform::WaitAndProcessMessages(platform::kRound);
  if (threadsOpen_ != 0) {
    DoMessage(method, kTextHostThreadsOpen, "Number of threads:  [" + std::to_string(threadsOpen_) + "]",
              RC_HOST_THREADS_OPEN, 0, true);
    result = RC_HOST_THREADS_OPEN;
    {
      std::lock_guard<std::mutex> lock(link_->Lock);
      link_->Host = nullptr;
    }
    link_ = std::make_shared<THostLink>();
    link_->Host = this;
  }
  {
    std::lock_guard<std::mutex> lock(link_->Lock);
    hostThreadList_.reset();
  }
  threadsOpen_ = 0;
  CloseAndWait();
  hosting_ = false;
  DoMessage(method, "Host deactivated", "None", 0, 0, false);
  return result;
}

void TRelayComms::HostSocketError() {
  DoMessage("HostSocketError", kTextSocketError, "None", RC_SOCKET_ERROR, 0, true);
  if (hosting_) DeactivateHost();
  CloseAndWait();
}

void TRelayComms::SocketChangeState(int, int newState) {
  const std::string method = "SocketChangeState";
  const auto invalid = [&](const char* message, const char* low, int16_t code) {
    DoMessage(method, message, low, code, 0, true);
    if (hosting_)
      DeactivateHost();
    else
      CloseAndWait();
  };
  switch (newState) {
    case platform::wsInvalidState:
      invalid(kTextInvalidSocketState, "None", RC_INVALID_SOCKET_STATE);
      break;
    case platform::wsOpened:
      DoMessage(method, "Socket opened", "None", 999, 1, false);
      break;
    case platform::wsBound:
      DoMessage(method, "Socket bound", "None", 999, 1, false);
      break;
    case platform::wsConnecting:
      DoMessage(method, "Connecting", "None", 999, 1, false);
      break;
    case platform::wsConnected:
      DoMessage(method, "Connected to host", "None", 999, 1, false);
      break;
    case platform::wsAccepting:
      DoMessage(method, "Accepting client connection", "None", 999, 1, false);
      break;
    case platform::wsListening:
      DoMessage(method, "Listening for client connections", "None", 999, 1, false);
      break;
    case platform::wsClosed:
      DoMessage(method, "Connection closed", "None", 999, 0, false);
      break;
    default:
      busy_ = false;
      invalid(kTextUnknownSocketState, "Un-expected error", RC_UNKNOWN_SOCKET_STATE);
      break;
  }
}

// --- Dispatchers.

void TRelayComms::HOSTMessage(int16_t ErrorCode, const std::string& Method, const std::string& Message,
                              const std::string& MessageLow) {
  if (OnMessage) OnMessage(ErrorCode, Method, Message, MessageLow);
}

void TRelayComms::HOSTErrorMessage(int16_t ErrorCode, const std::string& Method, const std::string& Message,
                                   const std::string& MessageLow) {
  if (OnErrorMessage) OnErrorMessage(ErrorCode, Method, Message, MessageLow);
}

void TRelayComms::HOSTReplyConfirmationReceived(const std::string& ThreadID, int32_t Reference,
                                                CONFIRMATION_TYPE Type) {
  if (OnHOSTReplyConfirmation) OnHOSTReplyConfirmation(ThreadID, Reference, Type);
}

void TRelayComms::HOSTReplyNOConfirmationReceived(const std::string& ThreadID, int32_t Reference,
                                                  CONFIRMATION_TYPE Type) {
  if (OnHOSTReplyNOConfirmation) OnHOSTReplyNOConfirmation(ThreadID, Reference, Type);
}

void TRelayComms::HOSTSignOnRequestReceived(const std::string& ThreadID, int32_t UserReference, int32_t EnrollDate,
                                            int32_t EnrollTime, int32_t SecurityFunction, int32_t StorageSerial,
                                            int32_t DeviceSerial, int16_t SoftwareVersion) {
  if (OnHOSTSignOnRequest)
    OnHOSTSignOnRequest(ThreadID, UserReference, EnrollDate, EnrollTime, SecurityFunction, StorageSerial, DeviceSerial,
                        SoftwareVersion);
}

// --- Answer operations.

bool TRelayComms::AnswerSession(const std::string& threadID, const std::function<void(TClientThread&)>& record) {
  std::lock_guard<std::mutex> lock(link_->Lock);
  if (!hostThreadList_) return false;
  for (const Session& s : *hostThreadList_) {
    if (s.threadID != threadID) continue;
    record(*s.thread);
    s.thread->ReplyAvailable = true;
    return true;
  }
  return false;
}

bool TRelayComms::HOSTSignOnProcessed(const std::string& ThreadID, uint32_t UserSecurityLevel,
                                      uint16_t RecommendedSoftwareVersion, uint8_t ReplyCode) {
  return AnswerSession(ThreadID, [&](TClientThread& session) {
    session.ReplyCode = ReplyCode;
    session.Answer.UserSecurityLevel = UserSecurityLevel;
    session.Answer.RecommendedSoftwareVersion = RecommendedSoftwareVersion;
  });
}

}  // namespace relay
