// TRelayComms, the KVLRelay upload (message type 52): finger templates of a civil match request
// sent again under the host's reference of that request, with a priority; its dispatcher and
// answer operation.
#include <algorithm>

#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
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
  if (HostRequestReference == 0) return refuse(RC_INVALID_REFERENCE, kTextInvalidReference_, "HostRequestReference");
  if (UserReference == 0) return refuse(RC_INVALID_REFERENCE, kTextInvalidReference_, "UserReference");
  if (RequestReference == 0) return refuse(RC_INVALID_REFERENCE, kTextInvalidReference_, "RequestReference");
  if (!ValidRequestPriority(RequestPriority))
    return refuse(RC_INVALID_PRIORITY, kTextInvalidPriority, std::to_string(RequestPriority));
  if (SystemType > 2) return refuse(RC_INVALID_SYSTEM_TYPE, kTextInvalidSystemType, std::to_string(SystemType));
  if (!ValidGenderType(Gender)) return refuse(RC_INVALID_GENDER, kTextInvalidGender, "None");
  if (!ValidPopulationType(PopulationGroup))
    return refuse(RC_INVALID_POPULATION_GROUP, kTextInvalidPopulationGroup, "None");
  if (std::all_of(Fingers.begin(), Fingers.end(), [](const FingerData& f) { return f.FingerNumber == 0; }))
    return refuse(RC_NO_USABLE_FINGER, kTextOneFingerRequired, "None");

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
        DoMessage(method, kTextDiagnosticNotWritten, path + " [" + error + "]", RC_FILE_NOT_WRITTEN, 0, true);
    }
    return refuse(RC_INVALID_FINGER_DATA, kTextInvalidFingerDataDebug, "None");
  }
  if (CaptureIdentifier.size() < 4 || CaptureIdentifier.size() > STRUCT_CIVIL_MATCH_FIX::CaptureIdentifierWidth)
    return refuse(RC_INVALID_IDENTIFIER, kTextInvalidCaptureIdentifier, "'" + CaptureIdentifier + "'");

  using Head = KVLRelay_Upload_Request;
  std::vector<uint8_t> request(Head::Size + STRUCT_CIVIL_MATCH_FIX::Size, 0);
  STRUCT_CIVIL_MATCH_FIX body;
  body.CaptureIdentifier = CaptureIdentifier;
  body.Gender = Gender;
  body.PopulationGroup = PopulationGroup;
  body.RequestReference = RequestReference;
  body.NumberOfFingers = static_cast<uint8_t>(std::count_if(fingers.begin(), fingers.end(), sent));
  body.Write(std::span(request).subspan(Head::Size));
  for (FingerData f : fingers) {
    if (!sent(f)) continue;
    f.Image.clear();  // templates only
    AppendFingerRecord(request, f);
  }
  int32_t date = 0, time = 0;
  GetCurrentDateTimeValues(&date, &time);
  Head head;
  head.HostRequestReference = HostRequestReference;
  head.UserReference = UserReference;
  head.StorageSerial = StorageSerial;
  head.DeviceSerial = DeviceSerial;
  head.UploadDate = static_cast<uint32_t>(date);
  head.UploadTime = static_cast<uint32_t>(time);
  head.DataType = S_CIVIL_MATCH;
  head.DataSize = static_cast<uint32_t>(request.size() - Head::Size);
  head.RequestPriority = RequestPriority;
  head.SystemType = SystemType;
  head.Write(request);

  return RunRequest(method, MT_KVLRELAY_UPLOAD_REQUEST, std::move(request), static_cast<int>(HostRequestReference),
                    {kKVLRelayUploadReplySize, false}, static_cast<uint8_t>(compressionType_),
                    [&](const std::vector<uint8_t>& reply) {
                      if (!OnCLIENTKVLRelayUploadReply) return;
                      const KVLRelayUploadReply r = KVLRelayUploadReply::Read(reply);
                      OnCLIENTKVLRelayUploadReply(r.ReplyCode, GetReplyCodeMessage(r.ReplyCode),
                                                  static_cast<int32_t>(r.UserSecurityLevel),
                                                  static_cast<int16_t>(r.RecommendedSoftwareVersion));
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
