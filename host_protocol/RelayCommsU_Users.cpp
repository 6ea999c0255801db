// TRelayComms, user requests: enrolment authorisation (type 20), the finger upload and its
// completion (type 21), the user static and finger downloads (type 22); their dispatchers and
// answer operations.
//
// The enrolment password goes on the wire and to the host application's event only: no report
// of the component carries it.
#include <array>

#include "host_protocol/CivilMatchPackages.h"
#include "host_protocol/Clientthread.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/UserRecords.h"
#include "host_protocol/WireBytes.h"

namespace relay {

namespace {

bool ValidUserIdentifier(const std::string& identifier) {
  return identifier.size() >= 5 && identifier.size() <= kUserIdentifierWidth;
}

// The head shared by the finger upload and the completion; dataSize bytes follow it.
std::vector<uint8_t> UserUploadHead(uint32_t dataSize, uint32_t EnrollingUserReference, uint32_t UserReference,
                                    uint32_t StorageSerial, uint32_t DeviceSerial, uint32_t EnrollDate,
                                    uint32_t EnrollTime, uint8_t dataType) {
  std::vector<uint8_t> request(UserUploadRequest::Size, 0);
  UserUploadRequest{
      EnrollingUserReference, UserReference, StorageSerial, DeviceSerial, EnrollDate, EnrollTime, dataType, dataSize}
      .Write(request);
  return request;
}

// The refusal text of the head checks the upload and its completion share; null when they pass.
const char* RefusedUploadHead(uint32_t EnrollingUserReference, uint32_t UserReference, uint32_t EnrollDate) {
  if (EnrollingUserReference == 0) return "EnrollingUserReference";
  if (UserReference == 0) return "UserReference";
  if (!ValidUploadEnrollDate(EnrollDate)) return "EnrollDate";
  return nullptr;
}

std::vector<uint8_t> UserDownload(const std::string& UserIdentifier, uint8_t DownloadType, uint32_t StorageSerial,
                                  uint32_t DeviceSerial, uint16_t FingerNumber) {
  std::vector<uint8_t> request(UserDownloadRequest::Size, 0);
  UserDownloadRequest{UserIdentifier, DownloadType, StorageSerial, DeviceSerial, static_cast<uint8_t>(FingerNumber)}
      .Write(request);
  return request;
}

std::string SizeText(size_t received, const char* expectWord, size_t expected) {
  return "Received[" + std::to_string(received) + "] " + expectWord + "[" + std::to_string(expected) + "]";
}

}  // namespace

int16_t TRelayComms::PerformEnrolmentAuth(uint32_t EnrollingUserReference, const std::string& UserIdentifier,
                                          uint32_t StorageSerial, uint32_t DeviceSerial,
                                          const std::string& EnrollPassword) {
  const std::string method = "PerformEnrolmentAuth";
  const auto refuse = [&](int16_t code, const char* message, const char* low) {
    DoMessage(method, message, low, code, 0, true);
    return code;
  };
  if (EnrollingUserReference == 0) return refuse(RC_INVALID_REFERENCE, kTextInvalidReference, "EnrollingUserReference");
  if (!ValidUserIdentifier(UserIdentifier))
    return refuse(RC_INVALID_REFERENCE, kTextInvalidReference, "UserIdentifier");
  if (EnrollPassword.size() != kEnrolPasswordWidth)
    return refuse(RC_INVALID_PASSWORD, kTextInvalidPassword, "EnrollPassword");

  std::vector<uint8_t> request(EnrolmentAuthorizationRequest::Size, 0);
  EnrolmentAuthorizationRequest{EnrollingUserReference, UserIdentifier, StorageSerial, DeviceSerial, EnrollPassword}
      .Write(request);
  return RunRequest(method, MT_ENROLMENT_AUTH, std::move(request), 0, {1, false},
                    static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply) {
                      if (OnCLIENTEnrolmentAuthReply)
                        OnCLIENTEnrolmentAuthReply(reply[0], GetReplyCodeMessage(reply[0]));
                    });
}

