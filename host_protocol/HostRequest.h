// The heads of the host requests: message type 50 with its data types and 9-byte reply, and the
// KVLRelay upload (message type 52) with its 7-byte reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "host_protocol/WireBytes.h"

namespace relay {

// Host_Request, 18 bytes.
struct Host_Request {
  static constexpr size_t Size = 18;
  static constexpr size_t OffsetUserReference = 0;
  static constexpr size_t OffsetStorageSerial = 4;
  static constexpr size_t OffsetDeviceSerial = 8;
  static constexpr size_t OffsetDataType = 12;
  static constexpr size_t OffsetDataSize = 13;
  static constexpr size_t OffsetSystemType = 17;

  uint32_t UserReference = 0, StorageSerial = 0, DeviceSerial = 0;
  uint8_t DataType = 0;
  uint32_t DataSize = 0;  // bytes of the body after the head
  uint8_t SystemType = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(OffsetUserReference, UserReference);
    w.U32(OffsetStorageSerial, StorageSerial);
    w.U32(OffsetDeviceSerial, DeviceSerial);
    w.U8(OffsetDataType, DataType);
    w.U32(OffsetDataSize, DataSize);
    w.U8(OffsetSystemType, SystemType);
  }
  static Host_Request Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(OffsetUserReference), r.U32(OffsetStorageSerial), r.U32(OffsetDeviceSerial),
            r.U8(OffsetDataType),       r.U32(OffsetDataSize),      r.U8(OffsetSystemType)};
  }
};

// What follows the head.
enum HOST_REQUEST_DATA_TYPE : uint8_t {
  S_AUDIT = 2,
  S_CIVIL_MATCH = 3,
  S_CIVIL_MATCH_IMAGE = 7,
  S_CIVIL_MATCH_IMAGE_OFFLINE = 8,
};

// The reply of every type-50 request.
struct HostRequestReply {
  static constexpr size_t Size = 9;
  uint8_t ReplyCode = 0;
  uint32_t HostRequestReference = 0, EstimatedTimeForResult = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U8(0, ReplyCode);
    w.U32(1, HostRequestReference);
    w.U32(5, EstimatedTimeForResult);
  }
  static HostRequestReply Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U8(0), r.U32(1), r.U32(5)};
  }
};
constexpr size_t kHostRequestReplySize = HostRequestReply::Size;

// STRUCT_AUDIT_FIX, 7 bytes after the head, followed by DetailSize bytes of detail text.
struct STRUCT_AUDIT_FIX {
  static constexpr size_t Size = 7;
  static constexpr size_t OffsetRequestReference = 0;
  static constexpr size_t OffsetAction = 4;
  static constexpr size_t OffsetDetailSize = 5;

  uint32_t RequestReference = 0;
  uint8_t Action = 0;
  uint16_t DetailSize = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(OffsetRequestReference, RequestReference);
    w.U8(OffsetAction, Action);
    w.U16(OffsetDetailSize, DetailSize);
  }
  static STRUCT_AUDIT_FIX Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(OffsetRequestReference), r.U8(OffsetAction), r.U16(OffsetDetailSize)};
  }
};

// KVLRelay_Upload_Request, 31 bytes, followed by a civil match body of data type 3.
struct KVLRelay_Upload_Request {
  static constexpr size_t Size = 31;
  static constexpr size_t OffsetHostRequestReference = 0;
  static constexpr size_t OffsetUserReference = 4;
  static constexpr size_t OffsetStorageSerial = 8;
  static constexpr size_t OffsetDeviceSerial = 12;
  static constexpr size_t OffsetUploadDate = 16;
  static constexpr size_t OffsetUploadTime = 20;
  static constexpr size_t OffsetDataType = 24;
  static constexpr size_t OffsetDataSize = 25;
  static constexpr size_t OffsetRequestPriority = 29;
  static constexpr size_t OffsetSystemType = 30;

  uint32_t HostRequestReference = 0, UserReference = 0, StorageSerial = 0, DeviceSerial = 0, UploadDate = 0,
           UploadTime = 0;
  uint8_t DataType = 0;
  uint32_t DataSize = 0;
  uint8_t RequestPriority = 0, SystemType = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U32(OffsetHostRequestReference, HostRequestReference);
    w.U32(OffsetUserReference, UserReference);
    w.U32(OffsetStorageSerial, StorageSerial);
    w.U32(OffsetDeviceSerial, DeviceSerial);
    w.U32(OffsetUploadDate, UploadDate);
    w.U32(OffsetUploadTime, UploadTime);
    w.U8(OffsetDataType, DataType);
    w.U32(OffsetDataSize, DataSize);
    w.U8(OffsetRequestPriority, RequestPriority);
    w.U8(OffsetSystemType, SystemType);
  }
  static KVLRelay_Upload_Request Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U32(OffsetHostRequestReference),
            r.U32(OffsetUserReference),
            r.U32(OffsetStorageSerial),
            r.U32(OffsetDeviceSerial),
            r.U32(OffsetUploadDate),
            r.U32(OffsetUploadTime),
            r.U8(OffsetDataType),
            r.U32(OffsetDataSize),
            r.U8(OffsetRequestPriority),
            r.U8(OffsetSystemType)};
  }
};

// The KVLRelay upload's reply: the code and the two answer values of a sign-on reply.
struct KVLRelayUploadReply {
  static constexpr size_t Size = 7;
  uint8_t ReplyCode = 0;
  uint32_t UserSecurityLevel = 0;
  uint16_t RecommendedSoftwareVersion = 0;

  void Write(std::span<uint8_t> out) const {
    WireWriter w(out);
    w.U8(0, ReplyCode);
    w.U32(1, UserSecurityLevel);
    w.U16(5, RecommendedSoftwareVersion);
  }
  static KVLRelayUploadReply Read(std::span<const uint8_t> in) {
    WireReader r(in);
    return {r.U8(0), r.U32(1), r.U16(5)};
  }
};
constexpr size_t kKVLRelayUploadReplySize = KVLRelayUploadReply::Size;

}  // namespace relay
