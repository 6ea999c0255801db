// TRelayComms: the component that speaks the host protocol, as a client (one short connection
// per request) and as a listening host (one session thread per accepted connection).
//
// Published properties are members read through accessors named as the property and written
// through the documented setters, which apply the documented limits and report refusals through
// DoMessage. Events are std::function members; an unassigned event is not called.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_protocol/CivilMatchResults.h"
#include "host_protocol/HostRequest.h"
#include "host_protocol/OfflinePackage.h"
#include "host_protocol/PacketLayer.h"
#include "host_protocol/Relaycommfunctions.h"
#include "platform/DeviceClock.h"
#include "platform/TWSocket.h"

namespace components {
class TCGauge;
}  // namespace components
namespace platform {
class TTimer;
}  // namespace platform

namespace relay {

class TClientThread;
struct THostLink;

// --- Event types of the messages and the client replies.
using TET_Message = std::function<void(int16_t ErrorCode, const std::string& Method, const std::string& Message,
                                       const std::string& MessageLow)>;
using TET_ReplyNoData = std::function<void(int16_t ReplyCode, const std::string& ReplyMessage)>;
using TET_ReplySignOn = std::function<void(int16_t ReplyCode, const std::string& ReplyMessage,
                                           int32_t UserSecurityLevel, int16_t RecommendedSoftwareVersion)>;
using TET_ReplyStaticDownload = std::function<void(
    int16_t ReplyCode, const std::string& ReplyMessage, int32_t UserReference, int32_t InstitutionReference,
    const std::string& Name, const std::string& Surname, int32_t UserSecurityLevel, int32_t EnrollDate,
    int32_t EnrollTime, int16_t NumberOfFingersAvailable)>;
using TET_ReplyDataDownload =
    std::function<void(int16_t ReplyCode, const std::string& ReplyMessage, int16_t FingerRanking, int16_t FingerQuality,
                       uint16_t DataSize, const uint8_t* Data)>;
using TET_ReplyAudit =
    std::function<void(int16_t ReplyCode, const std::string& ReplyMessage, int32_t HostRequestReference)>;
using TET_ReplyCivilMatch = std::function<void(int16_t ReplyCode, const std::string& ReplyMessage,
                                               int32_t HostRequestReference, int32_t EstimatedTimeForResult)>;

// --- Host role: confirmation after a result download, and the request events.
enum CONFIRMATION_TYPE : uint8_t { CIVIL_MATCH_RESULT_DOWNLOAD = 0 };

using TET_ClientReplyConfirmation =
    std::function<void(const std::string& ThreadID, int32_t Reference, CONFIRMATION_TYPE ConfirmationType)>;
using TET_RequestSignOn =
    std::function<void(const std::string& ThreadID, int32_t UserReference, int32_t EnrollDate, int32_t EnrollTime,
                       int32_t SecurityFunction, int32_t StorageSerial, int32_t DeviceSerial, int16_t SoftwareVersion)>;

// User enrolment, uploads and downloads.
// The closing request of a user upload says which upload it completes.
enum COMPLETION_TYPE : uint8_t { COMP_USER_MINUTIA_UPLOAD = 0, COMP_USER_IMAGE_UPLOAD = 1 };
// What a user download asks for; 2 and 3 pass the client and are refused by the host.
enum DOWNLOAD_TYPE : uint8_t { DLT_USER_DETAIL = 0, DLT_MINUTIA = 1, DLT_IMAGE = 4, DLT_MINUTIA_AWARE = 5 };
// Data type byte of the user upload head and of the user download reply head.
enum USER_DATA_TYPE : uint8_t { S_NO_DATA = 0, S_USER_DETAIL = 1, S_COMPLETION = 5, S_FINGER = 6 };

// Part sizes are unsigned: they are the record's 16-bit fields and reach 65535.
using TET_RequestEnrolmentAuth =
    std::function<void(const std::string& ThreadID, int32_t EnrollingUserReference, const std::string& UserIdentifier,
                       int32_t StorageSerial, int32_t DeviceSerial, const std::string& EnrollPassword)>;
using TET_RequestUserUpload = std::function<void(
    const std::string& ThreadID, int32_t EnrollingUserReference, int32_t UserReference, int32_t StorageSerial,
    int32_t DeviceSerial, int32_t EnrollDate, int32_t EnrollTime, int16_t FingerNumber, int16_t FingerRanking,
    int16_t FingerQuality, uint16_t ClasificationSize, const uint8_t* Clasification, uint16_t MinutiaSize,
    const uint8_t* Minutia, uint16_t VectorSize, const uint8_t* Vector, uint16_t ImageSize, const uint8_t* Image)>;
using TET_RequestUserStaticDownload =
    std::function<void(const std::string& ThreadID, const std::string& UserIdentifier, int32_t StorageSerial,
                       int32_t DeviceSerial, int16_t MessageVersion)>;
using TET_RequestUserDataDownload =
    std::function<void(const std::string& ThreadID, const std::string& UserIdentifier, int32_t StorageSerial,
                       int32_t DeviceSerial, int16_t FingerNumber, uint8_t DownloadType)>;
using TET_RequestUserUploadCompletion = std::function<void(
    const std::string& ThreadID, int32_t EnrollingUserReference, int32_t UserReference, int32_t StorageSerial,
    int32_t DeviceSerial, int32_t EnrollDate, int32_t EnrollTime, COMPLETION_TYPE CompletionType)>;

// Civil match results.
using TET_ReplyCivilMatchResult_V2 =
    std::function<void(int16_t ReplyCode, const std::string& ReplyMessage, int32_t HostRequestReference,
                       const std::string& AFISId, const std::string& AFISDateTime, CIVIL_MATCH_RESULT_TYPE ResultType,
                       uint8_t WantedFlag, uint8_t Gender, uint8_t PopulationGroup, const std::string& ResultEntries)>;
using TET_RequestCivilMatchResultUpload =
    std::function<void(const std::string& ThreadID, int32_t HostRequestReference, const std::string& AFISId,
                       const std::string& i_a_AFISRequestDateTime, const std::string& i_a_AFISAnswerDateTime,
                       CIVIL_MATCH_RESULT_TYPE ResultType, uint8_t WantedFlag, uint8_t Gender, uint8_t PopulationGroup,
                       int32_t MatchScore)>;
using TET_RequestCivilMatchResult =
    std::function<void(const std::string& ThreadID, int32_t UserReference, int32_t HostRequestReference)>;
using TET_RequestCivilMatchResultUsingApplicantID =
    std::function<void(const std::string& ThreadID, const std::string& ApplicantID, int32_t HostRequestReference)>;

// Host requests (type 50) and the KVLRelay upload.
// An offline data package received by the host, as the package reader gave it. The data are
// valid only while the event runs.
struct TRequestCivilMatchImageOffline {
  int32_t CaptureModlueVersion = 0, UploadModlueVersion = 0, IntegratorKey = 0;
  PackageGUID GUID{};
  int32_t StorageSerial = 0, DeviceSerial = 0, RequestReference = 0;
  uint8_t SystemType = 0;
  ApplicantStaticData StaticData;   // CaptureIdentifier to PopulationGroup
  FingerSlots<FingerData> Fingers;  // in package order; FingerNumber 0 beyond the last
  std::string UserID;
  int32_t UserDataLength = 0;
  uint8_t UserDataVersion = 0;
  std::vector<uint8_t> UserData;
  int32_t AdditionalDataSize = 0;
  std::vector<uint8_t> AdditionalData;
};
using TET_RequestCivilMatchImageOffline =
    std::function<void(const std::string& ThreadID, const TRequestCivilMatchImageOffline& Request)>;

// What an audit entry records (ValidAuditActionType).
enum AUDIT_ACTION_TYPE : uint8_t {
  AUDIT_SOFTWARE_ERROR = 0,
  AUDIT_COMMUNICATION_ERROR = 1,
  AUDIT_DATABASE_ERROR = 2,
  AUDIT_USER_ERROR = 3,
  AUDIT_FRAUD_ATTEMPT = 4,
  AUDIT_REQUEST = 5,
};
using TET_RequestAudit =
    std::function<void(const std::string& ThreadID, int32_t UserReference, int32_t StorageSerial, int32_t DeviceSerial,
                       int32_t RequestReference, uint8_t ActionType, const std::string& AuditDetail)>;

// A civil match with templates received by the host. Positions without a finger hold
// FingerNumber 0 and no data; images are not passed on.
struct TRequestCivilMatch {
  int32_t UserReference = 0, StorageSerial = 0, DeviceSerial = 0, RequestReference = 0;
  uint8_t SystemType = 0;
  std::string CaptureIdentifier;
  uint8_t Gender = 0, PopulationGroup = 0;
  std::array<FingerData, kTemplateFingerSlots> Fingers;
};
using TET_RequestCivilMatch = std::function<void(const std::string& ThreadID, const TRequestCivilMatch& Request)>;

// A civil match with images, static data and additional data received by the host.
struct TRequestCivilMatchImageWithAdditionalData {
  int32_t UserReference = 0, StorageSerial = 0, DeviceSerial = 0, RequestReference = 0;
  uint8_t SystemType = 0;
  ApplicantStaticData StaticData;   // CaptureIdentifier to PopulationGroup
  FingerSlots<FingerData> Fingers;  // in request order; FingerNumber 0 beyond the last
  int32_t AdditionalDataSize = 0;
  std::vector<uint8_t> AdditionalData;
};
using TET_RequestCivilMatchImageWithAdditionalData =
    std::function<void(const std::string& ThreadID, const TRequestCivilMatchImageWithAdditionalData& Request)>;

// Templates uploaded to KVLRelay under the host's reference of their civil match request.
// Positions without a finger hold FingerNumber 0, no minutiae, no vector and 72 zero bytes of
// classification.
struct TRequestKVLRelayUpload {
  int32_t HostRequestReference = 0, UserReference = 0, StorageSerial = 0, DeviceSerial = 0, RequestReference = 0;
  uint8_t RequestPriority = 0, SystemType = 0;
  std::string CaptureIdentifier;
  uint8_t Gender = 0, PopulationGroup = 0;
  std::array<FingerData, kTemplateFingerSlots> Fingers;
};
using TET_RequestKVLRelayUpload =
    std::function<void(const std::string& ThreadID, const TRequestKVLRelayUpload& Request)>;

// How long a new host session waits for its first packet header before it closes, in ms.
constexpr uint32_t kDefaultFirstHeaderTimeout = 2000;

class TRelayComms : public TOfflinePackages {
 public:
  TRelayComms();
  ~TRelayComms();
  TRelayComms(const TRelayComms&) = delete;
  TRelayComms& operator=(const TRelayComms&) = delete;

