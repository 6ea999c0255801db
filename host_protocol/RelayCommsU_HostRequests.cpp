// TRelayComms, host requests (message type 50): the audit entry, the civil match with images and
// static data, the offline package transmission, with the dispatchers and answer operations of
// the host role.
#include <algorithm>

#include "host_protocol/Clientthread.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/WireBytes.h"

namespace relay {

namespace {

constexpr size_t kMaxAuditDetail = 10000;

// Longest text of each static field that a civil match request carries, in STATIC_TEXT order.
constexpr std::array<size_t, kStaticTextCount> kStaticTextLimits{50, 50, 30, 30, 100, 255, 30, 255, 20, 20, 255};

std::vector<uint8_t> HostRequestMessage(uint32_t UserReference, uint32_t StorageSerial, uint32_t DeviceSerial,
                                        uint8_t DataType, uint8_t SystemType, std::span<const uint8_t> body) {
  std::vector<uint8_t> request(Host_Request::Size + body.size(), 0);
  Host_Request{UserReference, StorageSerial, DeviceSerial, DataType, static_cast<uint32_t>(body.size()), SystemType}
      .Write(request);
  WireWriter(request).Bytes(Host_Request::Size, body);
  return request;
}

bool PartFitsItsSizeField(const std::vector<uint8_t>& part) { return part.size() <= 0xFFFF; }

// A slot in use carries a template (vector with minutiae and a 72-byte classification), an
// image, or both, each small enough for its 16-bit size.
bool ValidCivilMatchFinger(const FingerData& f) {
  if (f.Vector.empty() && f.Image.empty()) return false;
  if (!f.Vector.empty() && (f.Minutia.empty() || f.Clasification.size() != kClasificationSize)) return false;
  return PartFitsItsSizeField(f.Minutia) && PartFitsItsSizeField(f.Vector) && PartFitsItsSizeField(f.Image);
}

}  // namespace

int16_t TRelayComms::CivilMatchHostRequest(const std::string& method, uint32_t UserReference, uint32_t StorageSerial,
                                           uint32_t DeviceSerial, uint8_t DataType, uint8_t SystemType,
                                           std::span<const uint8_t> body, uint32_t RequestReference,
                                           uint8_t compressionType) {
  return RunRequest(method, MT_HOST_REQUEST,
                    HostRequestMessage(UserReference, StorageSerial, DeviceSerial, DataType, SystemType, body),
                    static_cast<int>(RequestReference), {kHostRequestReplySize, false}, compressionType,
                    [&](const std::vector<uint8_t>& reply) {
                      if (!OnCLIENTCivilMatchReply) return;
                      const HostRequestReply r = HostRequestReply::Read(reply);
                      OnCLIENTCivilMatchReply(r.ReplyCode, GetReplyCodeMessage(r.ReplyCode),
                                              static_cast<int32_t>(r.HostRequestReference),
                                              static_cast<int32_t>(r.EstimatedTimeForResult));
                    });
}

int16_t TRelayComms::PerformHOST_REQUESTAudit(uint32_t UserReference, uint32_t StorageSerial, uint32_t DeviceSerial,
                                              uint32_t RequestReference, AUDIT_ACTION_TYPE Action,
                                              const std::string& Detail) {
  const std::string method = "PerformHOST_REQUESTAudit";
  if (!ValidAuditActionType(Action)) {
    DoMessage(method, kTextInvalidAuditAction, "None", RC_INVALID_AUDIT_ACTION, 0, true);
    return RC_INVALID_AUDIT_ACTION;
  }
  const size_t detailSize = std::min(Detail.size(), kMaxAuditDetail);
  std::vector<uint8_t> body(STRUCT_AUDIT_FIX::Size + detailSize, 0);
  STRUCT_AUDIT_FIX{RequestReference, Action, static_cast<uint16_t>(detailSize)}.Write(body);
  std::copy_n(Detail.begin(), detailSize, body.begin() + STRUCT_AUDIT_FIX::Size);
  return RunRequest(
      method, MT_HOST_REQUEST, HostRequestMessage(UserReference, StorageSerial, DeviceSerial, S_AUDIT, 0, body),
      static_cast<int>(RequestReference), {kHostRequestReplySize, false}, static_cast<uint8_t>(compressionType_),
      [&](const std::vector<uint8_t>& reply) {
        if (!OnCLIENTAuditReply) return;
        const HostRequestReply r = HostRequestReply::Read(reply);
        OnCLIENTAuditReply(r.ReplyCode, GetReplyCodeMessage(r.ReplyCode), static_cast<int32_t>(r.HostRequestReference));
      });
}

int16_t TRelayComms::PerformHOST_REQUESTCivilMatchImage(uint32_t UserReference, uint32_t StorageSerial,
                                                        uint32_t DeviceSerial, const ApplicantStaticData& StaticData,
                                                        const FingerSlots<FingerData>& Fingers, uint8_t SystemType,
                                                        uint32_t AdditionalDataSize, const uint8_t* AdditionalData) {
  const std::string method = "PerformHOST_REQUESTCivilMatchImage";
  const auto refuse = [&](int16_t code, const std::string& message, const std::string& low) {
    DoMessage(method, message, low, code, 0, true);
    return code;
  };
  const ApplicantStaticData& s = StaticData;
  if (UserReference == 0) return refuse(RC_INVALID_REFERENCE, kTextInvalidReference_, "UserReference");
  if (s.RequestReference == 0) return refuse(RC_INVALID_REFERENCE, kTextInvalidReference_, "RequestReference");
  if (!ValidGenderType(s.Gender)) return refuse(RC_INVALID_GENDER, kTextInvalidGender, "None");
  if (!ValidPopulationType(s.PopulationGroup))
    return refuse(RC_INVALID_POPULATION_GROUP, kTextInvalidPopulationGroup, "None");
  const auto used = [](const FingerData& f) { return f.FingerNumber != 0; };
  // Quality 255 marks an unusable finger elsewhere; here only quality 0 does.
  if (std::none_of(Fingers.begin(), Fingers.end(), [](const FingerData& f) {
        return f.FingerQuality != 0 && UsableMatcherFinger(static_cast<int16_t>(f.FingerNumber));
      }))
    return refuse(RC_NO_USABLE_FINGER, kTextOneFingerRequired, "None");
  if (std::any_of(Fingers.begin(), Fingers.end(),
                  [&](const FingerData& f) { return used(f) && !ValidCivilMatchFinger(f); }))
    return refuse(RC_INVALID_FINGER_DATA, kTextInvalidFingerData, "None");
  if (s.CaptureIdentifier.size() < 4 || s.CaptureIdentifier.size() > STRUCT_CIVIL_MATCH_FIX_V2::CaptureIdentifierWidth)
    return refuse(RC_INVALID_IDENTIFIER, kTextInvalidCaptureIdentifier, "'" + s.CaptureIdentifier + "'");
  if (SystemType > 2) return refuse(RC_INVALID_SYSTEM_TYPE, kTextInvalidSystemType, std::to_string(SystemType));
  if (AdditionalDataSize != 0 && AdditionalData == nullptr)
    return refuse(RC_INVALID_ADDITIONAL_DATA, kTextInvalidAdditionalData,
                  "Null data pointer - expect size [" + std::to_string(AdditionalDataSize) + "]");

  std::array<std::string_view, kStaticTextCount> texts{s.Name,
                                                       s.Surname,
                                                       s.TownOfBirth,
                                                       s.CountryOfBirth,
                                                       s.Address,
                                                       s.PreviousConvictions,
                                                       s.FingerprintsTakenAt,
                                                       s.ReasonForEnquiry,
                                                       s.BarcodeNumber,
                                                       s.ReceiptNumber,
                                                       s.Additional};
  for (size_t i = 0; i < kStaticTextCount; ++i) texts[i] = texts[i].substr(0, kStaticTextLimits[i]);
  // A classification travels only with its vector.
  FingerSlots<FingerData> fingers = Fingers;
  for (FingerData& f : fingers)
    if (f.Vector.empty()) f.Clasification.clear();

  std::vector<uint8_t> body;
  const int16_t code = BuildCivilMatchImageStoragePackageWithStatic(
      s.RequestReference, s.CaptureIdentifier, texts[ST_Name], texts[ST_Surname], texts[ST_TownOfBirth],
      texts[ST_CountryOfBirth], texts[ST_Address], s.DateOfBirth, texts[ST_PreviousConvictions],
      texts[ST_FingerprintsTakenAt], s.DateFingerprintTaken, texts[ST_ReasonForEnquiry], texts[ST_BarcodeNumber],
      texts[ST_ReceiptNumber], texts[ST_Additional], s.SearchType, s.Gender, s.PopulationGroup, fingers, body,
      AdditionalDataSize, AdditionalData, true, nullptr);
  if (code != 0) return code;
  return CivilMatchHostRequest(method, UserReference, StorageSerial, DeviceSerial, S_CIVIL_MATCH_IMAGE, SystemType,
                               body, s.RequestReference, static_cast<uint8_t>(compressionType_));
}

int16_t TRelayComms::PerformHOST_REQUESTCivilMatchImage_Offline(uint32_t RequestReference, uint32_t IntegratorKey,
                                                                std::vector<uint8_t>& Package) {
  const std::string method = "PerformHOST_REQUESTCivilMatchImage_Offline";
  if (const int16_t code = ReadCivilMatchImageStoragePackage_Offline(Package, false, {}, false)) return code;

  using Header = STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER;
  WireWriter(Package).U32(Header::OffsetRequestReference, RequestReference);
  WireWriter(Package).U32(Header::OffsetIntegratorKey, IntegratorKey);
  WireWriter(Package).U32(Header::OffsetUploadModlueVersion, kUploadModlueVersion);
  // The package is sent as it is: its body is compressed already.
  return CivilMatchHostRequest(method, 0, 0, 0, S_CIVIL_MATCH_IMAGE_OFFLINE, 0, Package, RequestReference, 0);
}

void TRelayComms::HOSTAuditRequestReceived(const std::string& ThreadID, int32_t UserReference, int32_t StorageSerial,
                                           int32_t DeviceSerial, int32_t RequestReference, uint8_t ActionType,
                                           const std::string& AuditDetail) {
  if (OnHOSTAuditRequest)
    OnHOSTAuditRequest(ThreadID, UserReference, StorageSerial, DeviceSerial, RequestReference, ActionType, AuditDetail);
}

void TRelayComms::HOSTCivilMatchRequestReceived(const std::string& ThreadID, const TRequestCivilMatch& Request) {
  if (OnHOSTCivilMatchRequest) OnHOSTCivilMatchRequest(ThreadID, Request);
}

void TRelayComms::HOSTCivilMatchImageWithAdditionalDataRequestReceived(
    const std::string& ThreadID, const TRequestCivilMatchImageWithAdditionalData& Request) {
  if (OnHOSTCivilMatchImageWithAdditionalDataRequest) OnHOSTCivilMatchImageWithAdditionalDataRequest(ThreadID, Request);
}

void TRelayComms::HOSTCivilMatchImageOfflineRequestReceived(const std::string& ThreadID,
                                                            const TRequestCivilMatchImageOffline& Request) {
  if (OnHOSTCivilMatchImageOfflineRequest) OnHOSTCivilMatchImageOfflineRequest(ThreadID, Request);
}

bool TRelayComms::HOSTAuditRequestProcessed(const std::string& ThreadID, uint32_t HostRequestReference) {
  return AnswerSession(ThreadID,
                       [&](TClientThread& session) { session.Answer.HostRequestReference = HostRequestReference; });
}

bool TRelayComms::HOSTCivilMatchRequestProcessed(const std::string& ThreadID, uint32_t HostRequestReference,
                                                 uint32_t EstimatedTimeForResult, uint8_t ReplyCode) {
  return AnswerSession(ThreadID, [&](TClientThread& session) {
    session.ReplyCode = ReplyCode;
    session.Answer.HostRequestReference = HostRequestReference;
    session.Answer.EstimatedTimeForResult = EstimatedTimeForResult;
  });
}

}  // namespace relay
