// Session handler of the host requests (message type 50): audit (data type 2), civil match
// with templates (3), civil match with images and static data (7) and the offline package (8),
// with the dump of packages the host could not read.
#include <cstdio>
#include <optional>

#include "host_protocol/Clientthread.h"
#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/RelayCommsU.h"
#include "host_protocol/WireBytes.h"
#include "platform/PrivateFile.h"

namespace relay {

namespace {

using Reporter =
    std::function<void(const std::string&, const std::string&, const std::string&, int16_t, int16_t, bool)>;

// The package reader, reporting through the session rather than the component, so sessions
// reading at once do not share the component's last-message texts.
class SessionPackageReader : public TOfflinePackages {
 public:
  SessionPackageReader(Reporter report, uint32_t checkConstant) : report_(std::move(report)) {
    setOfflineCheckConstant(checkConstant);
  }

 protected:
  void DoMessage(const std::string& Method, const std::string& Message, const std::string& MessageLow, int16_t Code,
                 int16_t Level, bool IsError) override {
    report_(Method, Message, MessageLow, Code, Level, IsError);
  }

 private:
  Reporter report_;
};

// A refusal found while reading a body: the reply code and the detail reported with it.
struct Refusal {
  uint8_t Code;
  std::string Detail;
};
using Outcome = std::optional<Refusal>;

const char* const kFingerEntryDetail =
    "l_us_FingerNumber[ l_s_Counter ] < 1 || ( l_S_HostRequest.DataType == S_CIVIL_MATCH && ( "
    "l_us_FingerNumber[ l_s_Counter ] > 8 || l_us_FingerNumber[ l_s_Counter ] == 4 || "
    "l_us_FingerNumber[ l_s_Counter ] == 5 || !l_us_FingerQuality[l_s_Counter] || "
    "!l_us_MinutiaSize[ l_s_Counter ] || !l_us_VectorSize[ l_s_Counter ] ) ) || ( l_S_HostRequest.DataType == "
    "S_CIVIL_MATCH_IMAGE && ( l_us_FingerNumber[ l_s_Counter ] > 10 ) ";
const char* const kFingerSizeDetail =
    "l_ui_DataSize  < l_ui_Offset - sizeof( Host_Request) + l_us_MinutiaSize[ l_s_Counter ] + "
    "l_us_ClasificationSize[ l_s_Counter ] + l_us_VectorSize[ l_s_Counter ] + l_us_ImageSize[ l_s_Counter ] )";

// The finger entries of a civil match body from `at` into the first fingers.size() places. Data
// type 3 takes the matcher's fingers with quality and templates, and drops the images; data
// type 7 takes finger numbers 1 to 10 with every part. An entry's record must lie within the
// body as well as its parts.
Outcome ReadFingerEntries(std::span<const uint8_t> data, size_t& at, uint8_t dataType, std::span<FingerData> fingers) {
  for (FingerData& finger : fingers) {
    if (data.size() - at < STRUCT_FINGER_FIX::Size) return Refusal{RD_INVALID_REQUEST_DATA_LENGTH, kFingerSizeDetail};
    const STRUCT_FINGER_FIX record = STRUCT_FINGER_FIX::Read(data.subspan(at));
    at += STRUCT_FINGER_FIX::Size;
    const bool refused = dataType == S_CIVIL_MATCH
                             ? !TCivilMatchPackages::UsableMatcherFinger(record.FingerNumber) ||
                                   !record.FingerQuality || !record.MinutiaSize || !record.VectorSize
                             : record.FingerNumber < 1 || record.FingerNumber > 10;
    if (refused) return Refusal{RD_INVALID_REQUEST_DATA, kFingerEntryDetail};
    if (data.size() - at < record.DataSize()) return Refusal{RD_INVALID_REQUEST_DATA_LENGTH, kFingerSizeDetail};
    const uint8_t* next = data.data() + at;
    const auto take = [&next](uint16_t size) {
      std::vector<uint8_t> part(next, next + size);
      next += size;
      return part;
    };
    finger.FingerNumber = record.FingerNumber;
    finger.FingerQuality = record.FingerQuality;
    finger.Clasification = take(record.ClasificationSize);
    finger.Minutia = take(record.MinutiaSize);
    finger.Vector = take(record.VectorSize);
    if (dataType != S_CIVIL_MATCH) finger.Image = take(record.ImageSize);
    at += record.DataSize();
  }
  return std::nullopt;
}

// What both civil match requests take from Host_Request, and the body's own reference.
template <typename Request, typename Head>
void TakeHead(Request& request, const Head& head, uint32_t requestReference) {
  request.UserReference = static_cast<int32_t>(head.UserReference);
  request.StorageSerial = static_cast<int32_t>(head.StorageSerial);
  request.DeviceSerial = static_cast<int32_t>(head.DeviceSerial);
  request.RequestReference = static_cast<int32_t>(requestReference);
  request.SystemType = head.SystemType;
}

std::string TextAt(std::span<const uint8_t> data, size_t at, size_t length) {
  return std::string(reinterpret_cast<const char*>(data.data() + at), length);
}

}  // namespace

void TClientThread::ProcessHOST_REQUEST() {
  const std::string method = "ProcessHOST_REQUEST";
  ReplyData.assign(kHostRequestReplySize, 0);
  const std::vector<uint8_t>& r = RequestData;
  if (r.size() < Host_Request::Size) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, kHostRequestReplySize,
           "g_ui_ReceiveDataSize < sizeof( Host_Request )");
    return;
  }
  const Host_Request request = Host_Request::Read(r);
  const uint8_t dataType = request.DataType;
  const uint64_t dataSize = request.DataSize;
  const uint8_t systemType = request.SystemType;
  if (dataType != S_AUDIT && dataType != S_CIVIL_MATCH && dataType != S_CIVIL_MATCH_IMAGE &&
      dataType != S_CIVIL_MATCH_IMAGE_OFFLINE) {
    Refuse(method, RD_INVALID_REQUEST_DATA_TYPE, kHostRequestReplySize,
           "l_S_HostRequest.DataType [" + std::to_string(dataType) + "]");
    return;
  }
  if (r.size() != Host_Request::Size + dataSize) {
    Refuse(method, RD_INVALID_REQUEST_MESSAGE_LENGTH, kHostRequestReplySize,
           "g_ui_ReceiveDataSize != ( sizeof( Host_Request ) + l_ui_DataSize )");
    return;
  }
  const std::span<const uint8_t> data(r.data() + Host_Request::Size, static_cast<size_t>(dataSize));
  const HostRequestHead head{request.UserReference, request.StorageSerial, request.DeviceSerial, systemType};
  switch (dataType) {
    case S_AUDIT:
      ProcessAudit(head, data);
      break;
    case S_CIVIL_MATCH:
      ProcessCivilMatch(head, data);
      break;
    case S_CIVIL_MATCH_IMAGE:
      ProcessCivilMatchImage(head, data);
      break;
    case S_CIVIL_MATCH_IMAGE_OFFLINE:
      ProcessOfflinePackage(systemType, data);
      break;
  }
}