  // --- Published properties (read side).
  const std::string& vComponentVersionString() const { return componentVersionString_; }
  int vComponentVersion() const { return 10600; }
  int16_t vLastReturnCode() const { return lastReturnCode_; }
  const std::string& vLastMethod() const { return lastMethod_; }
  const std::string& vLastMessage() const { return lastMessage_; }
  const std::string& vLastMessage1() const { return lastMessage_; }
  const std::string& vLastMessageLow() const { return lastMessageLow_; }
  const std::string& vLastErrorMethod() const { return lastErrorMethod_; }
  const std::string& vLastErrorMessage() const { return lastErrorMessage_; }
  const std::string& vLastErrorMessage1() const { return lastErrorMessage1_; }
  const std::string& vLastErrorMessageLow() const { return lastErrorMessageLow_; }
  int vClientReference() const { return clientReference_; }
  int vNumberOfHostTheadsOpen() const;
  bool vShowErrorMessages() const { return showErrorMessages_; }
  std::vector<std::string>* vHostThreads() const { return hostThreads_; }
  int16_t vMessageLevel() const { return messageLevel_; }
  APPLICATION_TYPE vApplicationType() const { return protocol_.ApplicationType; }
  uint8_t vDataOwningStation() const { return protocol_.DataOwningStation; }
  uint8_t vRemoteApplicationID() const { return protocol_.RemoteApplicationID; }
  int vHostControlID() const { return static_cast<int>(protocol_.HostControlID); }
  int vTimeout() const { return static_cast<int>(protocol_.Timeout); }
  int vPacketSize() const { return packetSize_; }
  int vTimeoutResultRetrieval() const { return static_cast<int>(protocol_.ResultTimeout); }
  bool vValidateHostIP() const { return validateHostIP_; }
  const std::string& vHostIP() const { return hostIP_; }
  const std::string& vHostIPSecondary() const { return hostIPSecondary_; }
  const std::string& vHostPort() const { return hostPort_; }
  int16_t vCompressionType() const { return compressionType_; }
  const std::string& vDumpPackageDir() const { return dumpPackageDir_; }
  bool vDumpFailedPackages() const { return dumpFailedPackages_; }
  // Not published by the original: the ceiling on one received message, and the address the
  // host role listens on (loopback unless configured).
  uint32_t vMaxMessageSize() const { return protocol_.MaxMessageSize; }
  const std::string& vListenAddress() const { return listenAddress_; }

