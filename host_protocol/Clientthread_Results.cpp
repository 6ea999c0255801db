// Session handlers of the civil match results: the result download (types 55 and 56) and the
// result upload (type 54).
#include "host_protocol/Clientthread.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/WireBytes.h"

namespace relay {

namespace {

constexpr uint32_t kReplyHeadSize = 10;
constexpr uint32_t kRecordSizeV2 = 43;
constexpr uint32_t kRecordSizeV1 = 25;
constexpr uint8_t S_CIVIL_MATCH_RESULT = 4;
constexpr uint32_t kUploadHeadSize = 9;
constexpr uint32_t kUploadDataSize = 57;

// Result types whose record carries no AFIS identity.
bool NoDetail(int32_t type, bool byApplicantID) {
  switch (type) {
    case 0:
    case 1:
    case 6:
    case 7:
    case 9:
    case 90:
      return true;
    case 8:
    case 10:
      return !byApplicantID;
    default:
      return false;
  }
}

}  // namespace

void TClientThread::ProcessCIVIL_MATCH_RESULT_DOWNLOAD(bool byApplicantID) {
  const std::string method = "ProcessCIVIL_MATCH_RESULT_DOWNLOAD";
  ReplyData.clear();
  if (RequestData.size() != (byApplicantID ? 24u : 8u)) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, kReplyHeadSize,
           "g_ui_ReceiveDataSize != sizeof( CivilMatchResultDownloadRequest )");
    return;
  }
  const uint32_t hostRequestReference = GetU32(RequestData.data());
  if (byApplicantID) {
    const std::string applicantID = GetText(&RequestData[4], 20);
    if (applicantID.empty() || hostRequestReference == 0) {
      Refuse(method, RD_INVALID_REQUEST_DATA, kReplyHeadSize,
             "l_a_ApplicantID.Length() == 0 || l_ui_HostRequestReference == 0");
      return;
    }
    Host.HOSTCivilMatchResultRequestReceivedUsingApplicantID(ThreadID, applicantID,
                                                             static_cast<int32_t>(hostRequestReference));
  } else {
    const uint32_t userReference = GetU32(&RequestData[4]);
    if (userReference == 0 || hostRequestReference == 0) {
      Refuse(method, RD_INVALID_REQUEST_DATA, kReplyHeadSize,
             "l_ui_UserReference == 0 || l_ui_HostRequestReference == 0");
      return;
    }
    Host.HOSTCivilMatchResultRequestReceived(ThreadID, static_cast<int32_t>(userReference),
                                             static_cast<int32_t>(hostRequestReference));
  }

  // The answer given inside the handler (or none: code 0 and an empty result) makes the reply.
  uint8_t code;
  THostAnswer answer;
  {
    std::lock_guard<std::mutex> lock(Host.sessionsLock_);
    code = ReplyCode;
    answer = Answer;
  }
  if (code != 0) {
    ReplyData.assign(kReplyHeadSize, 0);
    ReplyData[0] = code;
    return;
  }
  int32_t general = 0, entryType = 0;
  uint16_t count = 0;
  std::string entryMessage;
  for (uint16_t i = 0; i == 0 || i <= count; ++i) {
    const bool readable = ReadCivilMatchResultString(general, count, answer.ResultEntries, i, entryType, entryMessage);
    if (!readable || (i == 0 && count > kMaxResultEntries)) {
      Refuse(method, RD_HOST_INVALID_DATA, kReplyHeadSize, "CivilMatchResult [" + std::to_string(i) + "]");
      return;
    }
  }
  if (!IsClosingCivilMatchResult(general) &&
      (!ValidGenderType(answer.Gender) || !ValidPopulationType(answer.PopulationGroup))) {
    Refuse(method, RD_HOST_INVALID_DATA, kReplyHeadSize, "CivilMatchResult [Gender/PopulationGroup]");
    return;
  }

  const bool v2 = byApplicantID || Protocol.FirstMessageVersion >= 2;
  const uint32_t recordSize = v2 ? kRecordSizeV2 : kRecordSizeV1;
  const uint32_t dataSize = recordSize - 2 + static_cast<uint32_t>(answer.ResultEntries.size());
  ReplyData.assign(kReplyHeadSize + dataSize, 0);
  uint8_t* head = ReplyData.data();
  PutU32(head + 1, general == CM_NO_RESULT_AVAILABLE ? answer.EstimatedTimeForResult : 0);
  head[5] = S_CIVIL_MATCH_RESULT;
  PutU32(head + 6, dataSize);
  uint8_t* record = head + kReplyHeadSize;
  const bool detail = !NoDetail(general, byApplicantID);
  const uint8_t wanted = general == 4 ? 1 : general == 5 ? 2 : 0;
  if (detail) PutText(record, 20, answer.AFISId);
  if (v2) {
    PutText(record + 20, 14, answer.AFISDateTime);
    if (detail) {
      record[34] = answer.Gender;
      record[35] = answer.PopulationGroup;
      record[36] = wanted;
    }
  } else if (detail) {
    record[20] = answer.Gender;
    record[21] = answer.PopulationGroup;
    record[22] = wanted;
  }
  record[recordSize - 2] = static_cast<uint8_t>(general);
  record[recordSize - 1] = static_cast<uint8_t>(count);
  if (count != 0) std::copy(answer.ResultEntries.begin(), answer.ResultEntries.end(), record + recordSize - 2);

  ConfirmationWanted = true;
  ConfirmationReference = hostRequestReference;
  ConfirmationType = CIVIL_MATCH_RESULT_DOWNLOAD;
}