int16_t TRelayComms::PerformUserDataUpload(uint32_t EnrollingUserReference, uint32_t UserReference,
                                           uint32_t StorageSerial, uint32_t DeviceSerial, uint32_t EnrollDate,
                                           uint32_t EnrollTime, uint16_t FingerNumber, uint16_t FingerRanking,
                                           uint16_t FingerQuality, uint16_t MinutiaSize, const uint8_t* Minutia,
                                           uint16_t VectorSize, const uint8_t* Vector, const uint8_t* Clasification,
                                           uint16_t ImageSize, const uint8_t* Image) {
  const std::string method = "PerformUserDataUpload";
  const auto refuse = [&](int16_t code, const char* message, const char* low) {
    DoMessage(method, message, low, code, 0, true);
    return code;
  };
  if (const char* low = RefusedUploadHead(EnrollingUserReference, UserReference, EnrollDate))
    return refuse(RC_INVALID_REFERENCE, kTextInvalidReference_, low);
  const char* invalidFinger = kTextInvalidFingerData;
  if (!ValidFingerType(static_cast<uint8_t>(FingerNumber)))
    return refuse(RC_INVALID_FINGER_DATA, invalidFinger, "FingerNumber");
  if (!ValidFingerRanking(FingerRanking)) return refuse(RC_INVALID_FINGER_DATA, invalidFinger, "FingerRanking");
  if (FingerQuality > 255) return refuse(RC_INVALID_FINGER_DATA, invalidFinger, "FingerQuality");
  if (!NoDataFingerRanking(FingerRanking) && FingerQuality == 0 && MinutiaSize == 0 && VectorSize == 0 &&
      ImageSize == 0)
    return refuse(RC_INVALID_FINGER_DATA, invalidFinger, "Finger data ZERO for valid finger");
  if (MinutiaSize > 0 && !Minutia) return refuse(RC_INVALID_FINGER_DATA, invalidFinger, "NULL minutia pointer");
  if (VectorSize > 0 && !Vector) return refuse(RC_INVALID_FINGER_DATA, invalidFinger, "NULL vector pointer");
  if (ImageSize > 0 && !Image) return refuse(RC_INVALID_FINGER_DATA, invalidFinger, "NULL image pointer");

  const auto part = [](const uint8_t* data, uint16_t size) {
    return size == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
  };
  FingerData finger;
  finger.FingerNumber = FingerNumber;
  finger.FingerQuality = FingerQuality;
  finger.Clasification = part(Clasification, Clasification ? kClasificationSize : 0);
  finger.Minutia = part(Minutia, MinutiaSize);
  finger.Vector = part(Vector, VectorSize);
  finger.Image = part(Image, ImageSize);
  std::vector<uint8_t> request;
  AppendFingerRecord(request, finger, static_cast<uint8_t>(FingerRanking));
  const auto dataSize = static_cast<uint32_t>(request.size());
  std::vector<uint8_t> head = UserUploadHead(dataSize, EnrollingUserReference, UserReference, StorageSerial,
                                             DeviceSerial, EnrollDate, EnrollTime, S_FINGER);
  request.insert(request.begin(), head.begin(), head.end());
  return RunRequest(method, MT_USER_UPLOAD_REQUEST, std::move(request), static_cast<int>(UserReference), {1, false},
                    static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply) {
                      if (OnCLIENTUserDataUploadReply)
                        OnCLIENTUserDataUploadReply(reply[0], GetReplyCodeMessage(reply[0]));
                    });
}

int16_t TRelayComms::PerformUserUploadCompletion(uint32_t EnrollingUserReference, uint32_t UserReference,
                                                 uint32_t StorageSerial, uint32_t DeviceSerial, uint32_t EnrollDate,
                                                 uint32_t EnrollTime, COMPLETION_TYPE CompletionType) {
  const std::string method = "PerformUserUploadCompletion";
  if (const char* low = RefusedUploadHead(EnrollingUserReference, UserReference, EnrollDate)) {
    DoMessage(method, kTextInvalidReference_, low, RC_INVALID_REFERENCE, 0, true);
    return RC_INVALID_REFERENCE;
  }
  if (CompletionType != COMP_USER_MINUTIA_UPLOAD && CompletionType != COMP_USER_IMAGE_UPLOAD) {
    DoMessage(method, kTextInvalidCompletionType, "None", RC_INVALID_COMPLETION_TYPE, 0, true);
    return RC_INVALID_COMPLETION_TYPE;
  }
  std::vector<uint8_t> request = UserUploadHead(1, EnrollingUserReference, UserReference, StorageSerial, DeviceSerial,
                                                EnrollDate, EnrollTime, S_COMPLETION);
  request.push_back(CompletionType);
  return RunRequest(method, MT_USER_UPLOAD_REQUEST, std::move(request), static_cast<int>(UserReference), {1, false},
                    static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply) {
                      if (OnCLIENTUserUploadCompleteReply)
                        OnCLIENTUserUploadCompleteReply(reply[0], GetReplyCodeMessage(reply[0]));
                    });
}

