#include "host_protocol/OfflinePackage.h"

#include <sys/random.h>

#include "host_protocol/Compression.h"
#include "host_protocol/Generalfunctions.h"
#include "host_protocol/RelayCodes.h"
#include "host_protocol/WireBytes.h"

namespace relay {

namespace {

using Header = STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER;
using UserBlock = STRUCT_CIVIL_MATCH_FIX_USER_OFFLINE;

}  // namespace

OfflinePackageKeys KeysOfOfflineHeader(const uint8_t* header) {
  OfflinePackageKeys k;
  std::copy_n(header + Header::OffsetCheckValue, 4, k.Key1);
  std::copy_n(header + Header::OffsetGUID, 4, k.Key1 + 4);
  std::copy_n(header + Header::OffsetCaptureCallerValue, 4, k.Key2);
  std::copy_n(header + Header::OffsetGUID + 4, 4, k.Key2 + 4);
  std::copy_n(header + Header::OffsetGUID + 8, 8, k.Key3);
  return k;
}

size_t OfflinePackageExtent(std::span<const uint8_t> bytes) {
  if (bytes.size() < Header::Size) return bytes.size();
  const uint64_t extent = Header::Size + uint64_t{WireReader(bytes).U32(Header::OffsetBodyLength)};
  return extent <= bytes.size() ? static_cast<size_t>(extent) : Header::Size;
}

PackageGUID NewPackageGUID() {
  PackageGUID guid{};
  size_t filled = 0;
  while (filled < guid.size()) {
    const ssize_t n = getrandom(guid.data() + filled, guid.size() - filled, 0);
    if (n > 0) filled += static_cast<size_t>(n);
  }
  guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);  // version 4, high nibble of Data3
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // variant: never zero
  return guid;
}

int16_t TOfflinePackages::BuildCivilMatchImageStoragePackage_Offline(
    uint32_t CaptureModlueVersion, uint32_t CaptureCallerValue, const std::string& UserID, uint32_t StorageSerial,
    uint32_t DeviceSerial, const ApplicantStaticData& s, uint16_t UserDataLength, const uint8_t* UserData,
    const FingerSlots<FingerData>& Fingers, std::vector<uint8_t>& Package, const PackageGUID* GUID,
    uint32_t AdditionalDataSize, const uint8_t* AdditionalData, bool SupervisorOverride, uint16_t* UsableFingerCount) {
  const std::string method = "BuildCivilMatchImageStoragePackage_Offline";
  Package.clear();
  const PackageGUID guid = GUID ? *GUID : NewPackageGUID();
  if (UserID.size() > UserBlock::UserIDWidth) {
    DoMessage(method, kTextInvalidUserIDLength, "UserID", RC_INVALID_USER_DATA, 0, true);
    return RC_INVALID_USER_DATA;
  }
  if (UserDataLength != 0 && !UserData) {
    DoMessage(method, kTextInvalidUserData, "UserData", RC_INVALID_USER_DATA, 0, true);
    return RC_INVALID_USER_DATA;
  }
  std::array<uint8_t, Header::Size> header{};
  WireWriter(header).U32(Header::OffsetCaptureModlueVersion, CaptureModlueVersion);
  WireWriter(header).U32(Header::OffsetCaptureCallerValue, CaptureCallerValue);
  WireWriter(header).U32(Header::OffsetStorageSerial, StorageSerial);
  WireWriter(header).U32(Header::OffsetDeviceSerial, DeviceSerial);
  std::copy(guid.begin(), guid.end(), &header[Header::OffsetGUID]);

  std::vector<uint8_t> inner;
  const int16_t code = BuildCivilMatchImageStoragePackageWithStatic(
      s.RequestReference, s.CaptureIdentifier, s.Name, s.Surname, s.TownOfBirth, s.CountryOfBirth, s.Address,
      s.DateOfBirth, s.PreviousConvictions, s.FingerprintsTakenAt, s.DateFingerprintTaken, s.ReasonForEnquiry,
      s.BarcodeNumber, s.ReceiptNumber, s.Additional, s.SearchType, s.Gender, s.PopulationGroup, Fingers, inner,
      AdditionalDataSize, AdditionalData, SupervisorOverride, UsableFingerCount);
  if (code != 0) return code;

  std::vector<uint8_t> body(UserBlock::Size, 0);
  WireWriter(body).Text(UserBlock::OffsetUserID, UserBlock::UserIDWidth, UserID);
  WireWriter(body).U16(UserBlock::OffsetUserDataLength, UserDataLength);
  body.reserve(UserBlock::Size + UserDataLength + inner.size());
  if (UserDataLength) body.insert(body.end(), UserData, UserData + UserDataLength);
  body.insert(body.end(), inner.begin(), inner.end());

  uint8_t compressionType = 1;
  if (!CompressDataZIP(body, compressionType)) {
    DoMessage(method, kTextCompressionFailed, "", RC_COMPRESSION_FAILED, 0, true);
    return RC_COMPRESSION_FAILED;
  }
  const auto bodyLength = static_cast<uint32_t>(body.size());
  header[Header::OffsetCompressionType] = compressionType;
  WireWriter(header).U32(Header::OffsetBodyLength, bodyLength);
  const uint32_t c = offlineCheckConstant_;
  WireWriter(header).U32(Header::OffsetCheckValue, (c - bodyLength) * (static_cast<uint32_t>(UserDataLength) + c));

  const OfflinePackageKeys keys = KeysOfOfflineHeader(header.data());
  EncryptDES3(body.data(), bodyLength, keys.Key1, keys.Key2, keys.Key3);
  Package.reserve(Header::Size + bodyLength);
  Package.assign(header.begin(), header.end());
  Package.insert(Package.end(), body.begin(), body.end());
  DoMessage(method, "Success", "", 0, 0, false);
  return 0;
}