void TClientThread::ReplyFromCivilMatchAnswer(bool audit) {
  // The audit answer records no reply code: its reply always says 0.
  BuildReply = [this, audit] {
    std::vector<uint8_t> reply(HostRequestReply::Size, 0);
    HostRequestReply{audit ? uint8_t{RD_OK} : ReplyCode, Answer.HostRequestReference, Answer.EstimatedTimeForResult}
        .Write(reply);
    return reply;
  };
}

void TClientThread::ProcessAudit(const HostRequestHead& head, std::span<const uint8_t> data) {
  const std::string method = "ProcessHOST_REQUEST";
  const auto refuse = [&](uint8_t code, const char* low) { Refuse(method, code, kHostRequestReplySize, low); };
  if (data.size() < STRUCT_AUDIT_FIX::Size)
    return refuse(RD_INVALID_REQUEST_DATA_LENGTH, "l_ui_DataSize < sizeof( STRUCT_AUDIT_FIX )");
  const STRUCT_AUDIT_FIX audit = STRUCT_AUDIT_FIX::Read(data);
  const uint8_t action = audit.Action;
  if (!ValidAuditActionType(action))
    return refuse(RD_INVALID_REQUEST_DATA, "!ValidAuditActionType( l_S_AuditFix.Action )");
  const uint16_t detailSize = audit.DetailSize;
  if (data.size() != STRUCT_AUDIT_FIX::Size + detailSize)
    return refuse(RD_INVALID_REQUEST_DATA_LENGTH,
                  "g_ui_ReceiveDataSize != (unsigned int)( sizeof( Host_Request ) + sizeof( STRUCT_AUDIT_FIX ) + "
                  "l_us_DetailSize");
  ReplyFromCivilMatchAnswer(true);
  Raise(&TRelayComms::OnHOSTAuditRequest, ThreadID, static_cast<int32_t>(head.UserReference),
        static_cast<int32_t>(head.StorageSerial), static_cast<int32_t>(head.DeviceSerial),
        static_cast<int32_t>(audit.RequestReference), action, TextAt(data, STRUCT_AUDIT_FIX::Size, detailSize));
}

