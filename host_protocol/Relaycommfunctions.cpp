#include "host_protocol/Relaycommfunctions.h"

#include "host_protocol/RelayCodes.h"
#include "host_protocol/WireBytes.h"

#include <algorithm>
#include <charconv>

namespace relay {

uint8_t GetMessageVersion(uint8_t messageType) {
  switch (messageType) {
    case MT_SIGNON_REQUEST:
    case MT_ENROLMENT_AUTH:
    case MT_USER_UPLOAD_REQUEST:
    case MT_RESERVED_51:
    case MT_KVLRELAY_UPLOAD_REQUEST:
    case MT_RESERVED_53:
    case MT_CIVIL_MATCH_RESULT_DOWNLOAD_APPLICANT:
    case MT_RESERVED_240:
    case MT_RESERVED_241:
      return 1;
    case MT_HOST_REQUEST:
    case MT_CIVIL_MATCH_RESULT_UPLOAD_REQUEST:
    case MT_CIVIL_MATCH_RESULT_DOWNLOAD:
      return 2;
    case MT_USER_DOWNLOAD_REQUEST:
      return 4;
    default:
      return 0;
  }
}

namespace {

struct ReplyText {
  int16_t code;
  const char* text;
};

constexpr ReplyText kReplyTexts[] = {
    {0, "Request completed successfully"},
    {1, "Invalid user"},
    {2, "User has no rights to perform this action"},
    {3, "User has not been enrolled"},
    {4, "User data has not been uploaded"},
    {5, "Awaiting user clearance"},
    {6, "Invalid storage serial for user"},
    {7, "Invalid device serial number"},
    {8, "User enrolment data not valid"},
    {9, "Software version not supported"},
    {12, kTextInvalidSystemType},
    {13, "Invalid priority value"},
    {20, "User enrolment not authorized"},
    {21, "User enrolment already performed"},
    {22, "Enrolment data is not available"},
    {23, "Invalid enrolment password"},
    {24, "Invalid enroling user reference"},
    {25, "Invalid enrolment identifier"},
    {26, "Invalid enrolment date supplied"},
    {27, "Minutia record flagged as expired"},
    {50, "Invalid request reference"},
    {51, "Invalid request data type"},
    {52, "Invalid request message length"},
    {53, "Invalid request data length"},
    {54, "Invalid request data"},
    {55, "Invalid user reference provided"},
    {56, "Invalid number of fingers provided"},
    {57, "Invalid Applicant ID / Reference combination provided"},
    {58, "Invalid offline package received"},
    {60, "Host supplied invalid data"},
    {61, "Host is missing an event handler for the request"},
    {70, "Please call the request helpdesk"},
    {71, "Please call the technical helpdesk"},
    {80, "Coding error - Class 1"},
    {81, "Coding error - Class 2"},
    {82, "Coding error - Class 3"},
    {83, "Coding error - Invalid image size"},
    {90, "No result ready"},
    {91, "Invalid field data type"},
    {92, "Invalid field data"},
    {93, "Database error occured"},
    {94, "Database transaction timeout occured"},
    {100, "Transaction timeout occured"},
    {101, "Server currently in maintenance"},
    {110, "Invalid offline capture version"},
    {111, "Invalid offline upload version"},
    {112, "An offline processing exception occurred"},
    {113, "An offline GUID data mismatch detected"},
    {114, "Offline user match error"},
    {115, "Offline user match failed"},
    {116, "Institution offline authorisation failed"},
    {117, "Institution offline resubmit not authorised"},
    {118, "User offline authorisation failed"},
    {119, "User offline resubmit not authorised"},
    {121, "Duplicate institution request reference"},
    {240, "Invalid network operator provided"},
    {241, "Invalid ID type provided"},
    {242, "South African ID validation failed"},
    {243, "Invalid ICCID provided"},
    {244, "Invalid finger number provided"},
    {245, "Invalid finger data length"},
    {246, "Invalid WSQ data provided"},
    {247, "Invalid host reference provided"},
};

// Parses a field of decimal digits only; the compact date-time has no room for signs or blanks.
bool ParseDigits(std::string_view text, int& value) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc{};
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string GetReplyCodeMessage(int16_t replyCode) {
  for (const auto& entry : kReplyTexts)
    if (entry.code == replyCode) return entry.text;
  return "Unknown host reply (" + std::to_string(replyCode) + ")";
}

bool ValidApplicationType(uint8_t value) {
  return std::find(kApplicationTypes.begin(), kApplicationTypes.end(), value) != kApplicationTypes.end();
}
bool ValidAuditActionType(uint8_t value) { return value <= 5; }
bool ValidGenderType(uint8_t value) { return value >= 1 && value <= 4; }
bool ValidPopulationType(uint8_t value) { return value >= 1 && value <= 7; }
bool ValidFingerType(uint8_t value) { return value >= 1 && value <= 10; }
bool ValidDownloadType(uint8_t value) { return value <= 5; }
bool ValidRequestPriority(uint8_t value) { return value <= 8 && value % 2 == 0; }

bool IsValidCompactDateTime(std::string_view text) {
  if (text.size() != 14) return false;
  int year, month, day, hour, minute, second;
  if (!ParseDigits(text.substr(0, 4), year) || !ParseDigits(text.substr(4, 2), month) ||
      !ParseDigits(text.substr(6, 2), day) || !ParseDigits(text.substr(8, 2), hour) ||
      !ParseDigits(text.substr(10, 2), minute) || !ParseDigits(text.substr(12, 2), second))
    return false;
  // The calendar of the platform's date functions starts at year 1.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  return hour <= 23 && minute <= 59 && second <= 59;
}

void UnpackFlagWord(uint32_t flagWord, std::array<bool, kUnpackedFlagCount>& flags) {
  for (int i = 0; i < kUnpackedFlagCount - 1; ++i) flags[i] = (flagWord >> (i + 3)) & 1u;
  flags[kUnpackedFlagCount - 1] = (flagWord >> 27) & 1u;
}

// ---------------------------------------------------------------------------------------------
// Packet headers.

namespace {

constexpr uint8_t kFlagEcho = 1, kFlagFirst = 2, kFlagLast = 4;

}  // namespace

int16_t WriteNIH(NIH* header, uint8_t dataOwningStation, uint8_t remoteApplicationID, uint8_t compressionType,
                 uint32_t chunkLength, std::string& message) {
  if (!header) {
    message = kTextNIHMissing;
    return RC_NIH_MISSING;
  }
  if (chunkLength > kMaxChunkLength) {
    message = kTextNIHLengthTooLarge + std::to_string(chunkLength) + "]";
    return RC_NIH_LENGTH_TOO_LARGE;
  }
  if (compressionType > 1) {
    message = kTextWriteNIHInvalidCompression + std::to_string(compressionType) + "]";
    return RC_NIH_INVALID_COMPRESSION;
  }
  WireWriter w(*header);
  w.U8(0, dataOwningStation);
  w.U8(1, remoteApplicationID);
  w.U8(2, compressionType);
  w.U16(3, static_cast<uint16_t>(chunkLength + kEHSize + kCrcSize));
  message = "WriteNIH:  Execute complete";
  return 0;
}

int16_t ReadNIH(const NIH& header, NIHFields* fields, uint32_t* chunkLength, std::string& message) {
  const uint16_t length = WireReader(header).U16(3);
  if (length < kEHSize + kCrcSize) {
    message = kTextNIHLengthTooSmall + std::to_string(length) + "]";
    return RC_NIH_LENGTH_TOO_SMALL;
  }
  if (header[2] > 1) {
    message = kTextReadNIHInvalidCompression + std::to_string(header[2]) + "]";
    return RC_NIH_INVALID_COMPRESSION;
  }
  if (fields) *fields = {header[0], header[1], header[2], length};
  if (chunkLength) *chunkLength = length - kEHSize - kCrcSize;
  message = "ReadNIH:  Execute complete";
  return 0;
}

int16_t WriteEH(EH* header, uint8_t messageID, uint8_t messageVersion, uint32_t chunkLength, uint32_t hostControlID,
                uint8_t requestControlSequence, bool echoRequested, bool firstPackage, bool lastPackage,
                uint8_t applicationType, std::string& message) {
  if (!header) {
    message = kTextEHMissing;
    return RC_EH_MISSING;
  }
  if (chunkLength > kMaxChunkLength) {
    message = kTextEHLengthTooLarge + std::to_string(chunkLength) + "]";
    return RC_EH_LENGTH_TOO_LARGE;
  }
  if (firstPackage && requestControlSequence > 0) {
    message = kTextEHFirstPackage;
    return RC_EH_FIRST_PACKAGE;
  }
  header->fill(0);
  WireWriter w(*header);
  w.U8(0, messageID);
  w.U8(1, messageVersion);
  w.U16(2, static_cast<uint16_t>(chunkLength + kEHSize));
  w.U32(4, hostControlID);
  w.U8(8, requestControlSequence);
  w.U8(9, static_cast<uint8_t>((echoRequested ? kFlagEcho : 0) | (firstPackage ? kFlagFirst : 0) |
                               (lastPackage ? kFlagLast : 0)));
  w.U8(13, applicationType);
  message = "WriteEH:  Execute complete";
  return 0;
}

int16_t ReadEH(const EH& header, EHFields* fields, uint32_t* chunkLength, std::string& message) {
  WireReader r(header);
  const uint8_t* p = header.data();  // a fixed 14-byte array: every offset below lies within it
  if (fields) fields->MessageID = p[0];
  if (p[1] == 0) {
    message = kTextEHVersionTooSmall;
    return RC_EH_VERSION_TOO_SMALL;
  }
  const uint16_t length = r.U16(2);
  if (length < kEHSize) {
    message = kTextEHLengthTooSmall + std::to_string(length) + "]";
    return RC_EH_LENGTH_TOO_SMALL;
  }
  if (!ValidApplicationType(p[13])) {
    message = kTextEHInvalidApplicationType + std::to_string(p[13]) + "]";
    return RC_EH_INVALID_APPLICATION_TYPE;
  }
  if (fields) {
    fields->MessageVersion = p[1];
    fields->MessageLength = length;
    fields->HostControlID = r.U32(4);
    fields->RequestControlSequence = p[8];
    fields->EchoRequested = p[9] & kFlagEcho;
    fields->FirstPackage = p[9] & kFlagFirst;
    fields->LastPackage = p[9] & kFlagLast;
    fields->ApplicationType = p[13];
  }
  if (chunkLength) *chunkLength = length - kEHSize;
  message = "ReadEH:  Execute complete";
  return 0;
}

}  // namespace relay