int16_t TRelayComms::PerformUserStaticDownload(const std::string& UserIdentifier, uint32_t StorageSerial,
                                               uint32_t DeviceSerial) {
  const std::string method = "PerformUserStaticDownload";
  if (!ValidUserIdentifier(UserIdentifier)) {
    DoMessage(method, kTextInvalidReference_, "UserIdentifier", RC_INVALID_REFERENCE, 0, true);
    return RC_INVALID_REFERENCE;
  }
  constexpr size_t kReplySize = UserDownloadReplyHead::Size + UserStaticDataFIX::SizeV2;
  return RunRequestCycle(
      method, MT_USER_DOWNLOAD_REQUEST, UserDownload(UserIdentifier, DLT_USER_DETAIL, StorageSerial, DeviceSerial, 0),
      0, static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply, PacketSocket&) -> int16_t {
        if (reply.size() < UserDownloadReplyHead::Size) {
          DoMessage(method, kTextInvalidReplySize, SizeText(reply.size(), "Min Expect", 6), RC_INVALID_REPLY_SIZE, 0,
                    true);
          return RC_INVALID_REPLY_SIZE;
        }
        const UserDownloadReplyHead head = UserDownloadReplyHead::Read(reply);
        int16_t result = head.ReplyCode;
        UserStaticDataFIX user;
        if (result == RD_OK) {
          if (reply.size() != kReplySize) {
            result = RC_INVALID_REPLY_SIZE;
            DoMessage(method, kTextInvalidReplySize, SizeText(reply.size(), "Expect", kReplySize),
                      RC_INVALID_REPLY_SIZE, 0, true);
          } else if (head.DataType != S_USER_DETAIL) {
            result = RC_INVALID_DATA_TYPE;
            DoMessage(method, kTextInvalidDataType, "None", RC_INVALID_DATA_TYPE, 0, true);
          } else {
            user = UserStaticDataFIX::Read(std::span(reply).subspan(UserDownloadReplyHead::Size), true);
          }
        }
        if (OnCLIENTUserStaticDownloadReply)
          OnCLIENTUserStaticDownloadReply(result, GetReplyCodeMessage(result), static_cast<int32_t>(user.UserReference),
                                          static_cast<int32_t>(user.InstitutionReference), user.Name, user.Surname,
                                          static_cast<int32_t>(user.UserSecurityLevel),
                                          static_cast<int32_t>(user.EnrollDate), static_cast<int32_t>(user.EnrollTime),
                                          user.NumberOfFingersAvailable);
        return result;
      });
}

int16_t TRelayComms::PerformUserMinutiaDownload(const std::string& UserIdentifier, uint32_t StorageSerial,
                                                uint32_t DeviceSerial, uint16_t FingerNumber) {
  return UserFingerDownload("PerformUserMinutiaDownload", UserIdentifier, StorageSerial, DeviceSerial, FingerNumber,
                            DLT_MINUTIA, true);
}

int16_t TRelayComms::PerformUserDataDownload(const std::string& UserIdentifier, uint32_t StorageSerial,
                                             uint32_t DeviceSerial, uint16_t FingerNumber, uint8_t DownloadType) {
  return UserFingerDownload("PerformUserDataDownload", UserIdentifier, StorageSerial, DeviceSerial, FingerNumber,
                            DownloadType, false);
}