  // --- Setters.
  void setShowErrorMessages(bool value) { showErrorMessages_ = value; }
  void setHostThreads(std::vector<std::string>* list);
  void setMessageLevel(int16_t value);
  void setApplicationType(APPLICATION_TYPE value);
  void setDataOwningStation(uint8_t value);
  void setRemoteApplicationID(uint8_t value);
  void setHostControlID(int value) { protocol_.HostControlID = static_cast<uint32_t>(value); }
  void setTimeout(int value);
  void setPacketSize(int value);
  void setTimeoutResultRetrieval(int value);
  void setValidateHostIP(bool value) { validateHostIP_ = value; }
  void setHostIP(const std::string& value) { hostIP_ = value; }
  void setHostIPSecondary(const std::string& value) { hostIPSecondary_ = value; }
  void setHostPort(const std::string& value) { hostPort_ = value; }
  void setCompressionType(int16_t value);
  void setDumpDir(const std::string& value) { dumpPackageDir_ = value; }
  void setDumpPackage(bool value) { dumpFailedPackages_ = value; }
  void setMaxMessageSize(uint32_t value) { protocol_.MaxMessageSize = value; }
  void setListenAddress(const std::string& value) { listenAddress_ = value; }
  // How long DeactivateHost (and so the destructor) waits for sessions to end, in ms. Sessions
  // still running then (an event handler that does not return) are let go: DeactivateHost
  // returns -33 and they reach nothing of the component any more.
  int vSessionEndTimeout() const { return sessionEndTimeout_; }
  // Connections the system queues for the host role before it accepts them; the system's
  // maximum unless set (a burst of clients then sees no dropped connections).
  int vListenBacklog() const { return listenBacklog_; }
  void setListenBacklog(int value) { listenBacklog_ = value < 1 ? 1 : value; }
  // Sessions the host role runs at once; a connection beyond them is closed at once and reported.
  int vMaxSessions() const { return maxSessions_; }
  void setMaxSessions(int value) { maxSessions_ = value < 1 ? 1 : value; }
  // Bytes the receive buffers of all sessions may hold together (taken when the host role is
  // activated); a message beyond it is refused with -129. vMaxMessageSize is the ceiling of the
  // message types that carry packages and images; the others have fixed ceilings of their own.
  uint64_t vReceiveBudget() const { return receiveBudget_; }
  void setReceiveBudget(uint64_t value) { receiveBudget_ = value; }
  void setSessionEndTimeout(int value) { sessionEndTimeout_ = value < 0 ? 0 : value; }
  // How long a new connection may take to send its first packet header, in ms; one that takes
  // longer is closed, so that silent connections cannot hold the sessions.
  uint32_t vFirstHeaderTimeout() const { return firstHeaderTimeout_; }
  void setFirstHeaderTimeout(uint32_t value) { firstHeaderTimeout_ = value < 10 ? 10 : value; }
  // Sessions from which a new connection closes the oldest sessions that have sent nothing yet,
  // so that a flood of silent connections leaves room for the clients that speak.
  int vSessionHighWater() const { return sessionHighWater_; }
  void setSessionHighWater(int value) { sessionHighWater_ = value < 1 ? 1 : value; }
  // Peers the host role accepts; empty accepts every peer.
  void setAllowedPeers(std::vector<std::string> addresses) { allowedPeers_ = std::move(addresses); }
  // The optional gauge that later requests drive: its maximum becomes the request's packet
  // count and its progress follows the packets sent. The gauge must outlive its use here.
  void setProgressGauge(components::TCGauge* gauge) { gauge_ = gauge; }

