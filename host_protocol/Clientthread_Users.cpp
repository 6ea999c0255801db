// Session handlers of the user requests: enrolment authorisation (type 20), user upload and
// its completion (type 21) and user downloads (type 22).
#include "host_protocol/CivilMatchPackages.h"
#include "host_protocol/Clientthread.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/UserRecords.h"
#include "host_protocol/WireBytes.h"

namespace relay {

namespace {

constexpr uint32_t kOneByteReply = 1;

}  // namespace

void TClientThread::ProcessENROLMENT_AUTH() {
  const std::string method = "ProcessENROLMENT_AUTH";
  ReplyData.clear();
  const std::vector<uint8_t>& r = RequestData;
  if (r.size() != EnrolmentAuthorizationRequest::Size) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, kOneByteReply,
           "g_ui_ReceiveDataSize != sizeof( l_S_EnrolmentAuthorizationReply )");
    return;
  }
  const EnrolmentAuthorizationRequest request = EnrolmentAuthorizationRequest::Read(r);
  const uint32_t enrollingUser = request.EnrollingUserReference;
  const std::string& identifier = request.UserIdentifier;
  const std::string& password = request.EnrollPassword;
  const char* refused = enrollingUser == 0                       ? "!l_ui_EnrollingUserReference"
                        : identifier.size() < 5                  ? "l_a_UserIdentifier.Length() < 5"
                        : password.size() != kEnrolPasswordWidth ? "l_a_EnrollPassword.Length() != 8"
                                                                 : nullptr;
  if (refused) {
    Refuse(method, RD_INVALID_REQUEST_DATA, kOneByteReply, refused);
    return;
  }
  BuildReply = [this] { return std::vector<uint8_t>{ReplyCode}; };
  Raise(&TRelayComms::OnHOSTEnrolmentAuthRequest, ThreadID, static_cast<int32_t>(enrollingUser), identifier,
        static_cast<int32_t>(request.StorageSerial), static_cast<int32_t>(request.DeviceSerial), password);
}

