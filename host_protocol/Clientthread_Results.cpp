// Session handlers of the civil match results: the result download (types 55 and 56) and the
// result upload (type 54).
#include "host_protocol/Clientthread.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/WireBytes.h"

namespace relay {

namespace {

using ResultRecord = STRUCT_CIVIL_MATCH_RESULT_FIX;
constexpr size_t kReplyHeadSize = CivilMatchDownloadReplyFIX::Size;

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
  if (RequestData.size() !=
      (byApplicantID ? CivilMatchResultDownloadByApplicantRequest::Size : CivilMatchResultDownloadRequest::Size)) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, kReplyHeadSize,
           "g_ui_ReceiveDataSize != sizeof( CivilMatchResultDownloadRequest )");
    return;
  }
  uint32_t hostRequestReference = 0;
  if (byApplicantID) {
    const auto request = CivilMatchResultDownloadByApplicantRequest::Read(RequestData);
    hostRequestReference = request.HostRequestReference;
    const std::string& applicantID = request.ApplicantID;
    if (applicantID.empty() || hostRequestReference == 0) {
      Refuse(method, RD_INVALID_REQUEST_DATA, kReplyHeadSize,
             "l_a_ApplicantID.Length() == 0 || l_ui_HostRequestReference == 0");
      return;
    }
    Raise(&TRelayComms::OnHOSTCivilMatchResultRequestUsingApplicantID, ThreadID, applicantID,
          static_cast<int32_t>(hostRequestReference));
  } else {
    const auto request = CivilMatchResultDownloadRequest::Read(RequestData);
    hostRequestReference = request.HostRequestReference;
    const uint32_t userReference = request.UserReference;
    if (userReference == 0 || hostRequestReference == 0) {
      Refuse(method, RD_INVALID_REQUEST_DATA, kReplyHeadSize,
             "l_ui_UserReference == 0 || l_ui_HostRequestReference == 0");
      return;
    }
    Raise(&TRelayComms::OnHOSTCivilMatchResultRequest, ThreadID, static_cast<int32_t>(userReference),
          static_cast<int32_t>(hostRequestReference));
  }

  // The answer given inside the handler (or none: code 0 and an empty result) makes the reply.
  uint8_t code;
  THostAnswer answer;
  {
    std::lock_guard<std::mutex> lock(Link->Lock);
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
  const auto recordSize = static_cast<uint32_t>(ResultRecord::Size(v2));
  const uint32_t dataSize = recordSize - 2 + static_cast<uint32_t>(answer.ResultEntries.size());
  ReplyData.assign(kReplyHeadSize + dataSize, 0);
  CivilMatchDownloadReplyFIX{RD_OK, general == CM_NO_RESULT_AVAILABLE ? answer.EstimatedTimeForResult : 0,
                             S_CIVIL_MATCH_RESULT, dataSize}
      .Write(ReplyData);
  ResultRecord record;
  record.AFISDateTime = answer.AFISDateTime;
  if (!NoDetail(general, byApplicantID)) {
    record.AFISId = answer.AFISId;
    record.Gender = answer.Gender;
    record.PopulationGroup = answer.PopulationGroup;
    record.WantedFlag = general == 4 ? 1 : general == 5 ? 2 : 0;
  }
  record.CivilMatchResultType = static_cast<uint8_t>(general);
  record.NumberOfEntries = static_cast<uint8_t>(count);
  const std::span<uint8_t> body = std::span(ReplyData).subspan(kReplyHeadSize);
  record.Write(body, v2);
  // The string's first two bytes take the place of the record's last two fields.
  if (count != 0)
    WireWriter(body).Bytes(recordSize - 2, std::span(reinterpret_cast<const uint8_t*>(answer.ResultEntries.data()),
                                                     answer.ResultEntries.size()));

  ConfirmationWanted = true;
  ConfirmationReference = hostRequestReference;
  ConfirmationType = CIVIL_MATCH_RESULT_DOWNLOAD;
}

void TClientThread::ProcessCIVIL_MATCH_RESULT_UPLOAD_REQUEST() {
  const std::string method = "ProcessCIVIL_MATCH_RESULT_UPLOAD_REQUEST";
  ReplyData.clear();
  const std::vector<uint8_t>& r = RequestData;
  if (r.size() < CivilMatchResultUploadRequest::Size) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, 1,
           "g_ui_ReceiveDataSize < sizeof( l_S_CivilMatchResultUploadRequest )");
    return;
  }
  const CivilMatchResultUploadRequest head = CivilMatchResultUploadRequest::Read(r);
  const uint32_t hostRequestReference = head.HostRequestReference;
  const uint64_t dataSize = head.DataSize;
  if (head.DataType != S_CIVIL_MATCH_RESULT) {
    Refuse(method, RD_INVALID_REQUEST_DATA_TYPE, 1,
           "l_S_CivilMatchResultUploadRequest.DataType != S_CIVIL_MATCH_RESULT");
    return;
  }
  if (r.size() != CivilMatchResultUploadRequest::Size + dataSize) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, 1,
           "g_ui_ReceiveDataSize != ( sizeof( l_S_CivilMatchResultUploadRequest ) + l_ui_DataSize )");
    return;
  }
  if (dataSize != CivilMatchResultUploadData::Size) {
    Refuse(method, RD_INVALID_REQUEST_DATA_LENGTH, 1, "l_ui_DataSize != sizeof( l_S_CivilMatchResultFIX )");
    return;
  }
  const CivilMatchResultUploadData d =
      CivilMatchResultUploadData::Read(std::span(r).subspan(CivilMatchResultUploadRequest::Size));
  std::string afisID = d.AFISId;
  const std::string &requestDateTime = d.AFISRequestDateTime, &answerDateTime = d.AFISAnswerDateTime;
  uint8_t gender = d.Gender, population = d.PopulationGroup, wanted = d.WantedFlag;
  const uint8_t resultType = d.ResultType;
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
  Raise(&TRelayComms::OnHOSTCivilMatchResultUploadRequest, ThreadID, static_cast<int32_t>(hostRequestReference), afisID,
        requestDateTime, answerDateTime, static_cast<CIVIL_MATCH_RESULT_TYPE>(resultType), wanted, gender, population,
        static_cast<int32_t>(d.MatchScore));
}

}  // namespace relay