  // Where an error would have been shown in a message box; the default writes it to stderr.
  std::function<void(const std::string& text)> ShowMessage;

  // --- Reporting and helpers.
  void DoMessage(const std::string& Method, const std::string& Message, const std::string& MessageLow, int16_t Code,
                 int16_t Level, bool IsError) override;
  void tmrTerminateTimer();
  static bool IsSupervisorOverrideInAdditionalData(const uint8_t* data, uint32_t length);
  static int16_t IsConvictionsDeclaredInAdditionalData(const uint8_t* data, uint32_t length);
  static void EncryptDES3(uint8_t* data, uint32_t length, const uint8_t key1[8], const uint8_t key2[8],
                          const uint8_t key3[8]);
  static void DecryptDES3(uint8_t* data, uint32_t length, const uint8_t key1[8], const uint8_t key2[8],
                          const uint8_t key3[8]);

  // --- Published events.
  TET_Message OnMessage;
  TET_Message OnErrorMessage;
  TET_ClientReplyConfirmation OnHOSTReplyConfirmation;
  TET_ClientReplyConfirmation OnHOSTReplyNOConfirmation;
  TET_RequestSignOn OnHOSTSignOnRequest;
  TET_ReplySignOn OnCLIENTSignOnReply;
  TET_ReplyNoData OnCLIENTEnrolmentAuthReply;
  TET_ReplyNoData OnCLIENTUserDataUploadReply;
  TET_ReplyStaticDownload OnCLIENTUserStaticDownloadReply;
  TET_ReplyDataDownload OnCLIENTUserDataDownloadReply;
  TET_ReplyNoData OnCLIENTUserUploadCompleteReply;
  TET_ReplyAudit OnCLIENTAuditReply;
  TET_ReplyCivilMatch OnCLIENTCivilMatchReply;
  TET_ReplySignOn OnCLIENTKVLRelayUploadReply;
  TET_ReplyNoData OnCLIENTCivilMatchResultUploadReply;
  TET_ReplyCivilMatch OnCLIENTCivilMatchResultNotReadyReply;