void TClientThread::ProcessCivilMatch(const HostRequestHead& head, std::span<const uint8_t> data) {
  const std::string method = "ProcessHOST_REQUEST";
  const auto refuse = [&](uint8_t code, const std::string& low) { Refuse(method, code, kHostRequestReplySize, low); };
  if (data.size() < STRUCT_CIVIL_MATCH_FIX::Size + STRUCT_FINGER_FIX::Size)
    return refuse(RD_INVALID_REQUEST_DATA_LENGTH,
                  "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_FIX ) + sizeof( STRUCT_FINGER_FIX )");
  const STRUCT_CIVIL_MATCH_FIX body = STRUCT_CIVIL_MATCH_FIX::Read(data);
  if (body.CaptureIdentifier.size() < 4 || body.NumberOfFingers < 1 || body.NumberOfFingers > kTemplateFingerSlots)
    return refuse(RD_INVALID_REQUEST_DATA,
                  "l_a_CaptureIdentifier.Length() < 4 || l_us_NumberOfFingers < 1 || l_us_NumberOfFingers > 6");
  TRequestCivilMatch request;
  size_t at = STRUCT_CIVIL_MATCH_FIX::Size;
  if (Outcome refused =
          ReadFingerEntries(data, at, S_CIVIL_MATCH, std::span(request.Fingers).first(body.NumberOfFingers)))
    return refuse(refused->Code, refused->Detail);
  TakeHead(request, head, body.RequestReference);
  request.CaptureIdentifier = body.CaptureIdentifier;
  request.Gender = body.Gender;
  request.PopulationGroup = body.PopulationGroup;
  ReplyFromCivilMatchAnswer(false);
  Raise(&TRelayComms::OnHOSTCivilMatchRequest, ThreadID, request);
}