int16_t TRelayComms::UserFingerDownload(const std::string& method, const std::string& UserIdentifier,
                                        uint32_t StorageSerial, uint32_t DeviceSerial, uint16_t FingerNumber,
                                        uint8_t DownloadType, bool minutiaForm) {
  const auto fail = [&](int16_t code, const std::string& message, const std::string& low) {
    DoMessage(method, message, low, code, 0, true);
    return code;
  };
  if (!ValidUserIdentifier(UserIdentifier)) return fail(RC_INVALID_REFERENCE, kTextInvalidReference_, "UserIdentifier");
  if (FingerNumber < 1 || FingerNumber > 10)
    return fail(RC_INVALID_FINGER_DATA, kTextInvalidFingerData_, "FingerNumber");
  if (!minutiaForm && !ValidDownloadType(DownloadType))
    return fail(RC_INVALID_FINGER_DATA, kTextInvalidDownloadType,
                std::string("[") + std::to_string(DownloadType) + "]");

  return RunRequestCycle(
      method, MT_USER_DOWNLOAD_REQUEST,
      UserDownload(UserIdentifier, DownloadType, StorageSerial, DeviceSerial, FingerNumber), 0,
      static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply, PacketSocket&) -> int16_t {
        const size_t received = reply.size();
        if (received < UserDownloadReplyHead::Size)
          return fail(RC_INVALID_REPLY_SIZE, kTextInvalidReplySize, SizeText(received, "Min Expect", 6));
        const UserDownloadReplyHead head = UserDownloadReplyHead::Read(reply);
        int16_t result = head.ReplyCode;
        const uint64_t dataSize = head.DataSize;
        uint8_t ranking = 0, quality = 0;
        uint16_t payloadSize = 0;
        // The minutia download hands out its fixed buffer, the data download a block of its own.
        std::array<uint8_t, kMinutiaDownloadBufferSize> minutiae{};
        std::vector<uint8_t> block;
        const uint8_t* data = minutiaForm ? minutiae.data() : nullptr;
        const auto check = [&]() -> int16_t {
          if (result != RD_OK) return result;
          if (dataSize + UserDownloadReplyHead::Size != received)
            return fail(RC_INVALID_REPLY_SIZE, kTextInvalidReplySize,
                        SizeText(received, "Expect", dataSize + UserDownloadReplyHead::Size));
          if (head.DataType != S_FINGER) return fail(RC_INVALID_DATA_TYPE, kTextInvalidDataType, "None");
          if (dataSize >= STRUCT_FINGER_FIX::Size) {
            const STRUCT_FINGER_FIX record =
                STRUCT_FINGER_FIX::Read(std::span(reply).subspan(UserDownloadReplyHead::Size));
            ranking = record.FingerRanking;
            quality = record.FingerQuality;
            payloadSize = DownloadType == DLT_MINUTIA || DownloadType == DLT_MINUTIA_AWARE ? record.MinutiaSize
                          : DownloadType == DLT_IMAGE                                      ? record.ImageSize
                                                                                           : 0;
          }
          const bool sizesAgree = uint64_t{payloadSize} + STRUCT_FINGER_FIX::Size == dataSize;
          // Taken only once the sizes agree, so that it lies inside the reply.
          const auto payload = [&] { return reply.data() + UserDownloadReplyHead::Size + STRUCT_FINGER_FIX::Size; };
          if (minutiaForm) {
            if (!sizesAgree) return fail(RC_INVALID_DATA_SIZE, kTextDataSizeInvalid, "None");
            if (payloadSize > kMinutiaDownloadBufferSize)
              return fail(RC_INVALID_MINUTIA_SIZE, kTextInvalidMinutiaSize, "None");
            std::copy_n(payload(), payloadSize, minutiae.begin());
          } else {
            if (dataSize == 0 || !sizesAgree)
              return fail(RC_INVALID_DATA_SIZE, kTextDataSizeInvalidOf + std::to_string(dataSize) + "]", "None");
            block.assign(payload(), payload() + payloadSize);
            if (!block.empty()) data = block.data();
          }
          return RD_OK;
        };
        result = check();
        if (OnCLIENTUserDataDownloadReply)
          OnCLIENTUserDataDownloadReply(result, GetReplyCodeMessage(result), ranking, quality,
                                        static_cast<uint16_t>(payloadSize), data);
        return result;
      });
}

// --- Dispatchers.

void TRelayComms::HOSTEnrolmentAuthRequestReceived(const std::string& ThreadID, int32_t EnrollingUserReference,
                                                   const std::string& UserIdentifier, int32_t StorageSerial,
                                                   int32_t DeviceSerial, const std::string& EnrollPassword) {
  if (OnHOSTEnrolmentAuthRequest)
    OnHOSTEnrolmentAuthRequest(ThreadID, EnrollingUserReference, UserIdentifier, StorageSerial, DeviceSerial,
                               EnrollPassword);
}