  // User enrolment, uploads and downloads.
  TET_RequestEnrolmentAuth OnHOSTEnrolmentAuthRequest;
  TET_RequestUserUpload OnHOSTUserUploadRequest;
  TET_RequestUserStaticDownload OnHOSTUserStaticDownloadRequest;
  TET_RequestUserDataDownload OnHOSTUserDataDownloadRequest;
  TET_RequestUserUploadCompletion OnHOSTUserUploadCompletion;

  int16_t PerformEnrolmentAuth(uint32_t EnrollingUserReference, const std::string& UserIdentifier,
                               uint32_t StorageSerial, uint32_t DeviceSerial, const std::string& EnrollPassword);
  // Clasification, when given, points to 72 bytes. The buffers are read during the call only.
  int16_t PerformUserDataUpload(uint32_t EnrollingUserReference, uint32_t UserReference, uint32_t StorageSerial,
                                uint32_t DeviceSerial, uint32_t EnrollDate, uint32_t EnrollTime, uint16_t FingerNumber,
                                uint16_t FingerRanking, uint16_t FingerQuality, uint16_t MinutiaSize,
                                const uint8_t* Minutia, uint16_t VectorSize, const uint8_t* Vector,
                                const uint8_t* Clasification, uint16_t ImageSize, const uint8_t* Image);
  int16_t PerformUserUploadCompletion(uint32_t EnrollingUserReference, uint32_t UserReference, uint32_t StorageSerial,
                                      uint32_t DeviceSerial, uint32_t EnrollDate, uint32_t EnrollTime,
                                      COMPLETION_TYPE CompletionType);
  int16_t PerformUserStaticDownload(const std::string& UserIdentifier, uint32_t StorageSerial, uint32_t DeviceSerial);
  int16_t PerformUserMinutiaDownload(const std::string& UserIdentifier, uint32_t StorageSerial, uint32_t DeviceSerial,
                                     uint16_t FingerNumber);
  int16_t PerformUserDataDownload(const std::string& UserIdentifier, uint32_t StorageSerial, uint32_t DeviceSerial,
                                  uint16_t FingerNumber, uint8_t DownloadType);

  void HOSTEnrolmentAuthRequestReceived(const std::string& ThreadID, int32_t EnrollingUserReference,
                                        const std::string& UserIdentifier, int32_t StorageSerial, int32_t DeviceSerial,
                                        const std::string& EnrollPassword);
  void HOSTUserUploadRequestReceived(const std::string& ThreadID, int32_t EnrollingUserReference, int32_t UserReference,
                                     int32_t StorageSerial, int32_t DeviceSerial, int32_t EnrollDate,
                                     int32_t EnrollTime, int16_t FingerNumber, int16_t FingerRanking,
                                     int16_t FingerQuality, uint16_t ClasificationSize, const uint8_t* Clasification,
                                     uint16_t MinutiaSize, const uint8_t* Minutia, uint16_t VectorSize,
                                     const uint8_t* Vector, uint16_t ImageSize, const uint8_t* Image);
  void HOSTUserStaticDownloadRequestReceived(const std::string& ThreadID, const std::string& UserIdentifier,
                                             int32_t StorageSerial, int32_t DeviceSerial, int16_t MessageVersion);
  void HOSTUserDataDownloadRequestReceived(const std::string& ThreadID, const std::string& UserIdentifier,
                                           int32_t StorageSerial, int32_t DeviceSerial, int16_t FingerNumber,
                                           uint8_t DownloadType);
  void HOSTUserUploadCompletionReceived(const std::string& ThreadID, int32_t EnrollingUserReference,
                                        int32_t UserReference, int32_t StorageSerial, int32_t DeviceSerial,
                                        int32_t EnrollDate, int32_t EnrollTime, COMPLETION_TYPE CompletionType);
  bool HOSTEnrolmentAuthProcessed(const std::string& ThreadID, uint8_t ReplyCode);
  bool HOSTUserUploadProcessed(const std::string& ThreadID, uint8_t ReplyCode);
  bool HOSTUserUploadCompletionProcessed(const std::string& ThreadID, uint8_t ReplyCode);
  bool HOSTUserStaticDownloadProcessed(const std::string& ThreadID, uint8_t ReplyCode, uint32_t UserReference,
                                       uint32_t InstitutionReference, const std::string& Name,
                                       const std::string& Surname, uint32_t UserSecurityLevel, uint32_t EnrollDate,
                                       uint32_t EnrollTime, uint16_t NumberOfFingersAvailable);
  // Copies DataSize bytes of Data at once; a null Data records no data.
  bool HOSTUserDataDownloadProcessed(const std::string& ThreadID, uint8_t ReplyCode, uint16_t FingerRanking,
                                     uint16_t FingerQuality, uint16_t DataSize, const uint8_t* Data);