void TClientThread::ProcessCivilMatchImage(const HostRequestHead& head, std::span<const uint8_t> data) {
  const std::string method = "ProcessHOST_REQUEST";
  const auto refuse = [&](uint8_t code, const std::string& low) { Refuse(method, code, kHostRequestReplySize, low); };
  // Message version 1 carries the oldest form: the core alone, without additional data.
  const bool coreOnly = Protocol.FirstMessageVersion == 1;
  const size_t headSize = coreOnly ? STRUCT_CIVIL_MATCH_FIX_V2::Size : STRUCT_CIVIL_MATCH_FIX_V3::Size;
  const std::string headName = coreOnly ? "STRUCT_CIVIL_MATCH_FIX_V2" : "STRUCT_CIVIL_MATCH_FIX_V3";
  if (data.size() < headSize + STRUCT_FINGER_FIX::Size)
    return refuse(RD_INVALID_REQUEST_DATA_LENGTH,
                  "l_ui_DataSize < sizeof( " + headName + " ) + sizeof( STRUCT_FINGER_FIX )");
  const STRUCT_CIVIL_MATCH_FIX_V2 core =
      STRUCT_CIVIL_MATCH_FIX_V2::Read(data.subspan(coreOnly ? 0 : STRUCT_CIVIL_MATCH_FIX_V3::OffsetCore));
  const uint32_t additionalDataSize =
      coreOnly ? 0 : WireReader(data).U32(STRUCT_CIVIL_MATCH_FIX_V3::OffsetAdditionalDataSize);
  if (core.CaptureIdentifier.size() < 4 || core.NumberOfFingers < 1 || core.NumberOfFingers > kFingerSlots)
    return refuse(RD_INVALID_REQUEST_DATA,
                  "l_a_CaptureIdentifier.Length() < 4 || l_us_NumberOfFingers < 1 || l_us_NumberOfFingers > 10");
  if (data.size() < uint64_t{headSize} + STRUCT_FINGER_FIX::Size * uint64_t{core.NumberOfFingers} + core.TextsSize() +
                        additionalDataSize)
    return refuse(RD_INVALID_REQUEST_DATA_LENGTH,
                  "l_ui_DataSize < sizeof( " + headName + " ) + sizeof( STRUCT_FINGER_FIX ) + [Static data lenght]");

  TRequestCivilMatchImageWithAdditionalData request;
  ApplicantStaticData& s = request.StaticData;
  size_t at = headSize;
  std::array<std::string*, kStaticTextCount> texts{&s.Name,
                                                   &s.Surname,
                                                   &s.TownOfBirth,
                                                   &s.CountryOfBirth,
                                                   &s.Address,
                                                   &s.PreviousConvictions,
                                                   &s.FingerprintsTakenAt,
                                                   &s.ReasonForEnquiry,
                                                   &s.BarcodeNumber,
                                                   &s.ReceiptNumber,
                                                   &s.Additional};
  for (size_t i = 0; i < kStaticTextCount; ++i) {
    *texts[i] = TextAt(data, at, core.TextLengths[i]);
    at += core.TextLengths[i];
  }
  if (Outcome refused =
          ReadFingerEntries(data, at, S_CIVIL_MATCH_IMAGE, std::span(request.Fingers).first(core.NumberOfFingers)))
    return refuse(refused->Code, refused->Detail);
  if (data.size() - at < additionalDataSize) return refuse(RD_INVALID_REQUEST_DATA_LENGTH, kFingerSizeDetail);

  TakeHead(request, head, core.RequestReference);
  s.CaptureIdentifier = core.CaptureIdentifier;
  s.DateOfBirth = core.DateOfBirth;
  s.DateFingerprintTaken = core.DateFingerprintTaken;
  s.SearchType = core.SearchType;
  s.Gender = core.Gender;
  s.PopulationGroup = core.PopulationGroup;
  request.AdditionalDataSize = static_cast<int32_t>(additionalDataSize);
  request.AdditionalData.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                                data.begin() + static_cast<std::ptrdiff_t>(at + additionalDataSize));
  ReplyFromCivilMatchAnswer(false);
  Raise(&TRelayComms::OnHOSTCivilMatchImageWithAdditionalDataRequest, ThreadID, request);
}

