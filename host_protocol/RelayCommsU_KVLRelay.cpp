// TRelayComms, the KVLRelay upload (message type 52): finger templates of a civil match request
// sent again under the host's reference of that request, with a priority; its dispatcher and
// answer operation.
#include <algorithm>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/WireBytes.h"
#include "platform/PrivateFile.h"

namespace relay {

namespace {

constexpr size_t kMinKVLRelayVectorSize = 100;

// A group left in the upload carries the whole template, each part small enough for its size.
bool ValidKVLRelayFinger(const FingerData& f) {
  return f.FingerQuality <= 255 && !f.Minutia.empty() && f.Minutia.size() <= 0xFFFF &&
         f.Vector.size() >= kMinKVLRelayVectorSize && f.Vector.size() <= 0xFFFF &&
         f.Clasification.size() == kClasificationSize;
}

// One line a group: number, quality, minutiae given, vector size, vector given, classification
// given.
std::string InvalidFingerText(const std::array<FingerData, kTemplateFingerSlots>& fingers) {
  std::string text;
  for (const FingerData& f : fingers)
    text += std::to_string(f.FingerNumber) + "," + std::to_string(f.FingerQuality) + "," +
            (f.Minutia.empty() ? "0" : "1") + "," + std::to_string(f.Vector.size()) + "," +
            (f.Vector.empty() ? "0" : "1") + "," + (f.Clasification.size() == kClasificationSize ? "1" : "0") + "\n\r";
  return text;
}

}  // namespace

int16_t TRelayComms::PerformKVLRelayUpload(uint32_t HostRequestReference, uint32_t UserReference,
                                           uint32_t StorageSerial, uint32_t DeviceSerial, uint32_t RequestReference,
                                           uint8_t RequestPriority, const std::string& CaptureIdentifier,
                                           uint8_t Gender, uint8_t PopulationGroup,
                                           const std::array<FingerData, kTemplateFingerSlots>& Fingers,
                                           uint8_t SystemType) {
  const std::string method = "PerformKVLRelayUpload";
  const auto refuse = [&](int16_t code, const std::string& message, const std::string& low) {
    DoMessage(method, message, low, code, 0, true);
    return code;
  };
  if (HostRequestReference == 0) return refuse(-89, "Invalid reference ", "HostRequestReference");
  if (UserReference == 0) return refuse(-89, "Invalid reference ", "UserReference");
  if (RequestReference == 0) return refuse(-89, "Invalid reference ", "RequestReference");
  if (!ValidRequestPriority(RequestPriority)) return refuse(-93, "Invalid priority", std::to_string(RequestPriority));
  if (SystemType > 2) return refuse(-94, "Invalid system type", std::to_string(SystemType));
  if (!ValidGenderType(Gender)) return refuse(-87, "Invalid gender", "None");
  if (!ValidPopulationType(PopulationGroup)) return refuse(-88, "Invalid population group", "None");
  if (std::all_of(Fingers.begin(), Fingers.end(), [](const FingerData& f) { return f.FingerNumber == 0; }))
    return refuse(-81, "At least 1 finger required for civil match", "None");

  // A finger of quality 0 is left out; the count above is not made again.
  std::array<FingerData, kTemplateFingerSlots> fingers = Fingers;
  for (FingerData& f : fingers)
    if (f.FingerQuality == 0) f.FingerNumber = 0;
  const auto sent = [](const FingerData& f) { return f.FingerNumber != 0; };
  if (std::any_of(fingers.begin(), fingers.end(),
                  [&](const FingerData& f) { return sent(f) && !ValidKVLRelayFinger(f); })) {
    // The diagnostic file goes to the dump folder, and only when one is set.
    if (!dumpPackageDir_.empty()) {
      const std::string text = InvalidFingerText(fingers);
      std::string path, error;
      if (!platform::WritePrivateFile(dumpPackageDir_, "InvaliidFiniger", ".txt",
                                      {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                      platform::ExistingFile::Replace, path, error))
        DoMessage(method, "Diagnostic file not written", path + " [" + error + "]", -160, 0, true);
    }
    return refuse(-82, "Invalid finger input data (Debug)", "None");
  }
  if (CaptureIdentifier.size() < 4 || CaptureIdentifier.size() > STRUCT_CIVIL_MATCH_FIX::CaptureIdentifierWidth)
    return refuse(-84, "Invalid capture identifier provided", "'" + CaptureIdentifier + "'");

  using Head = KVLRelay_Upload_Request;
  std::vector<uint8_t> request(Head::Size + STRUCT_CIVIL_MATCH_FIX::Size, 0);
  STRUCT_CIVIL_MATCH_FIX body;
  body.CaptureIdentifier = CaptureIdentifier;
  body.Gender = Gender;
  body.PopulationGroup = PopulationGroup;
  body.RequestReference = RequestReference;
  body.NumberOfFingers = static_cast<uint8_t>(std::count_if(fingers.begin(), fingers.end(), sent));
  body.Write(&request[Head::Size]);
  for (const FingerData& f : fingers) {
    if (!sent(f)) continue;
    STRUCT_FINGER_FIX record;
    record.FingerNumber = static_cast<uint8_t>(f.FingerNumber);
    record.FingerQuality = static_cast<uint8_t>(f.FingerQuality);
    record.ClasificationSize = kClasificationSize;
    record.MinutiaSize = static_cast<uint16_t>(f.Minutia.size());
    record.VectorSize = static_cast<uint16_t>(f.Vector.size());
    const size_t at = request.size();
    request.resize(at + STRUCT_FINGER_FIX::Size);
    record.Write(&request[at]);
    for (const std::vector<uint8_t>* part : {&f.Clasification, &f.Minutia, &f.Vector})
      request.insert(request.end(), part->begin(), part->end());
  }
  int32_t date = 0, time = 0;
  GetCurrentDateTimeValues(&date, &time);
  PutU32(&request[Head::OffsetHostRequestReference], HostRequestReference);
  PutU32(&request[Head::OffsetUserReference], UserReference);
  PutU32(&request[Head::OffsetStorageSerial], StorageSerial);
  PutU32(&request[Head::OffsetDeviceSerial], DeviceSerial);
  PutU32(&request[Head::OffsetUploadDate], static_cast<uint32_t>(date));
  PutU32(&request[Head::OffsetUploadTime], static_cast<uint32_t>(time));
  request[Head::OffsetDataType] = S_CIVIL_MATCH;
  PutU32(&request[Head::OffsetDataSize], static_cast<uint32_t>(request.size() - Head::Size));
  request[Head::OffsetRequestPriority] = RequestPriority;
  request[Head::OffsetSystemType] = SystemType;

  return RunRequest(method, MT_KVLRELAY_UPLOAD_REQUEST, std::move(request), static_cast<int>(HostRequestReference),
                    {kKVLRelayUploadReplySize, false}, static_cast<uint8_t>(compressionType_),
                    [&](const std::vector<uint8_t>& reply) {
                      if (OnCLIENTKVLRelayUploadReply)
                        OnCLIENTKVLRelayUploadReply(reply[0], GetReplyCodeMessage(reply[0]),
                                                    static_cast<int32_t>(GetU32(&reply[1])),
                                                    static_cast<int16_t>(GetU16(&reply[5])));
                    });
}

void TRelayComms::HOSTKVLRelayUploadRequestReceived(const std::string& ThreadID,
                                                    const TRequestKVLRelayUpload& Request) {
  if (OnHOSTKVLRelayUploadRequest) OnHOSTKVLRelayUploadRequest(ThreadID, Request);
}

bool TRelayComms::HOSTKVLRelayUploadProcessed(const std::string& ThreadID, uint32_t UserSecurityLevel,
                                              uint16_t RecommendedSoftwareVersion, uint8_t ReplyCode) {
  // The reply's two answer values are those the sign-on answer records.
  return HOSTSignOnProcessed(ThreadID, UserSecurityLevel, RecommendedSoftwareVersion, ReplyCode);
}

}  // namespace relay