 private:
  // Both finger downloads: one request, one reply check; minutiaForm keeps the minutia
  // download's 512-byte limit and texts.
  int16_t UserFingerDownload(const std::string& method, const std::string& UserIdentifier, uint32_t StorageSerial,
                             uint32_t DeviceSerial, uint16_t FingerNumber, uint8_t DownloadType, bool minutiaForm);

 public:
  // Civil match results.
  TET_ReplyCivilMatchResult_V2 OnCLIENTCivilMatchResultReply;
  TET_RequestCivilMatchResultUpload OnHOSTCivilMatchResultUploadRequest;
  TET_RequestCivilMatchResult OnHOSTCivilMatchResultRequest;
  TET_RequestCivilMatchResultUsingApplicantID OnHOSTCivilMatchResultRequestUsingApplicantID;

  int16_t PerformHOST_REQUESTCivilMatchResult(uint32_t UserReference, uint32_t HostRequestReference);
  int16_t PerformHOST_REQUESTCivilMatchResultUsingApplicantID(const std::string& ApplicantID,
                                                              uint32_t HostRequestReference);
  int16_t PerformCivilMatchResultUpload(uint32_t HostRequestReference, CIVIL_MATCH_RESULT_TYPE ResultType,
                                        const std::string& AFISId, uint8_t Gender, uint8_t PopulationGroup,
                                        uint8_t WantedFlag);
  int16_t PerformCivilMatchResultUpload_V2(uint32_t HostRequestReference, CIVIL_MATCH_RESULT_TYPE ResultType,
                                           const std::string& AFISId, const std::string& AFISRequestDateTime,
                                           const std::string& AFISAnswerDateTime, uint8_t Gender,
                                           uint8_t PopulationGroup, uint8_t WantedFlag, uint32_t MatchScore);

  void HOSTCivilMatchResultUploadRequestReceived(const std::string& ThreadID, int32_t HostRequestReference,
                                                 const std::string& AFISId, const std::string& AFISRequestDateTime,
                                                 const std::string& AFISAnswerDateTime,
                                                 CIVIL_MATCH_RESULT_TYPE ResultType, uint8_t WantedFlag, uint8_t Gender,
                                                 uint8_t PopulationGroup, int32_t MatchScore);
  void HOSTCivilMatchResultRequestReceived(const std::string& ThreadID, int32_t UserReference,
                                           int32_t HostRequestReference);
  void HOSTCivilMatchResultRequestReceivedUsingApplicantID(const std::string& ThreadID, const std::string& ApplicantID,
                                                           int32_t HostRequestReference);
  bool HOSTCivilMatchResultUploadRequestProcessed(const std::string& ThreadID, uint8_t ReplyCode);
  bool HOSTCivilMatchResultRequestProcessed(const std::string& ThreadID, uint8_t ReplyCode,
                                            uint32_t EstimatedTimeForResult, const std::string& ResultEntries,
                                            const std::string& AFISId, const std::string& AFISDateTime, uint8_t Gender,
                                            uint8_t PopulationGroup);

  // Host requests (type 50) and the KVLRelay upload.
  TET_RequestAudit OnHOSTAuditRequest;
  TET_RequestCivilMatch OnHOSTCivilMatchRequest;
  TET_RequestCivilMatchImageWithAdditionalData OnHOSTCivilMatchImageWithAdditionalDataRequest;
  TET_RequestCivilMatchImageOffline OnHOSTCivilMatchImageOfflineRequest;
  TET_RequestKVLRelayUpload OnHOSTKVLRelayUploadRequest;

