// Sign-on (message type 0): the request and its reply, and the enrolment-date range that the
// sign-on and the user uploads accept. The client request and the host session's handler both
// read and write them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host_protocol/WireBytes.h"

namespace relay {

// Enrolment dates are yyyymmdd within this range; a sign-on may also say "not enrolled".
constexpr uint32_t kFirstEnrollDate = 20030301;
constexpr uint32_t kLastEnrollDate = 20500000;
constexpr uint32_t kNoEnrollDate = 99999999;
inline bool ValidUploadEnrollDate(uint32_t date) { return date >= kFirstEnrollDate && date <= kLastEnrollDate; }
inline bool ValidSignOnEnrollDate(uint32_t date) { return date == kNoEnrollDate || ValidUploadEnrollDate(date); }

struct SignOnRequest {
  static constexpr size_t Size = 26;
  uint32_t UserReference = 0, SecurityFunction = 0, StorageSerial = 0, DeviceSerial = 0, EnrollDate = 0, EnrollTime = 0;
  uint16_t SoftwareVersion = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(0, UserReference);
    w.U32(4, SecurityFunction);
    w.U32(8, StorageSerial);
    w.U32(12, DeviceSerial);
    w.U32(16, EnrollDate);
    w.U32(20, EnrollTime);
    w.U16(24, SoftwareVersion);
  }
  static SignOnRequest Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(0), r.U32(4), r.U32(8), r.U32(12), r.U32(16), r.U32(20), r.U16(24)};
  }
};

struct SignOnReply {
  static constexpr size_t Size = 15;
  uint8_t ReplyCode = 0;
  uint32_t UserSecurityLevel = 0, HostDate = 0, HostTime = 0;
  uint16_t RecommendedSoftwareVersion = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U8(0, ReplyCode);
    w.U32(1, UserSecurityLevel);
    w.U32(5, HostDate);
    w.U32(9, HostTime);
    w.U16(13, RecommendedSoftwareVersion);
  }
  static SignOnReply Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U8(0), r.U32(1), r.U32(5), r.U32(9), r.U16(13)};
  }
};

}  // namespace relay
