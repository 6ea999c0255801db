#include "host_protocol/Clientthread.h"

#include <unistd.h>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/SignOnRecords.h"
#include "host_protocol/SocketChannel.h"
#include "platform/ProcessMessages.h"
#include "platform/WaitRounds.h"

namespace relay {

namespace {

constexpr int kFirstHeaderBytes = static_cast<int>(kNIHSize + kEHSize);

}  // namespace

TClientThread::TClientThread(platform::TSocket socketHandle, std::shared_ptr<THostLink> link)
    : SocketHandle(socketHandle), Link(std::move(link)) {
  FreeOnTerminate = true;
  Protocol.Timeout = 5000;
  Protocol.ResultTimeout = 10000;
  Protocol.PacketSize = 255;
  WaitLimit = kDefaultFirstHeaderTimeout;
}

TClientThread::~TClientThread() {
  Protocol.ReleaseBudget();
  // A handle that no socket took over is still ours to close.
  if (!Socket && SocketHandle != platform::kInvalidSocket) ::close(SocketHandle);
}

void TClientThread::setTimeout(uint32_t ms) { Protocol.Timeout = ms <= 1000 ? 1000 : ms; }

void TClientThread::setTimeoutResultRetrieval(uint32_t ms) { Protocol.ResultTimeout = ms <= 5000 ? 5000 : ms; }

std::string TClientThread::SessionTag() const { return "Thread ID: [" + ThreadID + "] - GUID[" + SessionGUID + "]"; }

void TClientThread::DoMessage(const std::string& Method, const std::string& Message, const std::string& MessageLow,
                              int16_t Code, int16_t, bool IsError) {
  Raise(IsError ? &TRelayComms::OnErrorMessage : &TRelayComms::OnMessage, Code, Method, Message, MessageLow);
}

void TClientThread::Execute() {
  Socket = std::make_unique<platform::TWSocket>();
  Socket->OnError = [this](platform::TWSocket*) {
    Stop = true;
    DoMessage("Execute", kTextSessionSocketError, "Error [" + std::to_string(Socket->LastError()) + "]",
              RC_SOCKET_ERROR, 0, true);
  };
  Socket->OnDataAvailable = [this](platform::TWSocket*, int errorCode) { DataAvailable(errorCode); };
  Socket->OnSessionClosed = [this](platform::TWSocket*, int) { CloseSession(); };
  Socket->MultiThreaded = true;
  Socket->LingerOnOff = platform::wsLingerOff;
  Socket->LingerTimeout = 0;
  Socket->FlushTimeout = 0;
  if (!Socket->Dup(SocketHandle)) {
    DoMessage("Execute", kTextExceptionOccured, "Setting WSocket defaults", RC_SESSION_SETUP_FAILED, 0, true);
    Stop = true;
    ::close(SocketHandle);
  }
  SocketHandle = platform::kInvalidSocket;
  Protocol.IdleRounds = 0;
  if (Stop) return;
  // Bytes that arrived before the socket took the handle over are announced only by the pump.
  if (Socket->RcvdCount() > 0) DataAvailable(0);
  // The pump runs DataAvailable, which serves the request and closes the session once the first
  // packet header is in. A connection that does not send one in time is closed: silent
  // connections must not hold the sessions that clients need.
  const auto ended = [this] { return Closing || Stop || Socket->State() == platform::wsClosed; };
  platform::WaitRounds(WaitLimit / 10, [&] { return ended() || Socket->RcvdCount() >= kFirstHeaderBytes; });
  if (!ended()) {
    if (Socket->RcvdCount() >= kFirstHeaderBytes)
      DataAvailable(0);
    else
      DoMessage("Execute", kTextNoPacketHeader, "Closed after [" + std::to_string(WaitLimit) + "] ms - " + SessionTag(),
                RC_RECEIVE_NIH_FAILED, 0, true);
  }
  CloseSession();
}

void TClientThread::DataAvailable(int) {
  const int waiting = Socket->RcvdCount();
  if (waiting <= 0) return;
  HeardFrom = true;
  // The request is read once its first header is in: the header wait is the connection's.
  if (waiting < kFirstHeaderBytes) return;
  DoMessage("DataAvailable", "Request data available", "Start ReceiveData  - " + SessionTag(), 999, 0, false);
  Socket->OnDataAvailable = nullptr;  // the packet layer reads the rest itself
  DoMessage("DataAvailable", "Request data available",
            "Client Address  - IP: [" + Socket->GetPeerAddr() + "] - " + SessionTag(), 999, 0, false);
  SocketChannel channel(*Socket, WaitStyle::SleepOnly, &Stop);
  uint8_t compression = 0;
  std::string low;
  const int16_t code =
      ReceiveData(channel, Protocol, RequestData, compression, Protocol.Timeout, low, PacketCopy::Session);
  if (code == 0)
    ProcessRequest();
  else
    DoMessage("ReceiveData", "Receive data failed  - GUID[" + SessionGUID + "]", low, code, 0, true);
  ReleaseRequest();
  CloseSession();
}

void TClientThread::ProcessRequest() {
  DoMessage("ProcessRequest", "Start processing request", "None - " + SessionTag(), 999, 0, false);
  Protocol.IdleRounds = 0;
  WaitLimit = Protocol.ResultTimeout;
  ConfirmationWanted = false;
  ReplyAvailable = false;
  BuildReply = nullptr;
  const uint8_t requestCompression = Protocol.ConfirmNIH[2];

  switch (Protocol.FirstMessageType) {
    case MT_SIGNON_REQUEST:
      ProcessSIGNON_REQUEST();
      break;
    // User enrolment, uploads and downloads.
    case MT_ENROLMENT_AUTH:
      ProcessENROLMENT_AUTH();
      break;
    case MT_USER_UPLOAD_REQUEST:
      ProcessUSER_UPLOAD_REQUEST();
      break;
    case MT_USER_DOWNLOAD_REQUEST:
      ProcessUSER_DOWNLOAD_REQUEST();
      break;
    // Civil match results.
    case MT_CIVIL_MATCH_RESULT_UPLOAD_REQUEST:
      platform::TThread::Synchronize([this] { ProcessCIVIL_MATCH_RESULT_UPLOAD_REQUEST(); });
      break;
    case MT_CIVIL_MATCH_RESULT_DOWNLOAD:
    case MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT:
      ProcessCIVIL_MATCH_RESULT_DOWNLOAD(Protocol.FirstMessageType == MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT);
      break;
    // Host requests (type 50) and the KVLRelay upload.
    case MT_HOST_REQUEST:
      ProcessHOST_REQUEST();
      break;
    case MT_KVLRELAY_UPLOAD_REQUEST:
      ProcessKVLRELAY_UPLOAD_REQUEST();
      break;
    case MT_RESERVED_51:
    case MT_RESERVED_53:
      ReplyAvailable = true;
      break;
    default:
      break;
  }
  // The handlers have passed on what they needed: the request's buffers go now, not after the
  // answer and the echoes of the reply have been waited for.
  ReleaseRequest();

  if (!ReplyAvailable) DoMessage("ProcessRequest", "Request data received", "Wait for host result", 999, 0, false);
  platform::WaitRoundsOnSocket(*Socket, WaitLimit / 10,
                               [this] { return ReplyAvailable || Stop || Socket->State() == platform::wsClosed; });
  WaitLimit = Protocol.Timeout;

  if (!ReplyAvailable) {
    DoMessage("ProcessRequest", "No reply available", "None", 999, 0, false);
  } else {
    if (BuildReply) {
      std::lock_guard<std::mutex> lock(Link->Lock);
      ReplyData = BuildReply();
    }
    DoMessage("ProcessRequest", "Reply available", "Perform SendData", 999, 0, false);
    SocketChannel channel(*Socket, WaitStyle::SleepOnly, &Stop);
    std::string low;
    const int16_t code = SendData(channel, Protocol, Protocol.FirstMessageType, ReplyData, requestCompression, low,
                                  nullptr, PacketCopy::Session);
    if (code != 0) {
      DoMessage("ProcessRequest", "SendData (Reply - " + std::to_string(code) + ") failed", low, 0, 0, true);
    } else if (ConfirmationWanted) {
      DoMessage("ProcessRequest", "Reply send", "Waiting for confirmation", 999, 0, false);
      const auto type = static_cast<CONFIRMATION_TYPE>(ConfirmationType);
      if (ReceiveFinalConfirmation(channel, Protocol, low) == 0) {
        DoMessage("ProcessRequest", "Reply confirmation received", "None", 999, 0, false);
        Raise(&TRelayComms::OnHOSTReplyConfirmation, ThreadID, static_cast<int32_t>(ConfirmationReference), type);
      } else {
        DoMessage("ProcessRequest", "Receiving reply confirmation failed", low, 0, 0, true);
        Raise(&TRelayComms::OnHOSTReplyNOConfirmation, ThreadID, static_cast<int32_t>(ConfirmationReference), type);
      }
    }
  }
  DoMessage("ProcessRequest", "Closing communication thread", "None - " + SessionTag(), 999, 0, false);
}

void TClientThread::ReleaseRequest() {
  std::vector<uint8_t>().swap(RequestData);  // clearing alone would keep the storage
  Protocol.ReleaseBudget();
}

void TClientThread::CloseSession() {
  if (Closing) return;
  Closing = true;
  if (Socket && Socket->State() != platform::wsClosed) Socket->Close();
}

void TClientThread::Refuse(const std::string& method, uint8_t code, uint32_t replySize, const std::string& low) {
  ReplyData.assign(replySize, 0);
  ReplyData[0] = code;
  ReplyAvailable = true;
  DoMessage(method, GetReplyCodeMessage(code), low, code, 0, true);
}

void TClientThread::ProcessSIGNON_REQUEST() {
  const std::string method = "ProcessSIGNON_REQUEST";
  ReplyData.clear();
  if (RequestData.size() < SignOnRequest::Size) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, SignOnReply::Size,
           "g_ui_ReceiveDataSize < sizeof( l_S_SignOnReply )");
    return;
  }
  const SignOnRequest r = SignOnRequest::Read(RequestData);
  if (r.UserReference == 0) {
    Refuse(method, RD_INVALID_REQUEST_DATA, SignOnReply::Size, "!l_ui_UserReference");
    return;
  }
  if (!ValidSignOnEnrollDate(r.EnrollDate)) {
    Refuse(method, RD_INVALID_REQUEST_DATA, SignOnReply::Size, "!ValidEnrollDate( l_ui_EnrollDate )");
    return;
  }
  if (r.SoftwareVersion == 0) {
    Refuse(method, RD_INVALID_REQUEST_DATA, SignOnReply::Size, "!l_us_SoftwareVersion");
    return;
  }
  BuildReply = [this] {
    std::vector<uint8_t> reply(SignOnReply::Size, 0);
    int32_t date = 0, time = 0;
    GetCurrentDateTimeValues(&date, &time);
    SignOnReply{ReplyCode, Answer.UserSecurityLevel, static_cast<uint32_t>(date), static_cast<uint32_t>(time),
                Answer.RecommendedSoftwareVersion}
        .Write(reply);
    return reply;
  };
  Raise(&TRelayComms::OnHOSTSignOnRequest, ThreadID, static_cast<int32_t>(r.UserReference),
        static_cast<int32_t>(r.EnrollDate), static_cast<int32_t>(r.EnrollTime),
        static_cast<int32_t>(r.SecurityFunction), static_cast<int32_t>(r.StorageSerial),
        static_cast<int32_t>(r.DeviceSerial), static_cast<int16_t>(r.SoftwareVersion));
}

}  // namespace relay