int16_t TOfflinePackages::ReadCivilMatchImageStoragePackage_Offline(std::span<const uint8_t> Package, bool ReturnData,
                                                                    const OfflinePackageOutputs& Out,
                                                                    bool SupervisorOverride) {
  const std::string method = "ReadCivilMatchImageStoragePackage_Offline";
  const auto refuse = [&](int16_t code, const char* message, const char* detail) {
    DoMessage(method, message, detail, code, 0, true);
    return code;
  };
  if (Out.UserData) Out.UserData->clear();
  if (Package.empty()) return refuse(RC_INVALID_INPUT_DATA, kTextInvalidInputData, "Input package");
  if (Package.size() < Header::Size)
    return refuse(RC_INVALID_INPUT_DATA, kTextInvalidInputData, "Input package size (1)");
  const uint8_t* header = Package.data();
  if (Out.RequestReference) *Out.RequestReference = WireReader(Package).U32(Header::OffsetRequestReference);
  if (Out.CaptureModlueVersion) *Out.CaptureModlueVersion = WireReader(Package).U32(Header::OffsetCaptureModlueVersion);
  if (Out.UploadModlueVersion) *Out.UploadModlueVersion = WireReader(Package).U32(Header::OffsetUploadModlueVersion);
  if (Out.IntegratorKey) *Out.IntegratorKey = WireReader(Package).U32(Header::OffsetIntegratorKey);
  if (Out.StorageSerial) *Out.StorageSerial = WireReader(Package).U32(Header::OffsetStorageSerial);
  if (Out.DeviceSerial) *Out.DeviceSerial = WireReader(Package).U32(Header::OffsetDeviceSerial);
  if (Out.GUID) std::copy_n(header + Header::OffsetGUID, 16, Out.GUID->begin());

  if (header[Header::OffsetStructureVersion] != 0)
    return refuse(RC_INVALID_STRUCTURE_VERSION, kTextInvalidStructureVersion, "STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER");
  const uint64_t bodyLength = WireReader(Package).U32(Header::OffsetBodyLength);
  if (bodyLength == 0)
    return refuse(RC_INVALID_DATA_SIZE, kTextInvalidDataSize1, "STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER");
  if (Header::Size + bodyLength > Package.size())
    return refuse(RC_INVALID_INPUT_DATA, kTextInvalidInputData, "Input package size (2)");

  // A private copy: the caller's buffer is never changed.
  std::vector<uint8_t> body(Package.begin() + Header::Size, Package.begin() + Header::Size + bodyLength);
  const OfflinePackageKeys keys = KeysOfOfflineHeader(header);
  DecryptDES3(body.data(), static_cast<uint32_t>(body.size()), keys.Key1, keys.Key2, keys.Key3);
  if (header[Header::OffsetCompressionType] == 1 && !UnCompressDataZIP(body))
    return refuse(RC_DECOMPRESSION_FAILED, kTextDecompressionFailed, "");
  if (body.empty()) return refuse(RC_DECOMPRESSION_FAILED, kTextDecompressionFailed2, "");
  if (body.size() < UserBlock::Size)
    return refuse(RC_INVALID_INPUT_DATA, kTextInvalidInputData, "Input package size (3)");

  if (body[UserBlock::OffsetStructureVersion] != 0)
    return refuse(RC_INVALID_STRUCTURE_VERSION, kTextInvalidStructureVersion, "STRUCT_CIVIL_MATCH_FIX_USER_OFFLINE");
  const uint8_t userDataVersion = body[UserBlock::OffsetUserDataVersion];
  if (userDataVersion != 0)
    return refuse(RC_INVALID_STRUCTURE_VERSION, kTextInvalidStructureVersion,
                  "STRUCT_CIVIL_MATCH_FIX_USER_OFFLINE.UserDataVersion");
  if (Out.UserDataVersion) *Out.UserDataVersion = userDataVersion;
  if (Out.UserID) *Out.UserID = WireReader(body).Text(UserBlock::OffsetUserID, UserBlock::UserIDWidth);
  const uint16_t userDataLength = WireReader(body).U16(UserBlock::OffsetUserDataLength);
  if (userDataLength == 0)
    return refuse(RC_INVALID_DATA_SIZE, kTextInvalidDataSize2, "STRUCT_CIVIL_MATCH_FIX_USER_OFFLINE");
  if (UserBlock::Size + userDataLength > body.size())
    return refuse(RC_INVALID_DATA_SIZE, kTextInvalidDataSize3, "STRUCT_CIVIL_MATCH_FIX_USER_OFFLINE");
  if (Out.UserDataLength) {
    *Out.UserDataLength = userDataLength;
    if (ReturnData && Out.UserData)
      Out.UserData->assign(body.begin() + UserBlock::Size, body.begin() + UserBlock::Size + userDataLength);
  }

  ApplicantStaticData* s = Out.StaticData;
  const std::span<const uint8_t> inner(body.data() + UserBlock::Size + userDataLength,
                                       body.size() - UserBlock::Size - userDataLength);
  return ReadCivilMatchImageStoragePackageWithStatic(
      inner, ReturnData, nullptr, s ? &s->CaptureIdentifier : nullptr, s ? &s->Name : nullptr,
      s ? &s->Surname : nullptr, s ? &s->TownOfBirth : nullptr, s ? &s->CountryOfBirth : nullptr,
      s ? &s->Address : nullptr, s ? &s->DateOfBirth : nullptr, s ? &s->PreviousConvictions : nullptr,
      s ? &s->FingerprintsTakenAt : nullptr, s ? &s->DateFingerprintTaken : nullptr, s ? &s->ReasonForEnquiry : nullptr,
      s ? &s->BarcodeNumber : nullptr, s ? &s->ReceiptNumber : nullptr, s ? &s->Additional : nullptr,
      s ? &s->SearchType : nullptr, s ? &s->Gender : nullptr, s ? &s->PopulationGroup : nullptr, Out.Fingers,
      Out.AdditionalDataSize, Out.AdditionalData, SupervisorOverride, Out.UsableFingerCount);
}

}  // namespace relay