void TClientThread::ProcessUSER_UPLOAD_REQUEST() {
  const std::string method = "ProcessUSER_UPLOAD_REQUEST";
  ReplyData.clear();
  const std::vector<uint8_t>& r = RequestData;
  const auto refuse = [&](uint8_t code, const char* low) { Refuse(method, code, kOneByteReply, low); };
  if (r.size() < UserUploadRequest::Size)
    return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH, "g_ui_ReceiveDataSize < sizeof( l_S_UserUploadRequest )");
  const UserUploadRequest head = UserUploadRequest::Read(r);
  const auto enrolling = static_cast<int32_t>(head.EnrollingUserReference),
             userReference = static_cast<int32_t>(head.UserReference),
             storageSerial = static_cast<int32_t>(head.StorageSerial),
             deviceSerial = static_cast<int32_t>(head.DeviceSerial), date = static_cast<int32_t>(head.EnrollDate),
             time = static_cast<int32_t>(head.EnrollTime);
  const uint8_t dataType = head.DataType;
  const uint64_t dataSize = head.DataSize;
  if (enrolling == 0) return refuse(RD_INVALID_REQUEST_DATA, "!l_ui_EnrollingUserReference");
  if (userReference == 0) return refuse(RD_INVALID_REQUEST_DATA, "!l_ui_UserReference");
  if (!ValidUploadEnrollDate(static_cast<uint32_t>(date)))
    return refuse(RD_INVALID_REQUEST_DATA, "!ValidEnrollDate( l_ui_EnrollDate )");
  if (dataType != S_FINGER && dataType != S_COMPLETION)
    return refuse(RD_INVALID_REQUEST_DATA_TYPE,
                  "l_S_UserUploadRequest.DataType != S_FINGER && l_S_UserUploadRequest.DataType != S_COMPLETION");

  if (dataType == S_COMPLETION) {
    if (r.size() != kUserUploadCompletionSize)
      return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH,
                    "g_ui_ReceiveDataSize < (unsigned int)( sizeof( l_S_UserUploadRequest ) + "
                    "sizeof( l_S_Completion ) )");
    const uint8_t completion = r[UserUploadRequest::Size];
    if (completion != COMP_USER_MINUTIA_UPLOAD && completion != COMP_USER_IMAGE_UPLOAD)
      return refuse(RD_INVALID_REQUEST_DATA,
                    "l_S_Completion.CompletionCode != COMP_USER_MINUTIA_UPLOAD && l_S_Completion.CompletionCode != "
                    "COMP_USER_IMAGE_UPLOAD");
    BuildReply = [this] { return std::vector<uint8_t>{ReplyCode}; };
    Raise(&TRelayComms::OnHOSTUserUploadCompletion, ThreadID, enrolling, userReference, storageSerial, deviceSerial,
          date, time, static_cast<COMPLETION_TYPE>(completion));
    return;
  }

  if (r.size() < UserUploadRequest::Size + STRUCT_FINGER_FIX::Size || dataSize + UserUploadRequest::Size != r.size())
    return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH,
                  "g_ui_ReceiveDataSize != (unsigned int)( sizeof( l_S_UserUploadRequest ) + l_ui_DataSize )");
  const STRUCT_FINGER_FIX finger = STRUCT_FINGER_FIX::Read(std::span(r).subspan(UserUploadRequest::Size));
  if (!ValidFingerType(finger.FingerNumber))
    return refuse(RD_INVALID_REQUEST_DATA, "!ValidFingerType( l_us_FingerNumber )");
  if (!ValidFingerRanking(finger.FingerRanking))
    return refuse(RD_INVALID_REQUEST_DATA,
                  "l_us_FingerRanking > 9 && ( l_us_FingerRanking != 97 && l_us_FingerRanking != 98 && "
                  "l_us_FingerRanking != 99 )");
  if (r.size() < UserUploadRequest::Size + STRUCT_FINGER_FIX::Size + finger.DataSize())
    return refuse(RD_INVALID_REQUEST_DATA_LENGTH,
                  "g_ui_ReceiveDataSize < (unsigned int)( sizeof( l_S_UserUploadRequest ) + sizeof( l_S_FingerFIX ) + "
                  "l_us_ClasificationSize + l_us_MinutiaSize + l_us_VectorSize + l_us_ImageSize )");
  // The parts are handed out where they lie in the request, which outlives the event.
  const uint8_t* next = r.data() + UserUploadRequest::Size + STRUCT_FINGER_FIX::Size;
  const auto part = [&](uint16_t size) -> const uint8_t* {
    if (size == 0) return nullptr;
    const uint8_t* at = next;
    next += size;
    return at;
  };
  const uint8_t* clasification = part(finger.ClasificationSize);
  const uint8_t* minutia = part(finger.MinutiaSize);
  const uint8_t* vector = part(finger.VectorSize);
  const uint8_t* image = part(finger.ImageSize);
  BuildReply = [this] { return std::vector<uint8_t>{ReplyCode}; };
  Raise(&TRelayComms::OnHOSTUserUploadRequest, ThreadID, enrolling, userReference, storageSerial, deviceSerial, date,
        time, finger.FingerNumber, finger.FingerRanking, finger.FingerQuality, finger.ClasificationSize, clasification,
        finger.MinutiaSize, minutia, finger.VectorSize, vector, finger.ImageSize, image);
}