void TRelayComms::HOSTUserUploadRequestReceived(const std::string& ThreadID, int32_t EnrollingUserReference,
                                                int32_t UserReference, int32_t StorageSerial, int32_t DeviceSerial,
                                                int32_t EnrollDate, int32_t EnrollTime, int16_t FingerNumber,
                                                int16_t FingerRanking, int16_t FingerQuality,
                                                uint16_t ClasificationSize, const uint8_t* Clasification,
                                                uint16_t MinutiaSize, const uint8_t* Minutia, uint16_t VectorSize,
                                                const uint8_t* Vector, uint16_t ImageSize, const uint8_t* Image) {
  if (OnHOSTUserUploadRequest)
    OnHOSTUserUploadRequest(ThreadID, EnrollingUserReference, UserReference, StorageSerial, DeviceSerial, EnrollDate,
                            EnrollTime, FingerNumber, FingerRanking, FingerQuality, ClasificationSize, Clasification,
                            MinutiaSize, Minutia, VectorSize, Vector, ImageSize, Image);
}

void TRelayComms::HOSTUserStaticDownloadRequestReceived(const std::string& ThreadID, const std::string& UserIdentifier,
                                                        int32_t StorageSerial, int32_t DeviceSerial,
                                                        int16_t MessageVersion) {
  if (OnHOSTUserStaticDownloadRequest)
    OnHOSTUserStaticDownloadRequest(ThreadID, UserIdentifier, StorageSerial, DeviceSerial, MessageVersion);
}

void TRelayComms::HOSTUserDataDownloadRequestReceived(const std::string& ThreadID, const std::string& UserIdentifier,
                                                      int32_t StorageSerial, int32_t DeviceSerial, int16_t FingerNumber,
                                                      uint8_t DownloadType) {
  if (OnHOSTUserDataDownloadRequest)
    OnHOSTUserDataDownloadRequest(ThreadID, UserIdentifier, StorageSerial, DeviceSerial, FingerNumber, DownloadType);
}

void TRelayComms::HOSTUserUploadCompletionReceived(const std::string& ThreadID, int32_t EnrollingUserReference,
                                                   int32_t UserReference, int32_t StorageSerial, int32_t DeviceSerial,
                                                   int32_t EnrollDate, int32_t EnrollTime,
                                                   COMPLETION_TYPE CompletionType) {
  if (OnHOSTUserUploadCompletion)
    OnHOSTUserUploadCompletion(ThreadID, EnrollingUserReference, UserReference, StorageSerial, DeviceSerial, EnrollDate,
                               EnrollTime, CompletionType);
}

// --- Answer operations.

bool TRelayComms::HOSTEnrolmentAuthProcessed(const std::string& ThreadID, uint8_t ReplyCode) {
  return AnswerSession(ThreadID, [&](TClientThread& session) { session.ReplyCode = ReplyCode; });
}

bool TRelayComms::HOSTUserUploadProcessed(const std::string& ThreadID, uint8_t ReplyCode) {
  return AnswerSession(ThreadID, [&](TClientThread& session) { session.ReplyCode = ReplyCode; });
}

bool TRelayComms::HOSTUserUploadCompletionProcessed(const std::string& ThreadID, uint8_t ReplyCode) {
  return AnswerSession(ThreadID, [&](TClientThread& session) { session.ReplyCode = ReplyCode; });
}

bool TRelayComms::HOSTUserStaticDownloadProcessed(const std::string& ThreadID, uint8_t ReplyCode,
                                                  uint32_t UserReference, uint32_t InstitutionReference,
                                                  const std::string& Name, const std::string& Surname,
                                                  uint32_t UserSecurityLevel, uint32_t EnrollDate, uint32_t EnrollTime,
                                                  uint16_t NumberOfFingersAvailable) {
  return AnswerSession(ThreadID, [&](TClientThread& session) {
    session.ReplyCode = ReplyCode;
    THostAnswer& a = session.Answer;
    a.UserReference = UserReference;
    a.InstitutionReference = InstitutionReference;
    a.Name = Name;
    a.Surname = Surname;
    a.UserSecurityLevel = UserSecurityLevel;
    a.EnrollDate = EnrollDate;
    a.EnrollTime = EnrollTime;
    a.NumberOfFingersAvailable = static_cast<uint8_t>(NumberOfFingersAvailable);
  });
}

bool TRelayComms::HOSTUserDataDownloadProcessed(const std::string& ThreadID, uint8_t ReplyCode, uint16_t FingerRanking,
                                                uint16_t FingerQuality, uint16_t DataSize, const uint8_t* Data) {
  return AnswerSession(ThreadID, [&](TClientThread& session) {
    session.ReplyCode = ReplyCode;
    THostAnswer& a = session.Answer;
    a.FingerRanking = FingerRanking;
    a.FingerQuality = FingerQuality;
    if (Data)
      a.Data.assign(Data, Data + DataSize);
    else
      a.Data.clear();
  });
}

}  // namespace relay
