// Fixed vocabulary of the host protocol: message types and versions, reply codes, application
// types and the range checks of coded request fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace relay {

// Message types that the protocol knows. Types without a request of their own (51, 53, 240,
// 241) still pass the receiver's checks.
enum MESSAGE_TYPE : uint8_t {
  MT_SIGNON_REQUEST = 0,
  MT_ENROLMENT_AUTH = 20,
  MT_USER_UPLOAD_REQUEST = 21,
  MT_USER_DOWNLOAD_REQUEST = 22,
  MT_HOST_REQUEST = 50,
  MT_RESERVED_51 = 51,
  MT_KVLRELAY_UPLOAD_REQUEST = 52,
  MT_RESERVED_53 = 53,
  MT_CIVIL_MATCH_RESULT_UPLOAD_REQUEST = 54,
  MT_CIVIL_MATCH_RESULT_DOWNLOAD = 55,
  MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT = 56,
  MT_RESERVED_240 = 240,
  MT_RESERVED_241 = 241,
};

// Version written into every packet of a request of the given type; 0 for a type the protocol
// does not know, which a receiver treats as unknown.
uint8_t GetMessageVersion(uint8_t messageType);

// Byte 0 of every reply.
enum REPLY_CODES : int16_t {
  RD_OK = 0,
  RD_INVALID_USER = 1,
  RD_USER_NO_RIGHTS = 2,
  RD_USER_NOT_ENROLLED = 3,
  RD_USER_DATA_NOT_UPLOADED = 4,
  RD_AWAITING_USER_CLEARANCE = 5,
  RD_INVALID_STORAGE_SERIAL = 6,
  RD_INVALID_DEVICE_SERIAL = 7,
  RD_USER_ENROLMENT_DATA_INVALID = 8,
  RD_SOFTWARE_VERSION_NOT_SUPPORTED = 9,
  RD_INVALID_SYSTEM_TYPE = 12,
  RD_INVALID_PRIORITY = 13,
  RD_ENROLMENT_NOT_AUTHORIZED = 20,
  RD_ENROLMENT_ALREADY_PERFORMED = 21,
  RD_ENROLMENT_DATA_NOT_AVAILABLE = 22,
  RD_INVALID_ENROLMENT_PASSWORD = 23,
  RD_INVALID_ENROLING_USER = 24,
  RD_INVALID_ENROLMENT_IDENTIFIER = 25,
  RD_INVALID_ENROLMENT_DATE = 26,
  RD_MINUTIA_EXPIRED = 27,
  RD_INVALID_REQUEST_REFERENCE = 50,
  RD_INVALID_REQUEST_DATA_TYPE = 51,
  RD_INVALID_REQUEST_MESSAGE_LENGTH = 52,
  RD_INVALID_REQUEST_DATA_LENGTH = 53,
  RD_INVALID_REQUEST_DATA = 54,
  RD_INVALID_USER_REFERENCE = 55,
  RD_INVALID_NUMBER_OF_FINGERS = 56,
  RD_INVALID_APPLICANT_REFERENCE = 57,
  RD_INVALID_OFFLINE_PACKAGE = 58,
  RD_HOST_INVALID_DATA = 60,
  RD_HOST_MISSING_EVENT_HANDLER = 61,
  RD_CALL_REQUEST_HELPDESK = 70,
  RD_CALL_TECHNICAL_HELPDESK = 71,
  RD_CODING_ERROR_CLASS_1 = 80,
  RD_CODING_ERROR_CLASS_2 = 81,
  RD_CODING_ERROR_CLASS_3 = 82,
  RD_CODING_ERROR_IMAGE_SIZE = 83,
  RD_NO_RESULT_READY = 90,
  RD_INVALID_FIELD_DATA_TYPE = 91,
  RD_INVALID_FIELD_DATA = 92,
  RD_DATABASE_ERROR = 93,
  RD_DATABASE_TIMEOUT = 94,
  RD_TRANSACTION_TIMEOUT = 100,
  RD_SERVER_MAINTENANCE = 101,
  RD_INVALID_OFFLINE_CAPTURE_VERSION = 110,
  RD_INVALID_OFFLINE_UPLOAD_VERSION = 111,
  RD_OFFLINE_PROCESSING_EXCEPTION = 112,
  RD_OFFLINE_GUID_MISMATCH = 113,
  RD_OFFLINE_USER_MATCH_ERROR = 114,
  RD_OFFLINE_USER_MATCH_FAILED = 115,
  RD_INSTITUTION_OFFLINE_AUTH_FAILED = 116,
  RD_INSTITUTION_RESUBMIT_NOT_AUTHORISED = 117,
  RD_USER_OFFLINE_AUTH_FAILED = 118,
  RD_USER_RESUBMIT_NOT_AUTHORISED = 119,
  RD_DUPLICATE_INSTITUTION_REFERENCE = 121,
  RD_INVALID_NETWORK_OPERATOR = 240,
  RD_INVALID_ID_TYPE = 241,
  RD_ID_VALIDATION_FAILED = 242,
  RD_INVALID_ICCID = 243,
  RD_INVALID_FINGER_NUMBER = 244,
  RD_INVALID_FINGER_DATA_LENGTH = 245,
  RD_INVALID_WSQ_DATA = 246,
  RD_INVALID_HOST_REFERENCE = 247,
};

