// TRelayComms, user requests: enrolment authorisation (type 20), the finger upload and its
// completion (type 21), the user static and finger downloads (type 22); their dispatchers and
// answer operations.
//
// The enrolment password goes on the wire and to the host application's event only: no report
// of the component carries it.
#include <array>

#include "host_protocol/CivilMatchPackages.h"
#include "host_protocol/Clientthread.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/UserRecords.h"
#include "host_protocol/WireBytes.h"

namespace relay {

namespace {

bool ValidUserIdentifier(const std::string& identifier) {
  return identifier.size() >= 5 && identifier.size() <= kUserIdentifierWidth;
}

// The head shared by the finger upload and the completion.
std::vector<uint8_t> UserUploadHead(uint32_t dataSize, uint32_t EnrollingUserReference, uint32_t UserReference,
                                    uint32_t StorageSerial, uint32_t DeviceSerial, uint32_t EnrollDate,
                                    uint32_t EnrollTime, uint8_t dataType) {
  std::vector<uint8_t> request(kUserUploadHeadSize + dataSize, 0);
  PutU32(&request[0], EnrollingUserReference);
  PutU32(&request[4], UserReference);
  PutU32(&request[8], StorageSerial);
  PutU32(&request[12], DeviceSerial);
  PutU32(&request[16], EnrollDate);
  PutU32(&request[20], EnrollTime);
  request[kUserUploadDataTypeOffset] = dataType;
  PutU32(&request[kUserUploadDataSizeOffset], dataSize);
  return request;
}

// The refusal text of the head checks the upload and its completion share; null when they pass.
const char* RefusedUploadHead(uint32_t EnrollingUserReference, uint32_t UserReference, uint32_t EnrollDate) {
  if (EnrollingUserReference == 0) return "EnrollingUserReference";
  if (UserReference == 0) return "UserReference";
  if (!ValidUploadEnrollDate(EnrollDate)) return "EnrollDate";
  return nullptr;
}

std::vector<uint8_t> UserDownloadRequest(const std::string& UserIdentifier, uint8_t DownloadType,
                                         uint32_t StorageSerial, uint32_t DeviceSerial, uint16_t FingerNumber) {
  std::vector<uint8_t> request(kUserDownloadRequestSize, 0);
  PutText(&request[0], kUserIdentifierWidth, UserIdentifier);
  request[kUserDownloadTypeOffset] = DownloadType;
  PutU32(&request[21], StorageSerial);
  PutU32(&request[25], DeviceSerial);
  request[kUserDownloadFingerOffset] = static_cast<uint8_t>(FingerNumber);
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
  if (EnrollingUserReference == 0) return refuse(-89, "Invalid reference", "EnrollingUserReference");
  if (!ValidUserIdentifier(UserIdentifier)) return refuse(-89, "Invalid reference", "UserIdentifier");
  if (EnrollPassword.size() != kEnrolPasswordWidth) return refuse(-92, "Invalid password", "EnrollPassword");

  std::vector<uint8_t> request(kEnrolmentAuthRequestSize, 0);
  PutU32(&request[0], EnrollingUserReference);
  PutText(&request[kEnrolmentAuthIdentifierOffset], kUserIdentifierWidth, UserIdentifier);
  PutU32(&request[24], StorageSerial);
  PutU32(&request[28], DeviceSerial);
  PutText(&request[kEnrolmentAuthPasswordOffset], kEnrolPasswordWidth, EnrollPassword);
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
    return refuse(-89, "Invalid reference ", low);
  const char* invalidFinger = "Invalid finger input data";
  if (!ValidFingerType(static_cast<uint8_t>(FingerNumber))) return refuse(-82, invalidFinger, "FingerNumber");
  if (!ValidFingerRanking(FingerRanking)) return refuse(-82, invalidFinger, "FingerRanking");
  if (FingerQuality > 255) return refuse(-82, invalidFinger, "FingerQuality");
  if (!NoDataFingerRanking(FingerRanking) && FingerQuality == 0 && MinutiaSize == 0 && VectorSize == 0 &&
      ImageSize == 0)
    return refuse(-82, invalidFinger, "Finger data ZERO for valid finger");
  if (MinutiaSize > 0 && !Minutia) return refuse(-82, invalidFinger, "NULL minutia pointer");
  if (VectorSize > 0 && !Vector) return refuse(-82, invalidFinger, "NULL vector pointer");
  if (ImageSize > 0 && !Image) return refuse(-82, invalidFinger, "NULL image pointer");

  STRUCT_FINGER_FIX finger;
  finger.FingerNumber = static_cast<uint8_t>(FingerNumber);
  finger.FingerRanking = static_cast<uint8_t>(FingerRanking);
  finger.FingerQuality = static_cast<uint8_t>(FingerQuality);
  finger.ClasificationSize = Clasification ? kClasificationSize : 0;
  finger.MinutiaSize = MinutiaSize;
  finger.VectorSize = VectorSize;
  finger.ImageSize = ImageSize;
  const uint32_t dataSize = STRUCT_FINGER_FIX::Size + finger.DataSize();
  std::vector<uint8_t> request = UserUploadHead(dataSize, EnrollingUserReference, UserReference, StorageSerial,
                                                DeviceSerial, EnrollDate, EnrollTime, S_FINGER);
  finger.Write(&request[kUserUploadHeadSize]);
  uint8_t* part = &request[kUserUploadHeadSize + STRUCT_FINGER_FIX::Size];
  for (const auto& [data, size] : {std::pair{Clasification, finger.ClasificationSize}, std::pair{Minutia, MinutiaSize},
                                   std::pair{Vector, VectorSize}, std::pair{Image, ImageSize}}) {
    if (size == 0) continue;
    part = std::copy_n(data, size, part);
  }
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
    DoMessage(method, "Invalid reference ", low, -89, 0, true);
    return -89;
  }
  if (CompletionType != COMP_USER_MINUTIA_UPLOAD && CompletionType != COMP_USER_IMAGE_UPLOAD) {
    DoMessage(method, "Invalid Completion type ", "None", -91, 0, true);
    return -91;
  }
  std::vector<uint8_t> request = UserUploadHead(1, EnrollingUserReference, UserReference, StorageSerial, DeviceSerial,
                                                EnrollDate, EnrollTime, S_COMPLETION);
  request[kUserUploadHeadSize] = CompletionType;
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
    DoMessage(method, "Invalid reference ", "UserIdentifier", -89, 0, true);
    return -89;
  }
  constexpr uint32_t kReplySize = kUserDownloadReplyHeadSize + kUserStaticRecordSizeV2;
  return RunRequestCycle(
      method, MT_USER_DOWNLOAD_REQUEST,
      UserDownloadRequest(UserIdentifier, DLT_USER_DETAIL, StorageSerial, DeviceSerial, 0), 0,
      static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply, PacketSocket&) -> int16_t {
        if (reply.size() < kUserDownloadReplyHeadSize) {
          DoMessage(method, "Invalid reply size received", SizeText(reply.size(), "Min Expect", 6), -40, 0, true);
          return -40;
        }
        int16_t result = reply[0];
        uint32_t userReference = 0, institution = 0, level = 0, enrollDate = 0, enrollTime = 0;
        uint8_t fingers = 0;
        std::string name, surname;
        if (result == RD_OK) {
          if (reply.size() != kReplySize) {
            result = -40;
            DoMessage(method, "Invalid reply size received", SizeText(reply.size(), "Expect", kReplySize), -40, 0,
                      true);
          } else if (reply[1] != S_USER_DETAIL) {
            result = -43;
            DoMessage(method, "Invalid data type received", "None", -43, 0, true);
          } else {
            const uint8_t* record = &reply[kUserDownloadReplyHeadSize];
            userReference = GetU32(record);
            institution = GetU32(record + 4);
            name = GetText(record + 8, 20);
            surname = GetText(record + 28, 20);
            level = GetU32(record + 48);
            enrollDate = GetU32(record + 52);
            enrollTime = GetU32(record + 56);
            fingers = record[60];
          }
        }
        if (OnCLIENTUserStaticDownloadReply)
          OnCLIENTUserStaticDownloadReply(result, GetReplyCodeMessage(result), static_cast<int32_t>(userReference),
                                          static_cast<int32_t>(institution), name, surname, static_cast<int32_t>(level),
                                          static_cast<int32_t>(enrollDate), static_cast<int32_t>(enrollTime), fingers);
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
  if (!ValidUserIdentifier(UserIdentifier)) return fail(-89, "Invalid reference ", "UserIdentifier");
  if (FingerNumber < 1 || FingerNumber > 10) return fail(-82, "Invalid finger input data ", "FingerNumber");
  if (!minutiaForm && !ValidDownloadType(DownloadType))
    return fail(-82, "Invalid download type provided ", std::string("[") + std::to_string(DownloadType) + "]");

  return RunRequestCycle(
      method, MT_USER_DOWNLOAD_REQUEST,
      UserDownloadRequest(UserIdentifier, DownloadType, StorageSerial, DeviceSerial, FingerNumber), 0,
      static_cast<uint8_t>(compressionType_), [&](const std::vector<uint8_t>& reply, PacketSocket&) -> int16_t {
        const size_t received = reply.size();
        if (received < kUserDownloadReplyHeadSize)
          return fail(-40, "Invalid reply size received", SizeText(received, "Min Expect", 6));
        int16_t result = reply[0];
        const uint64_t dataSize = GetU32(&reply[2]);
        uint8_t ranking = 0, quality = 0;
        uint16_t payloadSize = 0;
        // The minutia download hands out its fixed buffer, the data download a block of its own.
        std::array<uint8_t, kMinutiaDownloadBufferSize> minutiae{};
        std::vector<uint8_t> block;
        const uint8_t* data = minutiaForm ? minutiae.data() : nullptr;
        const auto check = [&]() -> int16_t {
          if (result != RD_OK) return result;
          if (dataSize + kUserDownloadReplyHeadSize != received)
            return fail(-40, "Invalid reply size received",
                        SizeText(received, "Expect", dataSize + kUserDownloadReplyHeadSize));
          if (reply[1] != S_FINGER) return fail(-43, "Invalid data type received", "None");
          if (dataSize >= STRUCT_FINGER_FIX::Size) {
            const STRUCT_FINGER_FIX record = STRUCT_FINGER_FIX::Read(&reply[kUserDownloadReplyHeadSize]);
            ranking = record.FingerRanking;
            quality = record.FingerQuality;
            payloadSize = DownloadType == DLT_MINUTIA || DownloadType == DLT_MINUTIA_AWARE ? record.MinutiaSize
                          : DownloadType == DLT_IMAGE                                      ? record.ImageSize
                                                                                           : 0;
          }
          const bool sizesAgree = uint64_t{payloadSize} + STRUCT_FINGER_FIX::Size == dataSize;
          // Taken only once the sizes agree, so that it lies inside the reply.
          const auto payload = [&] { return reply.data() + kUserDownloadReplyHeadSize + STRUCT_FINGER_FIX::Size; };
          if (minutiaForm) {
            if (!sizesAgree) return fail(-42, "Data size invalid", "None");
            if (payloadSize > kMinutiaDownloadBufferSize) return fail(-48, "Invalid minutia size received", "None");
            std::copy_n(payload(), payloadSize, minutiae.begin());
          } else {
            if (dataSize == 0 || !sizesAgree)
              return fail(-42, "Data size invalid [" + std::to_string(dataSize) + "]", "None");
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
