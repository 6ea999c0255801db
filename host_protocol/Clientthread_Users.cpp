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
  if (r.size() != kEnrolmentAuthRequestSize) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, kOneByteReply,
           "g_ui_ReceiveDataSize != sizeof( l_S_EnrolmentAuthorizationReply )");
    return;
  }
  const uint32_t enrollingUser = GetU32(&r[0]);
  const std::string identifier = GetText(&r[kEnrolmentAuthIdentifierOffset], kUserIdentifierWidth);
  const std::string password = GetText(&r[kEnrolmentAuthPasswordOffset], kEnrolPasswordWidth);
  const char* refused = enrollingUser == 0                       ? "!l_ui_EnrollingUserReference"
                        : identifier.size() < 5                  ? "l_a_UserIdentifier.Length() < 5"
                        : password.size() != kEnrolPasswordWidth ? "l_a_EnrollPassword.Length() != 8"
                                                                 : nullptr;
  if (refused) {
    Refuse(method, RD_INVALID_REQUEST_DATA, kOneByteReply, refused);
    return;
  }
  BuildReply = [this] { return std::vector<uint8_t>{ReplyCode}; };
  Host.HOSTEnrolmentAuthRequestReceived(ThreadID, static_cast<int32_t>(enrollingUser), identifier,
                                        static_cast<int32_t>(GetU32(&r[24])), static_cast<int32_t>(GetU32(&r[28])),
                                        password);
}

void TClientThread::ProcessUSER_UPLOAD_REQUEST() {
  const std::string method = "ProcessUSER_UPLOAD_REQUEST";
  ReplyData.clear();
  const std::vector<uint8_t>& r = RequestData;
  const auto refuse = [&](uint8_t code, const char* low) { Refuse(method, code, kOneByteReply, low); };
  if (r.size() < kUserUploadHeadSize)
    return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH, "g_ui_ReceiveDataSize < sizeof( l_S_UserUploadRequest )");
  const auto field = [&](size_t at) { return static_cast<int32_t>(GetU32(&r[at])); };
  const int32_t enrolling = field(0), userReference = field(4), storageSerial = field(8), deviceSerial = field(12),
                date = field(16), time = field(20);
  const uint8_t dataType = r[kUserUploadDataTypeOffset];
  const uint64_t dataSize = GetU32(&r[kUserUploadDataSizeOffset]);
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
    const uint8_t completion = r[kUserUploadHeadSize];
    if (completion != COMP_USER_MINUTIA_UPLOAD && completion != COMP_USER_IMAGE_UPLOAD)
      return refuse(RD_INVALID_REQUEST_DATA,
                    "l_S_Completion.CompletionCode != COMP_USER_MINUTIA_UPLOAD && l_S_Completion.CompletionCode != "
                    "COMP_USER_IMAGE_UPLOAD");
    BuildReply = [this] { return std::vector<uint8_t>{ReplyCode}; };
    Host.HOSTUserUploadCompletionReceived(ThreadID, enrolling, userReference, storageSerial, deviceSerial, date, time,
                                          static_cast<COMPLETION_TYPE>(completion));
    return;
  }

  if (r.size() < kUserUploadHeadSize + STRUCT_FINGER_FIX::Size || dataSize + kUserUploadHeadSize != r.size())
    return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH,
                  "g_ui_ReceiveDataSize != (unsigned int)( sizeof( l_S_UserUploadRequest ) + l_ui_DataSize )");
  const STRUCT_FINGER_FIX finger = STRUCT_FINGER_FIX::Read(&r[kUserUploadHeadSize]);
  if (!ValidFingerType(finger.FingerNumber))
    return refuse(RD_INVALID_REQUEST_DATA, "!ValidFingerType( l_us_FingerNumber )");
  if (!ValidFingerRanking(finger.FingerRanking))
    return refuse(RD_INVALID_REQUEST_DATA,
                  "l_us_FingerRanking > 9 && ( l_us_FingerRanking != 97 && l_us_FingerRanking != 98 && "
                  "l_us_FingerRanking != 99 )");
  if (r.size() < kUserUploadHeadSize + STRUCT_FINGER_FIX::Size + finger.DataSize())
    return refuse(RD_INVALID_REQUEST_DATA_LENGTH,
                  "g_ui_ReceiveDataSize < (unsigned int)( sizeof( l_S_UserUploadRequest ) + sizeof( l_S_FingerFIX ) + "
                  "l_us_ClasificationSize + l_us_MinutiaSize + l_us_VectorSize + l_us_ImageSize )");
  // The parts are handed out where they lie in the request, which outlives the event.
  const uint8_t* next = r.data() + kUserUploadHeadSize + STRUCT_FINGER_FIX::Size;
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
  Host.HOSTUserUploadRequestReceived(ThreadID, enrolling, userReference, storageSerial, deviceSerial, date, time,
                                     finger.FingerNumber, finger.FingerRanking, finger.FingerQuality,
                                     finger.ClasificationSize, clasification, finger.MinutiaSize, minutia,
                                     finger.VectorSize, vector, finger.ImageSize, image);
}

