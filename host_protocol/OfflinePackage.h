// The offline data package: one applicant's capture carried from the workstation where it was
// taken to the host, possibly much later. A plain 54-byte header and a body: the user block,
// the user data and the civil match image storage package with static data, compressed and
// then enciphered with three DES keys built from header fields (never stored as such).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host_protocol/CivilMatchPackages.h"

namespace relay {

// STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER, never enciphered.
struct STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER {
  static constexpr size_t Size = 54;
  static constexpr size_t OffsetStructureVersion = 0;
  static constexpr size_t OffsetRequestReference = 1;
  static constexpr size_t OffsetCaptureModlueVersion = 5;
  static constexpr size_t OffsetUploadModlueVersion = 9;
  static constexpr size_t OffsetIntegratorKey = 13;
  static constexpr size_t OffsetCheckValue = 17;
  static constexpr size_t OffsetCaptureCallerValue = 21;
  static constexpr size_t OffsetStorageSerial = 25;
  static constexpr size_t OffsetDeviceSerial = 29;
  static constexpr size_t OffsetGUID = 33;
  static constexpr size_t OffsetCompressionType = 49;
  static constexpr size_t OffsetBodyLength = 50;
};

// STRUCT_CIVIL_MATCH_FIX_USER_OFFLINE, first in the plain body.
struct STRUCT_CIVIL_MATCH_FIX_USER_OFFLINE {
  static constexpr size_t Size = 24;
  static constexpr size_t OffsetStructureVersion = 0;
  static constexpr size_t OffsetUserID = 1;
  static constexpr size_t UserIDWidth = 20;
  static constexpr size_t OffsetUserDataVersion = 21;
  static constexpr size_t OffsetUserDataLength = 22;
};

using PackageGUID = std::array<uint8_t, 16>;

// The uploading protocol code's version, written by the transmission.
constexpr uint32_t kUploadModlueVersion = 20100;

// Default of the fixed constant in the check value, which is also key material. Every build
// that must read the same packages uses the same value.
constexpr uint32_t kDefaultOfflineCheckConstant = 0x5EC7A11Du;

// The applicant's static data as the inner package holds it.
struct ApplicantStaticData {
  uint32_t RequestReference = 0;  // the inner package's own reference
  std::string CaptureIdentifier, Name, Surname, TownOfBirth, CountryOfBirth, Address;
  int32_t DateOfBirth = 0;
  std::string PreviousConvictions, FingerprintsTakenAt;
  int32_t DateFingerprintTaken = 0;
  std::string ReasonForEnquiry, BarcodeNumber, ReceiptNumber, Additional;
  uint16_t SearchType = 0;
  uint8_t Gender = 0, PopulationGroup = 0;
};

// What the reader gives back; a null place is not asked for.
struct OfflinePackageOutputs {
  uint32_t* CaptureModlueVersion = nullptr;
  uint32_t* UploadModlueVersion = nullptr;
  PackageGUID* GUID = nullptr;
  uint32_t* IntegratorKey = nullptr;
  uint32_t* StorageSerial = nullptr;
  uint32_t* DeviceSerial = nullptr;
  uint32_t* RequestReference = nullptr;       // the header's, not the inner package's
  ApplicantStaticData* StaticData = nullptr;  // every field but the inner RequestReference
  std::string* UserID = nullptr;
  uint16_t* UserDataLength = nullptr;
  uint8_t* UserDataVersion = nullptr;
  std::vector<uint8_t>* UserData = nullptr;  // must be given whenever UserDataLength is
  FingerOutputs Fingers;
  uint32_t* AdditionalDataSize = nullptr;
  std::vector<uint8_t>* AdditionalData = nullptr;
  uint16_t* UsableFingerCount = nullptr;
};

class TOfflinePackages : public TCivilMatchPackages {
 public:
  // The fixed constant of the check value; a setting, never reported.
  void setOfflineCheckConstant(uint32_t value) { offlineCheckConstant_ = value; }
  uint32_t vOfflineCheckConstant() const { return offlineCheckConstant_; }

  // GUID null: a new one is generated.
  int16_t BuildCivilMatchImageStoragePackage_Offline(
      uint32_t CaptureModlueVersion, uint32_t CaptureCallerValue, const std::string& UserID, uint32_t StorageSerial,
      uint32_t DeviceSerial, const ApplicantStaticData& StaticData, uint16_t UserDataLength, const uint8_t* UserData,
      const FingerSlots<FingerData>& Fingers, std::vector<uint8_t>& Package, const PackageGUID* GUID,
      uint32_t AdditionalDataSize, const uint8_t* AdditionalData, bool SupervisorOverride, uint16_t* UsableFingerCount);

  // With every output null it only validates the whole package. ReturnData: copy the user data
  // and the finger parts into the places given.
  int16_t ReadCivilMatchImageStoragePackage_Offline(std::span<const uint8_t> Package, bool ReturnData,
                                                    const OfflinePackageOutputs& Out, bool SupervisorOverride);

 private:
  uint32_t offlineCheckConstant_ = kDefaultOfflineCheckConstant;
};

// How many of `bytes` the package at their start is, by its header: header and body. When the body
// it names goes beyond `bytes`, the header alone; when `bytes` hold no whole header, all of them.
// The reader judges these bytes as it judges all of `bytes`.
size_t OfflinePackageExtent(std::span<const uint8_t> bytes);

// A new random GUID in the platform's in-memory layout (version 4, RFC 4122 variant).
PackageGUID NewPackageGUID();

// The body's three keys, built from a header: check value and GUID bytes 0-3; caller value and
// GUID bytes 4-7; GUID bytes 8-15.
struct OfflinePackageKeys {
  uint8_t Key1[8], Key2[8], Key3[8];
};
OfflinePackageKeys KeysOfOfflineHeader(const uint8_t* header);

}  // namespace relay
