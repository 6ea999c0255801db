// Civil match results: the result kinds with their texts, and the result string that carries
// the general result, the number of entries and the entries themselves:
//   general type, N, then N times (entry type, message length L, L characters).
// Every byte is unsigned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host_protocol/WireBytes.h"

namespace relay {

enum CIVIL_MATCH_RESULT_TYPE : int32_t {
  CM_NO_RESULT_AVAILABLE = 0,
  CM_NO_PREVIOUS_CONVICTIONS = 1,
  CM_PENDING_COURT_CASE = 2,
  CM_KVLS_VERIFICATION_REQUESTED = 3,
  CM_KVLS_VERIFICATION_REQUESTED_WANTED = 4,
  CM_KVLS_VERIFICATION_REQUESTED_WANTED_2 = 5,
  CM_BEHAVIOUR = 6,
  CM_INFORMATION = 7,
  CM_PENDING_KVLS_VERIFICATION = 8,
  CM_NO_PREVIOUS_CONVICTIONS_CONFIRMED = 9,
  CM_PREVIOUS_CONVICTIONS_CONFIRMED = 10,
  CM_SEARCH_ABORTED_FAULTY_RECORD = 90,
};

// The most entries a host sends in one result.
constexpr uint16_t kMaxResultEntries = 200;

// True for a valid type; text (when given) receives its text.
bool GetCivilMatchResultTypeMessage(uint8_t type, std::string* text);

// Closing results carry no entries, and no entry may be one of them.
bool IsClosingCivilMatchResult(int32_t type);

// Index 0 gives the general type and the count; index i (1 .. count) gives entry i.
bool ReadCivilMatchResultString(int32_t& generalCivilType, uint16_t& numberOfResults, const std::string& resultString,
                                uint16_t index, int32_t& civilType, std::string& resultMessage);

// Index 0 starts the string; index i appends entry i after entries 1 .. i - 1. The string
// changes only when the result is true.
bool WriteCivilMatchResultString(int32_t generalType, uint16_t numberOfResults, uint16_t index, int32_t entryType,
                                 const std::string& entryMessage, std::string& resultString);

// --- Records of the result download (types 55 and 56) and the result upload (type 54).

constexpr uint8_t S_CIVIL_MATCH_RESULT = 4;
constexpr size_t kAFISIdWidth = 20;
constexpr size_t kCompactDateTimeWidth = 14;
constexpr size_t kApplicantIDWidth = 20;

// CivilMatchResultDownloadRequest (type 55).
struct CivilMatchResultDownloadRequest {
  static constexpr size_t Size = 8;
  uint32_t HostRequestReference = 0, UserReference = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(0, HostRequestReference);
    w.U32(4, UserReference);
  }
  static CivilMatchResultDownloadRequest Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(0), r.U32(4)};
  }
};

// CivilMatchResultDownloadByApplicantRequest (type 56).
struct CivilMatchResultDownloadByApplicantRequest {
  static constexpr size_t Size = 24;
  uint32_t HostRequestReference = 0;
  std::string ApplicantID;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(0, HostRequestReference);
    w.Text(4, kApplicantIDWidth, ApplicantID);
  }
  static CivilMatchResultDownloadByApplicantRequest Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(0), r.Text(4, kApplicantIDWidth)};
  }
};

// CivilMatchDownloadReplyFIX: first in every reply to either download.
struct CivilMatchDownloadReplyFIX {
  static constexpr size_t Size = 10;
  uint8_t ReplyCode = 0;
  uint32_t EstimatedTimeForResult = 0;
  uint8_t DataType = 0;
  uint32_t DataSize = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U8(0, ReplyCode);
    w.U32(1, EstimatedTimeForResult);
    w.U8(5, DataType);
    w.U32(6, DataSize);
  }
  static CivilMatchDownloadReplyFIX Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U8(0), r.U32(1), r.U8(5), r.U32(6)};
  }
};