void TClientThread::ProcessUSER_DOWNLOAD_REQUEST() {
  const std::string method = "ProcessUSER_DOWNLOAD_REQUEST";
  ReplyData.clear();
  const std::vector<uint8_t>& r = RequestData;
  const auto refuse = [&](uint8_t code, const char* low) { Refuse(method, code, kUserDownloadReplyHeadSize, low); };
  if (r.size() < kUserDownloadRequestSize)
    return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH, "g_ui_ReceiveDataSize < sizeof( l_S_UserDownloadRequest )");
  const std::string identifier = GetText(&r[0], kUserIdentifierWidth);
  const uint8_t downloadType = r[kUserDownloadTypeOffset], fingerNumber = r[kUserDownloadFingerOffset];
  const auto storage = static_cast<int32_t>(GetU32(&r[21])), device = static_cast<int32_t>(GetU32(&r[25]));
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
  if (staticDownload ? !Host.OnHOSTUserStaticDownloadRequest : !Host.OnHOSTUserDataDownloadRequest) return;

  if (staticDownload)
    Host.HOSTUserStaticDownloadRequestReceived(ThreadID, identifier, storage, device, Protocol.FirstMessageVersion);
  else
    Host.HOSTUserDataDownloadRequestReceived(ThreadID, identifier, storage, device, fingerNumber, downloadType);

  // The answer given inside the handler (or none: code 0 and empty values) makes the reply.
  uint8_t code;
  THostAnswer a;
  {
    std::lock_guard<std::mutex> lock(Host.sessionsLock_);
    code = ReplyCode;
    a = Answer;
  }
  const auto reply = [&](uint8_t dataType, uint32_t dataSize) {
    ReplyData.assign(kUserDownloadReplyHeadSize + dataSize, 0);
    ReplyData[0] = code;
    ReplyData[1] = dataType;
    PutU32(&ReplyData[2], dataSize);
    ReplyAvailable = true;
    return &ReplyData[kUserDownloadReplyHeadSize];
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
    uint8_t* record = reply(S_USER_DETAIL, v2 ? kUserStaticRecordSizeV2 : kUserStaticRecordSizeV1);
    PutU32(record, a.UserReference);
    // The older record has no institution; every later field moves up by its four bytes.
    if (v2) PutU32(record + 4, a.InstitutionReference);
    uint8_t* rest = record + (v2 ? 8 : 4);
    PutText(rest, 20, a.Name);
    PutText(rest + 20, 20, a.Surname);
    PutU32(rest + 40, a.UserSecurityLevel);
    PutU32(rest + 44, a.EnrollDate);
    PutU32(rest + 48, a.EnrollTime);
    rest[52] = a.NumberOfFingersAvailable;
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
  STRUCT_FINGER_FIX finger;
  finger.FingerNumber = fingerNumber;
  finger.FingerRanking = static_cast<uint8_t>(a.FingerRanking);
  finger.FingerQuality = static_cast<uint8_t>(a.FingerQuality);
  const auto size = static_cast<uint16_t>(a.Data.size());
  if (downloadType == DLT_IMAGE)
    finger.ImageSize = size;
  else
    finger.MinutiaSize = size;
  uint8_t* body = reply(S_FINGER, STRUCT_FINGER_FIX::Size + size);
  finger.Write(body);
  std::copy(a.Data.begin(), a.Data.end(), body + STRUCT_FINGER_FIX::Size);
}

}  // namespace relay