// Fixed text of a reply code; "Unknown host reply (<code>)" for any other value.
std::string GetReplyCodeMessage(int16_t replyCode);

// The sender's application type travels in the last byte of every envelope; these are the
// only codes a component may take or a receiver accept. The integration interface uses 10.
using APPLICATION_TYPE = uint32_t;
constexpr std::array<uint8_t, 6> kApplicationTypes{10, 30, 31, 50, 51, 240};
constexpr APPLICATION_TYPE AT_INTEGRATION_INTERFACE = 10;

// Range checks of coded 8-bit fields. Callers holding a wider value pass its low byte, the
// width of the field on the wire.
bool ValidApplicationType(uint8_t value);
bool ValidAuditActionType(uint8_t value);
bool ValidGenderType(uint8_t value);
bool ValidPopulationType(uint8_t value);
bool ValidFingerType(uint8_t value);
bool ValidDownloadType(uint8_t value);
bool ValidRequestPriority(uint8_t value);

// True for a 14-character "yyyymmddhhnnss" text naming a real calendar date and time of day.
bool IsValidCompactDateTime(std::string_view text);

// Spreads a user's security flag word over 18 elements: element i (0..16) is bit i + 3,
// element 17 is bit 27.
constexpr int kUnpackedFlagCount = 18;
void UnpackFlagWord(uint32_t flagWord, std::array<bool, kUnpackedFlagCount>& flags);

// --- Packet headers. Every packet is NIH, EH, a chunk of 1 to kMaxChunkLength bytes and the
// chunk's CRC-16 (most significant byte first). An echo is the NIH and EH sent back unchanged.
constexpr size_t kNIHSize = 5;
constexpr size_t kEHSize = 14;
constexpr size_t kCrcSize = 2;
constexpr uint32_t kMaxChunkLength = 32000;
using NIH = std::array<uint8_t, kNIHSize>;
using EH = std::array<uint8_t, kEHSize>;

struct NIHFields {
  uint8_t DataOwningStation = 0;
  uint8_t RemoteApplicationID = 0;
  uint8_t CompressionType = 0;  // 0 none, 1 zip; valid for the whole message
  uint16_t MessageLength = 0;   // chunk length + 16
};

struct EHFields {
  uint8_t MessageID = 0;
  uint8_t MessageVersion = 0;
  uint16_t MessageLength = 0;  // chunk length + 14
  uint32_t HostControlID = 0;
  uint8_t RequestControlSequence = 0;  // packet index modulo 256
  bool EchoRequested = false;          // flag bit 0
  bool FirstPackage = false;           // flag bit 1
  bool LastPackage = false;            // flag bit 2
  uint8_t ApplicationType = 0;
};

// The coders return 0 or a negative code, and leave their completion or failure text in
// message. The readers also give the chunk length the header announces.
int16_t WriteNIH(NIH* header, uint8_t dataOwningStation, uint8_t remoteApplicationID, uint8_t compressionType,
                 uint32_t chunkLength, std::string& message);
int16_t ReadNIH(const NIH& header, NIHFields* fields, uint32_t* chunkLength, std::string& message);
int16_t WriteEH(EH* header, uint8_t messageID, uint8_t messageVersion, uint32_t chunkLength, uint32_t hostControlID,
                uint8_t requestControlSequence, bool echoRequested, bool firstPackage, bool lastPackage,
                uint8_t applicationType, std::string& message);
int16_t ReadEH(const EH& header, EHFields* fields, uint32_t* chunkLength, std::string& message);

}  // namespace relay