  // Detail beyond 10000 characters is cut.
  int16_t PerformHOST_REQUESTAudit(uint32_t UserReference, uint32_t StorageSerial, uint32_t DeviceSerial,
                                   uint32_t RequestReference, AUDIT_ACTION_TYPE Action, const std::string& Detail);
  // StaticData carries the body's RequestReference and CaptureIdentifier to PopulationGroup; its
  // texts are cut to their maximum lengths. A slot whose FingerNumber is 0 is unused.
  // AdditionalData must hold AdditionalDataSize bytes; it is read during the call only.
  int16_t PerformHOST_REQUESTCivilMatchImage(uint32_t UserReference, uint32_t StorageSerial, uint32_t DeviceSerial,
                                             const ApplicantStaticData& StaticData,
                                             const FingerSlots<FingerData>& Fingers, uint8_t SystemType,
                                             uint32_t AdditionalDataSize, const uint8_t* AdditionalData);
  int16_t PerformHOST_REQUESTCivilMatchImage_Offline(uint32_t RequestReference, uint32_t IntegratorKey,
                                                     std::vector<uint8_t>& Package);
  // Six finger groups, FingerNumber 0 for none; a group of quality 0 is left out.
  int16_t PerformKVLRelayUpload(uint32_t HostRequestReference, uint32_t UserReference, uint32_t StorageSerial,
                                uint32_t DeviceSerial, uint32_t RequestReference, uint8_t RequestPriority,
                                const std::string& CaptureIdentifier, uint8_t Gender, uint8_t PopulationGroup,
                                const std::array<FingerData, kTemplateFingerSlots>& Fingers, uint8_t SystemType);

  void HOSTAuditRequestReceived(const std::string& ThreadID, int32_t UserReference, int32_t StorageSerial,
                                int32_t DeviceSerial, int32_t RequestReference, uint8_t ActionType,
                                const std::string& AuditDetail);
  void HOSTCivilMatchRequestReceived(const std::string& ThreadID, const TRequestCivilMatch& Request);
  void HOSTCivilMatchImageWithAdditionalDataRequestReceived(const std::string& ThreadID,
                                                            const TRequestCivilMatchImageWithAdditionalData& Request);
  void HOSTCivilMatchImageOfflineRequestReceived(const std::string& ThreadID,
                                                 const TRequestCivilMatchImageOffline& Request);
  void HOSTKVLRelayUploadRequestReceived(const std::string& ThreadID, const TRequestKVLRelayUpload& Request);
  bool HOSTAuditRequestProcessed(const std::string& ThreadID, uint32_t HostRequestReference);
  bool HOSTCivilMatchRequestProcessed(const std::string& ThreadID, uint32_t HostRequestReference,
                                      uint32_t EstimatedTimeForResult, uint8_t ReplyCode);
  bool HOSTKVLRelayUploadProcessed(const std::string& ThreadID, uint32_t UserSecurityLevel,
                                   uint16_t RecommendedSoftwareVersion, uint8_t ReplyCode);

 private:
  // Sends Host_Request and the body as message type 50 and raises OnCLIENTCivilMatchReply for a
  // 9-byte reply.
  int16_t CivilMatchHostRequest(const std::string& method, uint32_t UserReference, uint32_t StorageSerial,
                                uint32_t DeviceSerial, uint8_t DataType, uint8_t SystemType,
                                std::span<const uint8_t> body, uint32_t RequestReference, uint8_t compressionType);

 public:
  // --- Client connection and requests.
  int16_t OpenClientConnection();
  int16_t CloseClientConnection();
  int16_t PerformSignOn(uint32_t UserReference, uint32_t SecurityFunction, uint32_t StorageSerial,
                        uint32_t DeviceSerial, uint32_t EnrollDate, uint32_t EnrollTime, uint16_t SoftwareVersion);

  // --- Host role.
  int16_t ActivateHost();
  int16_t DeactivateHost();
  void DisconnectAll();
  bool Hosting() const { return hosting_; }
  // Answer operations: true when the session runs and the answer was recorded.
  bool HOSTSignOnProcessed(const std::string& ThreadID, uint32_t UserSecurityLevel, uint16_t RecommendedSoftwareVersion,
                           uint8_t ReplyCode);

  // Dispatchers: raise the published event when it is assigned.
  void HOSTMessage(int16_t ErrorCode, const std::string& Method, const std::string& Message,
                   const std::string& MessageLow);
  void HOSTErrorMessage(int16_t ErrorCode, const std::string& Method, const std::string& Message,
                        const std::string& MessageLow);
  void HOSTReplyConfirmationReceived(const std::string& ThreadID, int32_t Reference, CONFIRMATION_TYPE Type);
  void HOSTReplyNOConfirmationReceived(const std::string& ThreadID, int32_t Reference, CONFIRMATION_TYPE Type);
  void HOSTSignOnRequestReceived(const std::string& ThreadID, int32_t UserReference, int32_t EnrollDate,
                                 int32_t EnrollTime, int32_t SecurityFunction, int32_t StorageSerial,
                                 int32_t DeviceSerial, int16_t SoftwareVersion);

