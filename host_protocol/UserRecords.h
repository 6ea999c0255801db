// Layouts and field rules of the user requests: enrolment authorisation (type 20), user upload
// and its completion (type 21) and user download (type 22). The client requests and the host
// session's handlers both read and write them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host_protocol/SignOnRecords.h"
#include "host_protocol/WireBytes.h"

namespace relay {

constexpr size_t kUserIdentifierWidth = 20;
constexpr size_t kEnrolPasswordWidth = 8;

struct EnrolmentAuthorizationRequest {
  static constexpr size_t Size = 40;
  uint32_t EnrollingUserReference = 0;
  std::string UserIdentifier;
  uint32_t StorageSerial = 0, DeviceSerial = 0;
  std::string EnrollPassword;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(0, EnrollingUserReference);
    w.Text(4, kUserIdentifierWidth, UserIdentifier);
    w.U32(24, StorageSerial);
    w.U32(28, DeviceSerial);
    w.Text(32, kEnrolPasswordWidth, EnrollPassword);
  }
  static EnrolmentAuthorizationRequest Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(0), r.Text(4, kUserIdentifierWidth), r.U32(24), r.U32(28), r.Text(32, kEnrolPasswordWidth)};
  }
};

// UserUploadRequest head; a finger record and its parts, or one completion byte, follow it.
struct UserUploadRequest {
  static constexpr size_t Size = 29;
  uint32_t EnrollingUserReference = 0, UserReference = 0, StorageSerial = 0, DeviceSerial = 0, EnrollDate = 0,
           EnrollTime = 0;
  uint8_t DataType = 0;
  uint32_t DataSize = 0;  // bytes after the head

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(0, EnrollingUserReference);
    w.U32(4, UserReference);
    w.U32(8, StorageSerial);
    w.U32(12, DeviceSerial);
    w.U32(16, EnrollDate);
    w.U32(20, EnrollTime);
    w.U8(24, DataType);
    w.U32(25, DataSize);
  }
  static UserUploadRequest Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(0), r.U32(4), r.U32(8), r.U32(12), r.U32(16), r.U32(20), r.U8(24), r.U32(25)};
  }
};
constexpr size_t kUserUploadCompletionSize = UserUploadRequest::Size + 1;

struct UserDownloadRequest {
  static constexpr size_t Size = 30;
  std::string UserIdentifier;
  uint8_t DownloadType = 0;
  uint32_t StorageSerial = 0, DeviceSerial = 0;
  uint8_t FingerNumber = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.Text(0, kUserIdentifierWidth, UserIdentifier);
    w.U8(20, DownloadType);
    w.U32(21, StorageSerial);
    w.U32(25, DeviceSerial);
    w.U8(29, FingerNumber);
  }
  static UserDownloadRequest Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.Text(0, kUserIdentifierWidth), r.U8(20), r.U32(21), r.U32(25), r.U8(29)};
  }
};

// The head of every type-22 reply: code, data type, size of the data that follow.
struct UserDownloadReplyHead {
  static constexpr size_t Size = 6;
  uint8_t ReplyCode = 0, DataType = 0;
  uint32_t DataSize = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U8(0, ReplyCode);
    w.U8(1, DataType);
    w.U32(2, DataSize);
  }
  static UserDownloadReplyHead Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U8(0), r.U8(1), r.U32(2)};
  }
};

// UserStaticDataFIX_V2 (message version 2 and above) and UserStaticDataFIX (versions 0 and 1):
// the older record has no institution, and every later field moves up by its four bytes.
struct UserStaticDataFIX {
  static constexpr size_t SizeV2 = 61;
  static constexpr size_t SizeV1 = 57;
  static constexpr size_t NameWidth = 20;
  uint32_t UserReference = 0, InstitutionReference = 0;
  std::string Name, Surname;
  uint32_t UserSecurityLevel = 0, EnrollDate = 0, EnrollTime = 0;
  uint8_t NumberOfFingersAvailable = 0;

  static size_t Size(bool v2) { return v2 ? SizeV2 : SizeV1; }
  void Write(std::span<uint8_t> out, bool v2) const {
    WireWriter w(out);
    w.U32(0, UserReference);
    if (v2) w.U32(4, InstitutionReference);
    const size_t rest = v2 ? 8 : 4;
    w.Text(rest, NameWidth, Name);
    w.Text(rest + 20, NameWidth, Surname);
    w.U32(rest + 40, UserSecurityLevel);
    w.U32(rest + 44, EnrollDate);
    w.U32(rest + 48, EnrollTime);
    w.U8(rest + 52, NumberOfFingersAvailable);
  }
  static UserStaticDataFIX Read(std::span<const uint8_t> in, bool v2) {
    WireReader r(in);
    const size_t rest = v2 ? 8 : 4;
    UserStaticDataFIX s;
    s.UserReference = r.U32(0);
    if (v2) s.InstitutionReference = r.U32(4);
    s.Name = r.Text(rest, NameWidth);
    s.Surname = r.Text(rest + 20, NameWidth);
    s.UserSecurityLevel = r.U32(rest + 40);
    s.EnrollDate = r.U32(rest + 44);
    s.EnrollTime = r.U32(rest + 48);
    s.NumberOfFingersAvailable = r.U8(rest + 52);
    return s;
  }
};

// A minutia download never takes more than this.
constexpr uint32_t kMinutiaDownloadBufferSize = 512;

// 97, 98 and 99 mark a finger for which no data is held.
inline bool NoDataFingerRanking(uint32_t ranking) { return ranking == 97 || ranking == 98 || ranking == 99; }
inline bool ValidFingerRanking(uint32_t ranking) { return ranking <= 9 || NoDataFingerRanking(ranking); }

}  // namespace relay