void TClientThread::ProcessOfflinePackage(uint8_t systemType, std::span<const uint8_t> package) {
  const std::string method = "ProcessHOST_REQUEST";
  if (package.size() < STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER::Size) {
    Refuse(method, RD_INVALID_REQUEST_DATA_LENGTH, kHostRequestReplySize,
           "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER )");
    return;
  }
  TRequestCivilMatchImageOffline request;
  request.SystemType = systemType;
  uint32_t captureVersion = 0, uploadVersion = 0, integratorKey = 0, storageSerial = 0, deviceSerial = 0,
           requestReference = 0, additionalDataSize = 0;
  uint16_t userDataLength = 0;
  FingerSlots<uint16_t> numbers{}, qualities{}, minutiaSizes{}, vectorSizes{}, clasificationSizes{}, imageSizes{};
  FingerSlots<std::vector<uint8_t>> minutiae, vectors, clasifications, images;
  OfflinePackageOutputs out;
  out.CaptureModlueVersion = &captureVersion;
  out.UploadModlueVersion = &uploadVersion;
  out.GUID = &request.GUID;
  out.IntegratorKey = &integratorKey;
  out.StorageSerial = &storageSerial;
  out.DeviceSerial = &deviceSerial;
  out.RequestReference = &requestReference;
  out.StaticData = &request.StaticData;
  out.UserID = &request.UserID;
  out.UserDataLength = &userDataLength;
  out.UserDataVersion = &request.UserDataVersion;
  out.UserData = &request.UserData;
  out.Fingers = {&numbers, &qualities,          &minutiaSizes,   &minutiae,   &vectorSizes,
                 &vectors, &clasificationSizes, &clasifications, &imageSizes, &images};
  out.AdditionalDataSize = &additionalDataSize;
  out.AdditionalData = &request.AdditionalData;

  SessionPackageReader reader([this](const std::string& m, const std::string& t, const std::string& l, int16_t c,
                                     int16_t lv, bool e) { DoMessage(m, t, l, c, lv, e); },
                              OfflineCheckConstant);
  const int16_t code = reader.ReadCivilMatchImageStoragePackage_Offline(package, true, out, false);
  if (code != 0) {
    if (DumpFailedPackages && !DumpPackageDir.empty()) DumpFailedPackage(package);
    Refuse(method, RD_INVALID_OFFLINE_PACKAGE, kHostRequestReplySize, "Error code:  " + std::to_string(code));
    return;
  }
  request.CaptureModlueVersion = static_cast<int32_t>(captureVersion);
  request.UploadModlueVersion = static_cast<int32_t>(uploadVersion);
  request.IntegratorKey = static_cast<int32_t>(integratorKey);
  request.StorageSerial = static_cast<int32_t>(storageSerial);
  request.DeviceSerial = static_cast<int32_t>(deviceSerial);
  request.RequestReference = static_cast<int32_t>(requestReference);
  request.UserDataLength = userDataLength;
  request.AdditionalDataSize = static_cast<int32_t>(additionalDataSize);
  for (size_t i = 0; i < kFingerSlots; ++i)
    request.Fingers[i] = {
        numbers[i],          qualities[i], std::move(minutiae[i]), std::move(vectors[i]), std::move(clasifications[i]),
        std::move(images[i])};

  ReplyFromCivilMatchAnswer(false);
  Raise(&TRelayComms::OnHOSTCivilMatchImageOfflineRequest, ThreadID, request);
}

bool TClientThread::DumpFailedPackage(std::span<const uint8_t> package) {
  if (!DumpFailedPackages) return false;
  const LocalDateTime now = ReadLocalClock();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", now.year, now.month, now.day, now.hour, now.minute,
                now.second, now.millisecond);
  // Packages hold personal data; two dumps in the same millisecond keep both.
  std::string path, error;
  if (!platform::WritePrivateFile(DumpPackageDir, stamp, ".pac", package, platform::ExistingFile::KeepBoth, path,
                                  error)) {
    DoMessage("DumpFailedPackage", kTextPackageDumpFailed, path + " [" + error + "]", RC_FILE_NOT_WRITTEN, 0, true);
    return false;
  }
  DoMessage("DumpFailedPackage", "Package dumped", path, 999, 0, false);
  return true;
}

}  // namespace relay