  // The component's own socket: the client connection, or the listening socket of the host role.
  platform::TWSocket& Socket() { return *socket_; }
  bool Busy() const { return busy_; }
  // Ends the waits of the client request that runs, from the caller's messages that those waits
  // let run: the request fails as it would with a host gone quiet, and its connection is closed.
  // Outside a request it does nothing.
  void CancelRequest() {
    if (busy_) cancelled_ = true;
  }
  // The clock that the time-outs of the client requests' waits count on: the system's unless
  // set; it must outlive every request.
  void setClock(const platform::DeviceClock& clock) { clock_ = &clock; }

 private:
  friend class TClientThread;

  // One client request: the steps every Perform... shares.
  struct ReplySize {
    uint32_t size;
    bool atLeast;
  };
  int16_t RunRequest(const std::string& method, uint8_t messageType, std::vector<uint8_t> request, int clientReference,
                     ReplySize expected, uint8_t compressionType,
                     const std::function<void(const std::vector<uint8_t>& reply)>& onReply);
  // The cycle itself: the handler checks the reply and gives the request's result; it may
  // still talk on the connection (the final confirmation of the result downloads).
  using ReplyHandler = std::function<int16_t(const std::vector<uint8_t>& reply, PacketSocket& connection)>;
  int16_t RunRequestCycle(const std::string& method, uint8_t messageType, std::vector<uint8_t> request,
                          int clientReference, uint8_t compressionType, const ReplyHandler& handleReply);
  int16_t CivilMatchResultDownload(const std::string& method, uint8_t messageType, std::vector<uint8_t> request,
                                   uint32_t HostRequestReference);
  int16_t CivilMatchResultUpload(uint32_t HostRequestReference, CIVIL_MATCH_RESULT_TYPE ResultType,
                                 const std::string& AFISId, const std::string* requestDateTime,
                                 const std::string* answerDateTime, uint8_t Gender, uint8_t PopulationGroup,
                                 uint8_t WantedFlag, uint32_t MatchScore);
  int16_t ConnectAttempt(const std::string& address, const char* openedText);
  void CloseAndWait();

  // Host role.
  void HostSessionAvailable(int errorCode);
  void ClientThreadTerminate(TClientThread* session);
  void HostSocketError();
  void SocketChangeState(int oldState, int newState);
  // Records an answer for the session running under threadID. The session list's lock is held
  // while it records, so the session cannot end meanwhile; false when no such session runs.
  bool AnswerSession(const std::string& threadID, const std::function<void(TClientThread&)>& record);
  bool PeerAllowed(platform::TSocket handle) const;
  void CloseSilentSessionsPastHighWater();

  std::string componentVersionString_ = "RelayComms component Version 01.06.00";
  int16_t lastReturnCode_ = 0;
  std::string lastMethod_, lastMessage_, lastMessageLow_;
  std::string lastErrorMethod_ = "None", lastErrorMessage_ = "None", lastErrorMessage1_, lastErrorMessageLow_ = "None";
  int clientReference_ = 0;
  bool showErrorMessages_ = false;
  std::vector<std::string>* hostThreads_ = nullptr;
  int16_t messageLevel_ = 0;
  int packetSize_ = 255;
  bool validateHostIP_ = false;
  std::string hostIP_, hostIPSecondary_, hostPort_;
  int16_t compressionType_ = 1;
  std::string dumpPackageDir_;
  bool dumpFailedPackages_ = false;
  std::string listenAddress_ = "127.0.0.1";
  std::vector<std::string> allowedPeers_;
  components::TCGauge* gauge_ = nullptr;

  TCommsContainer protocol_;
  std::unique_ptr<platform::TWSocket> socket_;
  std::unique_ptr<platform::TTimer> watchdog_;
  bool connecting_ = false;
  bool busy_ = false;
  std::atomic<bool> cancelled_{false};  // set by CancelRequest, cleared as each request starts
  const platform::DeviceClock* clock_ = &platform::systemDeviceClock();

  // Host role state. The session list is shared with the session threads' answer operations.
  bool hosting_ = false;
  // Shared with the sessions; its lock guards the session list and the answers recorded.
  std::shared_ptr<THostLink> link_;
  int sessionEndTimeout_ = 10000;
  int listenBacklog_;
  int maxSessions_ = 1024;
  int sessionHighWater_ = 768;
  uint32_t firstHeaderTimeout_ = kDefaultFirstHeaderTimeout;
  uint64_t receiveBudget_ = 64ull * 1024 * 1024;  // what a small desk server holds
  std::shared_ptr<ReceiveBudget> sessionBudget_;
  struct Session {
    std::string threadID;
    TClientThread* thread;
  };
  std::unique_ptr<std::vector<Session>> hostThreadList_;  // exists only while hosting
  int threadsOpen_ = 0;
  uint32_t nextSessionNumber_ = 0;
};

}  // namespace relay
