// TClientThread: one host session. It takes over an accepted connection, receives exactly one
// request through the session copy of the packet layer, hands it to the handler of its message
// type, waits for the host application's answer, sends the reply (and waits for the client's
// final confirmation where the request calls for one), closes its connection and ends.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "host_protocol/OfflinePackage.h"
#include "host_protocol/PacketLayer.h"
#include "host_protocol/RelayCommsU.h"
#include "platform/TThread.h"
#include "platform/TWSocket.h"

namespace relay {

// The sessions' way to their component, shared by the sessions of one activation of the host
// role. Its lock also guards the answers the component records for its sessions. DeactivateHost
// cuts it for sessions that outlive its wait: from then on they reach nothing of the component.
struct THostLink {
  std::mutex Lock;
  TRelayComms* Host = nullptr;
};

// What an answer operation records for the handler to build its reply from.
struct THostAnswer {
  uint32_t UserSecurityLevel = 0;
  uint16_t RecommendedSoftwareVersion = 0;
  // User enrolment, uploads and downloads.
  // UserSecurityLevel above serves the static download too.
  uint32_t UserReference = 0, InstitutionReference = 0, EnrollDate = 0, EnrollTime = 0;
  std::string Name, Surname;
  uint8_t NumberOfFingersAvailable = 0;
  uint16_t FingerRanking = 0, FingerQuality = 0;
  std::vector<uint8_t> Data;  // the session's copy of the downloaded finger data
  // Civil match results.
  uint32_t EstimatedTimeForResult = 0;
  std::string ResultEntries, AFISId, AFISDateTime;
  uint8_t Gender = 0, PopulationGroup = 0;
  // Host requests (type 50) and the KVLRelay upload.
  uint32_t HostRequestReference = 0;
  // EstimatedTimeForResult is shared with the results above.
};

class TClientThread : public platform::TThread {
 public:
  TClientThread(platform::TSocket socketHandle, std::shared_ptr<THostLink> link);
  ~TClientThread() override;

  void setTimeout(uint32_t ms);
  void setTimeoutResultRetrieval(uint32_t ms);
  void setApplicationType(APPLICATION_TYPE type) { Protocol.ApplicationType = type; }

  // Asks every wait of the session to end; the session then closes and ends.
  void RequestStop() { Stop = true; }
  bool StopRequested() const { return Stop; }
  // How long a new connection may take to send its first packet header (NIH and EH), in ms.
  void setFirstHeaderTimeout(uint32_t ms) { WaitLimit = ms; }

  TCommsContainer Protocol;
  std::string ThreadID;
  std::string SessionGUID;
  bool DumpFailedPackages = false;
  std::string DumpPackageDir;
  uint32_t OfflineCheckConstant = kDefaultOfflineCheckConstant;

  // Set by this thread once the peer has sent a byte; the component sheds silent sessions first.
  std::atomic<bool> HeardFrom{false};

  // Written by an answer operation (under the link's lock), read by this thread.
  std::atomic<bool> ReplyAvailable{false};
  uint8_t ReplyCode = 0;
  THostAnswer Answer;

 protected:
  void Execute() override;

 private:
  friend class TRelayComms;

  void DataAvailable(int errorCode);
  void ProcessRequest();
  void CloseSession();
  // Frees the request and gives its share of the receive budget back.
  void ReleaseRequest();
  void DoMessage(const std::string& Method, const std::string& Message, const std::string& MessageLow, int16_t Code,
                 int16_t Level, bool IsError);
  std::string SessionTag() const;
  // Raises one of the component's events with a copy of its handler taken under the link's
  // lock, so that the component may go while the handler runs. False when the link is cut or
  // the event has no handler.
  template <typename Event, typename... Args>
  bool Raise(Event TRelayComms::*event, const Args&... args) {
    Event handler;
    {
      std::lock_guard<std::mutex> lock(Link->Lock);
      if (Link->Host == nullptr) return false;
      handler = Link->Host->*event;
    }
    if (!handler) return false;
    handler(args...);
    return true;
  }

  // Handlers by message type.
  void ProcessSIGNON_REQUEST();
  // User enrolment, uploads and downloads.
  void ProcessENROLMENT_AUTH();
  void ProcessUSER_UPLOAD_REQUEST();
  void ProcessUSER_DOWNLOAD_REQUEST();
  // Civil match results.
  void ProcessCIVIL_MATCH_RESULT_DOWNLOAD(bool byApplicantID);
  void ProcessCIVIL_MATCH_RESULT_UPLOAD_REQUEST();
  // Host requests (type 50) and the KVLRelay upload.
  // The fields of Host_Request that the data types' handlers pass on.
  struct HostRequestHead {
    uint32_t UserReference = 0, StorageSerial = 0, DeviceSerial = 0;
    uint8_t SystemType = 0;
  };
  void ProcessHOST_REQUEST();
  void ProcessAudit(const HostRequestHead& head, std::span<const uint8_t> data);
  void ProcessCivilMatch(const HostRequestHead& head, std::span<const uint8_t> data);
  void ProcessCivilMatchImage(const HostRequestHead& head, std::span<const uint8_t> data);
  void ProcessOfflinePackage(uint8_t systemType, std::span<const uint8_t> package);
  // The 9-byte reply of every type-50 request, built from the answer once it has arrived.
  void ReplyFromCivilMatchAnswer(bool audit);
  // Writes a package the host could not read to the dump folder; false when it could not.
  bool DumpFailedPackage(std::span<const uint8_t> package);
  void ProcessKVLRELAY_UPLOAD_REQUEST();

  // A refusal: the reply is the code followed by zero bytes, sent without waiting.
  void Refuse(const std::string& method, uint8_t code, uint32_t replySize, const std::string& low);

  platform::TSocket SocketHandle;
  std::shared_ptr<THostLink> Link;
  std::unique_ptr<platform::TWSocket> Socket;
  std::atomic<bool> Stop{false};
  bool Closing = false;
  uint32_t WaitLimit = 10000;
  bool ConfirmationWanted = false;
  uint8_t ConfirmationType = 0;
  uint32_t ConfirmationReference = 0;
  std::vector<uint8_t> RequestData;
  std::vector<uint8_t> ReplyData;
  // Builds the reply from the recorded answer once it has arrived, so that an answer given
  // after the event handler returned is the one that is sent.
  std::function<std::vector<uint8_t>()> BuildReply;
};

}  // namespace relay
