// Session handler of the KVLRelay upload (message type 52).
#include "host_protocol/Clientthread.h"
#include "host_protocol/RelayCommsU.h"

namespace relay {

namespace {

constexpr size_t kKVLRelayFingerSize = STRUCT_FINGER_FIX::Size + kClasificationSize;

std::string FingerRecordDetail(size_t k) {
  const std::string i = "[" + std::to_string(k) + "]";
  return "l_us_FingerNumber" + i + " < 1 || l_us_FingerNumber" + i + " > 8 || l_us_FingerNumber" + i +
         " == 4 || l_us_FingerNumber" + i + " == 5 || !l_us_FingerQuality" + i + " || !l_us_MinutiaSize" + i +
         " || !l_us_VectorSize" + i;
}

// The size check's text names the minutia and vector sizes of fingers 0 to k.
std::string FingerSizeDetail(size_t k) {
  const auto terms = [k](const char* name) {
    std::string text;
    for (size_t j = 0; j <= k; ++j) text += (j ? " + " : "") + std::string(name) + "[" + std::to_string(j) + "]";
    return text;
  };
  return "l_ui_DataSize  < (unsigned int) (sizeof( STRUCT_CIVIL_MATCH_FIX ) + ( sizeof( STRUCT_FINGER_FIX ) * "
         "l_us_NumberOfFingers ) + " +
         terms("l_us_MinutiaSize") + (k == 0 ? " + ( 72" : " +( 72") + " * l_us_NumberOfFingers ) + " +
         terms("l_us_VectorSize") + " )";
}

}  // namespace

void TClientThread::ProcessKVLRELAY_UPLOAD_REQUEST() {
  const std::string method = "ProcessKVLRELAY_UPLOAD_REQUEST";
  using Head = KVLRelay_Upload_Request;
  ReplyData.assign(kKVLRelayUploadReplySize, 0);
  const auto refuse = [&](uint8_t code, const std::string& low) {
    Refuse(method, code, kKVLRelayUploadReplySize, low);
  };
  const std::vector<uint8_t>& r = RequestData;
  if (r.size() < Head::Size)
    return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH, "g_ui_ReceiveDataSize < sizeof( l_S_KVLRelayUploadRequest )");
  const Head head = Head::Read(r);
  if (head.DataType != S_CIVIL_MATCH)
    return refuse(RD_INVALID_REQUEST_DATA_TYPE, "l_S_KVLRelayUploadReply.DataType != S_CIVIL_MATCH");
  const uint8_t priority = head.RequestPriority;
  if (!ValidRequestPriority(priority)) return refuse(RD_INVALID_REQUEST_DATA, "Invalid request priority");
  const uint64_t dataSize = head.DataSize;
  if (r.size() != Head::Size + dataSize)
    return refuse(RD_INVALID_REQUEST_MESSAGE_LENGTH,
                  "g_ui_ReceiveDataSize !=< ( sizeof( KVLRelay_Upload_Request ) + l_ui_DataSize )");
  if (dataSize < STRUCT_CIVIL_MATCH_FIX::Size + STRUCT_FINGER_FIX::Size)
    return refuse(RD_INVALID_REQUEST_DATA_LENGTH,
                  "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_FIX ) + sizeof( STRUCT_FINGER_FIX )");
  const std::span<const uint8_t> data = std::span(r).subspan(Head::Size);
  const STRUCT_CIVIL_MATCH_FIX body = STRUCT_CIVIL_MATCH_FIX::Read(data);
  const size_t count = body.NumberOfFingers;
  if (body.CaptureIdentifier.size() < 4 || count < 1 || count > kTemplateFingerSlots)
    return refuse(RD_INVALID_REQUEST_DATA,
                  "l_a_CaptureIdentifier.Length() < 4 || l_us_NumberOfFingers < 1 || l_us_NumberOfFingers > 6");

  TRequestKVLRelayUpload request;
  for (FingerData& f : request.Fingers) f.Clasification.assign(kClasificationSize, 0);
  // Each finger's record and classification lie within the body: the size check of the finger
  // before counts kKVLRelayFingerSize for every finger.
  uint64_t needed = STRUCT_CIVIL_MATCH_FIX::Size + kKVLRelayFingerSize * count;
  size_t at = STRUCT_CIVIL_MATCH_FIX::Size;
  for (size_t k = 0; k < count; ++k) {
    // Only these four fields count: the classification is always 72 bytes and there is no image.
    const STRUCT_FINGER_FIX record = STRUCT_FINGER_FIX::Read(data.subspan(at));
    if (!TCivilMatchPackages::UsableMatcherFinger(record.FingerNumber) || !record.FingerQuality ||
        !record.MinutiaSize || !record.VectorSize)
      return refuse(RD_INVALID_REQUEST_DATA, FingerRecordDetail(k));
    needed += uint64_t{record.MinutiaSize} + record.VectorSize;
    if (dataSize < needed) return refuse(RD_INVALID_REQUEST_DATA_LENGTH, FingerSizeDetail(k));
    const uint8_t* next = data.data() + at + STRUCT_FINGER_FIX::Size;
    FingerData& f = request.Fingers[k];
    f.FingerNumber = record.FingerNumber;
    f.FingerQuality = record.FingerQuality;
    f.Clasification.assign(next, next + kClasificationSize);
    next += kClasificationSize;
    f.Minutia.assign(next, next + record.MinutiaSize);
    next += record.MinutiaSize;
    f.Vector.assign(next, next + record.VectorSize);
    at += kKVLRelayFingerSize + record.MinutiaSize + record.VectorSize;
  }
  request.HostRequestReference = static_cast<int32_t>(head.HostRequestReference);
  request.UserReference = static_cast<int32_t>(head.UserReference);
  request.StorageSerial = static_cast<int32_t>(head.StorageSerial);
  request.DeviceSerial = static_cast<int32_t>(head.DeviceSerial);
  request.RequestReference = static_cast<int32_t>(body.RequestReference);
  request.RequestPriority = priority;
  request.SystemType = head.SystemType;
  request.CaptureIdentifier = body.CaptureIdentifier;
  request.Gender = body.Gender;
  request.PopulationGroup = body.PopulationGroup;
  BuildReply = [this] {
    std::vector<uint8_t> reply(KVLRelayUploadReply::Size, 0);
    KVLRelayUploadReply{ReplyCode, Answer.UserSecurityLevel, Answer.RecommendedSoftwareVersion}.Write(reply);
    return reply;
  };
  Raise(&TRelayComms::OnHOSTKVLRelayUploadRequest, ThreadID, request);
}

}  // namespace relay
