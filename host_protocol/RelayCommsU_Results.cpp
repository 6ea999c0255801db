// TRelayComms, civil match results: retrieval by user reference (type 55) or applicant ID
// (type 56), and the result upload (type 54); their dispatchers and answer operations.
#include "host_protocol/Clientthread.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"

namespace relay {

namespace {

using ResultRecord = STRUCT_CIVIL_MATCH_RESULT_FIX;
constexpr size_t kReplyHeadSize = CivilMatchDownloadReplyFIX::Size;

}  // namespace

int16_t TRelayComms::PerformHOST_REQUESTCivilMatchResult(uint32_t UserReference, uint32_t HostRequestReference) {
  std::vector<uint8_t> request(CivilMatchResultDownloadRequest::Size, 0);
  CivilMatchResultDownloadRequest{HostRequestReference, UserReference}.Write(request);
  return CivilMatchResultDownload("PerformHOST_REQUESTCivilMatchResult", MT_CIVIL_MATCH_RESULT_DOWNLOAD,
                                  std::move(request), HostRequestReference);
}

int16_t TRelayComms::PerformHOST_REQUESTCivilMatchResultUsingApplicantID(const std::string& ApplicantID,
                                                                         uint32_t HostRequestReference) {
  std::vector<uint8_t> request(CivilMatchResultDownloadByApplicantRequest::Size, 0);
  CivilMatchResultDownloadByApplicantRequest{HostRequestReference, ApplicantID}.Write(request);
  return CivilMatchResultDownload("PerformHOST_REQUESTCivilMatchResultUsingApplicantID",
                                  MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT, std::move(request), HostRequestReference);
}

int16_t TRelayComms::CivilMatchResultDownload(const std::string& method, uint8_t messageType,
                                              std::vector<uint8_t> request, uint32_t HostRequestReference) {
  const auto fail = [&](int16_t code, const std::string& message, const std::string& low) {
    DoMessage(method, message, low, code, 0, true);
    return code;
  };
  return RunRequestCycle(
      method, messageType, std::move(request), static_cast<int>(HostRequestReference),
      static_cast<uint8_t>(compressionType_),
      [&](const std::vector<uint8_t>& reply, PacketSocket& connection) -> int16_t {
        const size_t received = reply.size();
        if (received < kReplyHeadSize)
          return fail(RC_INVALID_REPLY_SIZE, kTextInvalidReplySize,
                      "Received[" + std::to_string(received) + "] Expect at least[10]");
        const CivilMatchDownloadReplyFIX head = CivilMatchDownloadReplyFIX::Read(reply);
        const uint8_t replyCode = head.ReplyCode, dataType = head.DataType;
        const uint64_t dataSize = head.DataSize;
        if (replyCode != 0 && dataType != 0)
          return fail(RC_INVALID_DATA_TYPE, kTextInvalidDataType, "!RD_OK, Data type not S_NO_DATA");
        if (replyCode == 0 && dataType == 0)
          return fail(RC_INVALID_DATA_TYPE, kTextInvalidDataType, "RD_OK, Data type S_NO_DATA");
        if (dataSize + kReplyHeadSize != received)
          return fail(RC_INVALID_REPLY_SIZE, kTextInvalidReplySize,
                      "Received[" + std::to_string(received) + "] Expect[" + std::to_string(dataSize + 10) + "]");
        if (replyCode != 0) {
          if (dataSize != 0)
            return fail(RC_INVALID_DATA_SIZE, kTextDataSizeInvalid, "Data size > 0 with S_NO_DATA data type");
          return fail(replyCode, GetReplyCodeMessage(replyCode), "None");
        }
        // The record is read whole only when it is there.
        if (dataSize < ResultRecord::SizeV2)
          return fail(RC_INVALID_DATA_SIZE, kTextDataSizeInvalid,
                      "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_RESULT_FIX_V2 )");
        const ResultRecord record = ResultRecord::Read(std::span(reply).subspan(kReplyHeadSize), true);
        const uint8_t resultType = record.CivilMatchResultType, entries = record.NumberOfEntries;
        if (!GetCivilMatchResultTypeMessage(resultType, nullptr))
          return fail(RC_INVALID_RESULT_TYPE, kTextInvalidResultType, "None");
        if (dataSize < ResultRecord::SizeV1 + ResultRecord::DetailSize * entries)
          return fail(RC_INVALID_DATA_SIZE, kTextDataSizeInvalid,
                      "l_ui_DataSize < (unsigned int)( ( l_S_CivilMatchResultFIX.NumberOfEntries * sizeof( "
                      "STRUCT_CIVIL_MATCH_RESULT_DETAIL_FIX ) ) + sizeof( STRUCT_CIVIL_MATCH_RESULT_FIX  ) ) ");
        if (resultType == CM_NO_RESULT_AVAILABLE)
          return fail(RC_INVALID_DATA_TYPE, kTextInvalidDataType, "RD_OK, Result type CM_NO_RESULT_AVAILABLE");

        const bool noDetail = resultType == CM_NO_PREVIOUS_CONVICTIONS;
        const std::string afisID = noDetail ? std::string() : record.AFISId;
        const uint8_t wanted = noDetail ? 0 : record.WantedFlag, gender = noDetail ? 0 : record.Gender,
                      population = noDetail ? 0 : record.PopulationGroup;
        const std::string& afisDateTime = record.AFISDateTime;
        std::string resultEntries;
        WriteCivilMatchResultString(resultType, entries, 0, 0, "", resultEntries);
        const std::span<const uint8_t> rest = std::span(reply).subspan(kReplyHeadSize + ResultRecord::SizeV2);
        resultEntries.append(rest.begin(), rest.end());

        int32_t general = 0, entryType = 0;
        uint16_t count = 0;
        std::string entryMessage;
        bool readable = ReadCivilMatchResultString(general, count, resultEntries, 0, entryType, entryMessage);
        for (uint16_t i = 1; readable && i <= count; ++i)
          readable = ReadCivilMatchResultString(general, count, resultEntries, i, entryType, entryMessage);
        if (!readable)
          return fail(RC_INVALID_RESULT_DATA, kTextInvalidResultData,
                      "ReadCivilMatchResultString( &GeneralCivilType, &l_us_NumberOfResults, , i, &CivilType, "
                      "&ResultMessage  )");

        std::string low;
        if (const int16_t code = SendFinalConfirmation(connection, protocol_, low))
          return fail(code, "Failed to send final confirmation", low);
        if (OnCLIENTCivilMatchResultReply)
          OnCLIENTCivilMatchResultReply(0, GetReplyCodeMessage(0), static_cast<int32_t>(HostRequestReference), afisID,
                                        afisDateTime, static_cast<CIVIL_MATCH_RESULT_TYPE>(general), wanted, gender,
                                        population, resultEntries);
        return 0;
      });
}

int16_t TRelayComms::PerformCivilMatchResultUpload(uint32_t HostRequestReference, CIVIL_MATCH_RESULT_TYPE ResultType,
                                                   const std::string& AFISId, uint8_t Gender, uint8_t PopulationGroup,
                                                   uint8_t WantedFlag) {
  return CivilMatchResultUpload(HostRequestReference, ResultType, AFISId, nullptr, nullptr, Gender, PopulationGroup,
                                WantedFlag, 0);
}

int16_t TRelayComms::PerformCivilMatchResultUpload_V2(uint32_t HostRequestReference, CIVIL_MATCH_RESULT_TYPE ResultType,
                                                      const std::string& AFISId, const std::string& AFISRequestDateTime,
                                                      const std::string& AFISAnswerDateTime, uint8_t Gender,
                                                      uint8_t PopulationGroup, uint8_t WantedFlag,
                                                      uint32_t MatchScore) {
  return CivilMatchResultUpload(HostRequestReference, ResultType, AFISId, &AFISRequestDateTime, &AFISAnswerDateTime,
                                Gender, PopulationGroup, WantedFlag, MatchScore);
}

// Both forms; the date-times are given only in the second.
int16_t TRelayComms::CivilMatchResultUpload(uint32_t HostRequestReference, CIVIL_MATCH_RESULT_TYPE ResultType,
                                            const std::string& AFISId, const std::string* requestDateTime,
                                            const std::string* answerDateTime, uint8_t Gender, uint8_t PopulationGroup,
                                            uint8_t WantedFlag, uint32_t MatchScore) {
  const std::string method = "PerformCivilMatchResultUpload";
  const bool secondForm = requestDateTime != nullptr;
  const bool detailed = ResultType != CM_NO_PREVIOUS_CONVICTIONS;
  const auto refuse = [&](int16_t code, const char* message, const std::string& low) {
    DoMessage(method, message, low, code, 0, true);
    return code;
  };
  if (HostRequestReference == 0) return refuse(RC_INVALID_REFERENCE, kTextInvalidReference_, "HostRequestReference");
  if (secondForm && (!IsValidCompactDateTime(*requestDateTime) || !IsValidCompactDateTime(*answerDateTime)))
    return refuse(RC_INVALID_DATE_TIME, kTextInvalidDateTime, "None");
  if (ResultType != 1 && ResultType != 3 && ResultType != 4)
    return refuse(RC_INVALID_RESULT_TYPE, kTextInvalidResultType, "None");
  if (detailed && !ValidGenderType(Gender)) return refuse(RC_INVALID_GENDER, kTextInvalidGender, "None");
  if (detailed && !ValidPopulationType(PopulationGroup))
    return refuse(RC_INVALID_POPULATION_GROUP, kTextInvalidPopulationGroup, "None");
  if (detailed && WantedFlag > 2) return refuse(RC_INVALID_WANTED_FLAG, kTextInvalidWantedFlag, "None");
  if ((detailed && AFISId.size() < 5) || AFISId.size() > 20)
    return refuse(RC_INVALID_IDENTIFIER, kTextInvalidAFISIdentifier, "'" + AFISId + "'");

  const uint32_t dataSize = secondForm ? CivilMatchResultUploadData::Size : ResultRecord::SizeV1;
  std::vector<uint8_t> request(CivilMatchResultUploadRequest::Size + dataSize, 0);
  CivilMatchResultUploadRequest{HostRequestReference, S_CIVIL_MATCH_RESULT, dataSize}.Write(request);
  const std::span<uint8_t> data = std::span(request).subspan(CivilMatchResultUploadRequest::Size);
  // The identity and its flags travel only with a detailed result.
  if (secondForm) {
    CivilMatchResultUploadData upload;
    upload.AFISRequestDateTime = *requestDateTime;
    upload.AFISAnswerDateTime = *answerDateTime;
    upload.ResultType = static_cast<uint8_t>(ResultType);
    if (detailed) {
      upload.AFISId = AFISId;
      upload.Gender = Gender;
      upload.PopulationGroup = PopulationGroup;
      upload.WantedFlag = WantedFlag;
      upload.MatchScore = MatchScore;
    }
    upload.Write(data);
  } else {
    ResultRecord upload;
    upload.CivilMatchResultType = static_cast<uint8_t>(ResultType);
    if (detailed) {
      upload.AFISId = AFISId;
      upload.Gender = Gender;
      upload.PopulationGroup = PopulationGroup;
      upload.WantedFlag = WantedFlag;
    }
    upload.Write(data, false);
  }
  return RunRequest(method, MT_CIVIL_MATCH_RESULT_UPLOAD_REQUEST, std::move(request),
                    static_cast<int>(HostRequestReference), {1, false}, static_cast<uint8_t>(compressionType_),
                    [&](const std::vector<uint8_t>& reply) {
                      if (OnCLIENTCivilMatchResultUploadReply)
                        OnCLIENTCivilMatchResultUploadReply(reply[0], GetReplyCodeMessage(reply[0]));
                    });
}

// --- Dispatchers.

void TRelayComms::HOSTCivilMatchResultUploadRequestReceived(
    const std::string& ThreadID, int32_t HostRequestReference, const std::string& AFISId,
    const std::string& AFISRequestDateTime, const std::string& AFISAnswerDateTime, CIVIL_MATCH_RESULT_TYPE ResultType,
    uint8_t WantedFlag, uint8_t Gender, uint8_t PopulationGroup, int32_t MatchScore) {
  if (OnHOSTCivilMatchResultUploadRequest)
    OnHOSTCivilMatchResultUploadRequest(ThreadID, HostRequestReference, AFISId, AFISRequestDateTime, AFISAnswerDateTime,
                                        ResultType, WantedFlag, Gender, PopulationGroup, MatchScore);
}

void TRelayComms::HOSTCivilMatchResultRequestReceived(const std::string& ThreadID, int32_t UserReference,
                                                      int32_t HostRequestReference) {
  if (OnHOSTCivilMatchResultRequest) OnHOSTCivilMatchResultRequest(ThreadID, UserReference, HostRequestReference);
}

void TRelayComms::HOSTCivilMatchResultRequestReceivedUsingApplicantID(const std::string& ThreadID,
                                                                      const std::string& ApplicantID,
                                                                      int32_t HostRequestReference) {
  if (OnHOSTCivilMatchResultRequestUsingApplicantID)
    OnHOSTCivilMatchResultRequestUsingApplicantID(ThreadID, ApplicantID, HostRequestReference);
}

// --- Answer operations.

bool TRelayComms::HOSTCivilMatchResultUploadRequestProcessed(const std::string& ThreadID, uint8_t ReplyCode) {
  return AnswerSession(ThreadID, [&](TClientThread& session) { session.ReplyCode = ReplyCode; });
}

bool TRelayComms::HOSTCivilMatchResultRequestProcessed(const std::string& ThreadID, uint8_t ReplyCode,
                                                       uint32_t EstimatedTimeForResult,
                                                       const std::string& ResultEntries, const std::string& AFISId,
                                                       const std::string& AFISDateTime, uint8_t Gender,
                                                       uint8_t PopulationGroup) {
  return AnswerSession(ThreadID, [&](TClientThread& session) {
    session.ReplyCode = ReplyCode;
    session.Answer.EstimatedTimeForResult = EstimatedTimeForResult;
    session.Answer.ResultEntries = ResultEntries;
    session.Answer.AFISId = AFISId;
    session.Answer.AFISDateTime = AFISDateTime;
    session.Answer.Gender = Gender;
    session.Answer.PopulationGroup = PopulationGroup;
  });
}

}  // namespace relay