void TClientThread::ProcessCIVIL_MATCH_RESULT_UPLOAD_REQUEST() {
  const std::string method = "ProcessCIVIL_MATCH_RESULT_UPLOAD_REQUEST";
  ReplyData.clear();
  const std::vector<uint8_t>& r = RequestData;
  if (r.size() < kUploadHeadSize) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, 1,
           "g_ui_ReceiveDataSize < sizeof( l_S_CivilMatchResultUploadRequest )");
    return;
  }
  const uint32_t hostRequestReference = GetU32(&r[0]);
  const uint64_t dataSize = GetU32(&r[5]);
  if (r[4] != S_CIVIL_MATCH_RESULT) {
    Refuse(method, RD_INVALID_REQUEST_DATA_TYPE, 1,
           "l_S_CivilMatchResultUploadRequest.DataType != S_CIVIL_MATCH_RESULT");
    return;
  }
  if (r.size() != kUploadHeadSize + dataSize) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, 1,
           "g_ui_ReceiveDataSize != ( sizeof( l_S_CivilMatchResultUploadRequest ) + l_ui_DataSize )");
    return;
  }
  if (dataSize != kUploadDataSize) {
    Refuse(method, RD_INVALID_REQUEST_DATA_LENGTH, 1, "l_ui_DataSize != sizeof( l_S_CivilMatchResultFIX )");
    return;
  }
  const uint8_t* d = &r[kUploadHeadSize];
  std::string afisID = GetText(d, 20);
  const std::string requestDateTime = GetText(d + 20, 14), answerDateTime = GetText(d + 34, 14);
  uint8_t gender = d[48], population = d[49], wanted = d[50];
  const uint8_t resultType = d[55];
  if (!GetCivilMatchResultTypeMessage(resultType, nullptr)) {
    Refuse(method, RD_INVALID_REQUEST_DATA, 1, "!ValidCivilMatchResultType( ResultType )");
    return;
  }
  const bool exempt = resultType == 1 || resultType == 9 || resultType == 90;
  if (!exempt && (afisID.size() < 4 || !ValidGenderType(gender) || !ValidPopulationType(population) || wanted > 2)) {
    Refuse(method, RD_INVALID_REQUEST_DATA, 1, "AFISId / Gender / PopulationGroup / WantedFlag");
    return;
  }
  if (exempt) {
    afisID.clear();
    gender = population = wanted = 0;
  }
  BuildReply = [this] { return std::vector<uint8_t>{ReplyCode}; };
  Host.HOSTCivilMatchResultUploadRequestReceived(ThreadID, static_cast<int32_t>(hostRequestReference), afisID,
                                                 requestDateTime, answerDateTime,
                                                 static_cast<CIVIL_MATCH_RESULT_TYPE>(resultType), wanted, gender,
                                                 population, static_cast<int32_t>(GetU32(d + 51)));
}

}  // namespace relay