void TClientThread::ProcessUSER_DOWNLOAD_REQUEST() {
  const std::string method = "ProcessUSER_DOWNLOAD_REQUEST";
  ReplyData.clear();
  const std::vector<uint8_t>& r = RequestData;
  const auto refuse = [&](uint8_t code, const char* low) { Refuse(method, code, UserDownloadReplyHead::Size, low); };
  if (r.size() < UserDownloadRequest::Size)
    return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH, "g_ui_ReceiveDataSize < sizeof( l_S_UserDownloadRequest )");
  const UserDownloadRequest request = UserDownloadRequest::Read(r);
  const std::string& identifier = request.UserIdentifier;
  const uint8_t downloadType = request.DownloadType, fingerNumber = request.FingerNumber;
  const auto storage = static_cast<int32_t>(request.StorageSerial), device = static_cast<int32_t>(request.DeviceSerial);
  if (identifier.size() < 5) return refuse(RD_INVALID_REQUEST_DATA, "l_a_UserIdentifier.Length() < 5");
  if (downloadType != DLT_USER_DETAIL && downloadType != DLT_MINUTIA && downloadType != DLT_MINUTIA_AWARE &&
      downloadType != DLT_IMAGE)
    return refuse(RD_INVALID_REQUEST_DATA,
                  "l_S_UserDownloadRequest.DownloadType != DLT_USER_DETAIL && l_S_UserDownloadRequest.DownloadType "
                  "!= DLT_MINUTIA && l_S_UserDownloadRequest.DownloadType != DLT_MINUTIA_AWARE && "
                  "l_S_UserDownloadRequest.DownloadType != DLT_IMAGE");
  const bool staticDownload = downloadType == DLT_USER_DETAIL;
  if (!staticDownload && (fingerNumber < 1 || fingerNumber > 10))
    return refuse(RD_INVALID_REQUEST_DATA,
                  "l_S_UserDownloadRequest.NumberOfFingersAvailable < 1 || "
                  "l_S_UserDownloadRequest.NumberOfFingersAvailable > 10");
  // Without a handler nobody can answer: the session ends after its answer wait.
  const bool raised = staticDownload ? Raise(&TRelayComms::OnHOSTUserStaticDownloadRequest, ThreadID, identifier,
                                             storage, device, static_cast<int16_t>(Protocol.FirstMessageVersion))
                                     : Raise(&TRelayComms::OnHOSTUserDataDownloadRequest, ThreadID, identifier, storage,
                                             device, static_cast<int16_t>(fingerNumber), downloadType);
  if (!raised) return;

  // The answer given inside the handler (or none: code 0 and empty values) makes the reply.
  uint8_t code;
  THostAnswer a;
  {
    std::lock_guard<std::mutex> lock(Link->Lock);
    code = ReplyCode;
    a = Answer;
  }
  // The reply's head, with room for dataSize bytes after it.
  const auto reply = [&](uint8_t dataType, uint32_t dataSize) {
    ReplyData.assign(UserDownloadReplyHead::Size + dataSize, 0);
    UserDownloadReplyHead{code, dataType, dataSize}.Write(ReplyData);
    ReplyAvailable = true;
    return std::span(ReplyData).subspan(UserDownloadReplyHead::Size);
  };
  if (code != RD_OK) {
    reply(S_NO_DATA, 0);
    return;
  }

  if (staticDownload) {
    const bool v2 = Protocol.FirstMessageVersion >= 2;
    const bool complete = a.UserReference != 0 && a.EnrollDate != 0 && !a.Name.empty() && !a.Surname.empty() &&
                          (!v2 || a.InstitutionReference != 0);
    if (!complete)
      return refuse(RD_HOST_INVALID_DATA,
                    v2 ? "!REPLYUserReference || !REPLYInstitutionReference || !REPLYEnrollDate || "
                         "!REPLYUserName.Length() || !REPLYUserSurname.Length()"
                       : "!REPLYUserReference || !EnrollDate || !REPLYUserName.Length() || !REPLYUserSurname.Length()");
    UserStaticDataFIX user;
    user.UserReference = a.UserReference;
    user.InstitutionReference = a.InstitutionReference;
    user.Name = a.Name;
    user.Surname = a.Surname;
    user.UserSecurityLevel = a.UserSecurityLevel;
    user.EnrollDate = a.EnrollDate;
    user.EnrollTime = a.EnrollTime;
    user.NumberOfFingersAvailable = a.NumberOfFingersAvailable;
    user.Write(reply(S_USER_DETAIL, static_cast<uint32_t>(UserStaticDataFIX::Size(v2))), v2);
    return;
  }

  if (!ValidFingerRanking(a.FingerRanking))
    return refuse(RD_HOST_INVALID_DATA,
                  "REPLYFingerRanking > 9 && ( REPLYFingerRanking != 97 && REPLYFingerRanking != 98 && "
                  "REPLYFingerRanking != 99 )");
  if (a.FingerQuality > 255) return refuse(RD_HOST_INVALID_DATA, "REPLYFingerQuality > 255");
  if (a.Data.empty() && !NoDataFingerRanking(a.FingerRanking))
    return refuse(RD_HOST_INVALID_DATA,
                  "!REPLYDataSize && ( REPLYFingerRanking != 97 && REPLYFingerRanking != 98 && REPLYFingerRanking != "
                  "99 )");
  FingerData finger;
  finger.FingerNumber = fingerNumber;
  finger.FingerQuality = a.FingerQuality;
  (downloadType == DLT_IMAGE ? finger.Image : finger.Minutia) = a.Data;
  std::vector<uint8_t> body;
  AppendFingerRecord(body, finger, static_cast<uint8_t>(a.FingerRanking));
  WireWriter(reply(S_FINGER, static_cast<uint32_t>(body.size()))).Bytes(0, body);
}

}  // namespace relay