// STRUCT_CIVIL_MATCH_RESULT_FIX (25 bytes) and STRUCT_CIVIL_MATCH_RESULT_FIX_V2 (43 bytes, with
// the AFIS date-time and four reserved bytes). The first form is also the data of the first form
// of the result upload, whose NumberOfEntries byte is reserved.
struct STRUCT_CIVIL_MATCH_RESULT_FIX {
  static constexpr size_t SizeV1 = 25;
  static constexpr size_t SizeV2 = 43;
  // STRUCT_CIVIL_MATCH_RESULT_DETAIL_FIX: the least room one entry takes.
  static constexpr size_t DetailSize = 3;
  std::string AFISId, AFISDateTime;  // the date-time only in the second form
  uint8_t Gender = 0, PopulationGroup = 0, WantedFlag = 0, CivilMatchResultType = 0, NumberOfEntries = 0;

  static size_t Size(bool v2) { return v2 ? SizeV2 : SizeV1; }
  void Write(std::span<uint8_t> out, bool v2) const {
    WireWriter w(out);
    w.Text(0, kAFISIdWidth, AFISId);
    const size_t flags = v2 ? 34 : 20;
    if (v2) w.Text(20, kCompactDateTimeWidth, AFISDateTime);
    w.U8(flags, Gender);
    w.U8(flags + 1, PopulationGroup);
    w.U8(flags + 2, WantedFlag);
    w.U8(Size(v2) - 2, CivilMatchResultType);
    w.U8(Size(v2) - 1, NumberOfEntries);
  }
  static STRUCT_CIVIL_MATCH_RESULT_FIX Read(std::span<const uint8_t> in, bool v2) {
    WireReader r(in);
    const size_t flags = v2 ? 34 : 20;
    STRUCT_CIVIL_MATCH_RESULT_FIX f;
    f.AFISId = r.Text(0, kAFISIdWidth);
    if (v2) f.AFISDateTime = r.Text(20, kCompactDateTimeWidth);
    f.Gender = r.U8(flags);
    f.PopulationGroup = r.U8(flags + 1);
    f.WantedFlag = r.U8(flags + 2);
    f.CivilMatchResultType = r.U8(Size(v2) - 2);
    f.NumberOfEntries = r.U8(Size(v2) - 1);
    return f;
  }
};

// CivilMatchResultUploadRequest: the head of type 54, followed by DataSize bytes of data.
struct CivilMatchResultUploadRequest {
  static constexpr size_t Size = 9;
  uint32_t HostRequestReference = 0;
  uint8_t DataType = 0;
  uint32_t DataSize = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(0, HostRequestReference);
    w.U8(4, DataType);
    w.U32(5, DataSize);
  }
  static CivilMatchResultUploadRequest Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(0), r.U8(4), r.U32(5)};
  }
};

// CivilMatchResultUploadData, second form (57 bytes); the first form is the 25-byte
// STRUCT_CIVIL_MATCH_RESULT_FIX.
struct CivilMatchResultUploadData {
  static constexpr size_t Size = 57;
  std::string AFISId, AFISRequestDateTime, AFISAnswerDateTime;
  uint8_t Gender = 0, PopulationGroup = 0, WantedFlag = 0;
  uint32_t MatchScore = 0;
  uint8_t ResultType = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.Text(0, kAFISIdWidth, AFISId);
    w.Text(20, kCompactDateTimeWidth, AFISRequestDateTime);
    w.Text(34, kCompactDateTimeWidth, AFISAnswerDateTime);
    w.U8(48, Gender);
    w.U8(49, PopulationGroup);
    w.U8(50, WantedFlag);
    w.U32(51, MatchScore);
    w.U8(55, ResultType);
  }
  static CivilMatchResultUploadData Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.Text(0, kAFISIdWidth),
            r.Text(20, kCompactDateTimeWidth),
            r.Text(34, kCompactDateTimeWidth),
            r.U8(48),
            r.U8(49),
            r.U8(50),
            r.U32(51),
            r.U8(55)};
  }
};

}  // namespace relay
