#pragma once
// What the package exports take out of an offline data package: the reading through the host
// session component's offline reader, the static records of the applicant that they hand to the
// caller (OfflineStaticData, 620 bytes; OfflineStaticDataEx, 887 bytes) and the four 16-bit
// values beside them. Text fields are zeroed first and hold their text without terminator, cut to
// the field's width; dates are decimal text yyyymmdd; numbers little-endian.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host_protocol/OfflinePackage.h"
#include "integration/ApplicantRecord.h"

namespace qvi {

class TDM;

// Bytes 0 to 587 are laid out as the applicant record.
struct OfflineStaticData {
  static constexpr std::size_t Size = 620;
  static constexpr RecordField DateFingerprintTaken{588, 8};
  static constexpr RecordField UserID{596, 20};
  static constexpr std::size_t OffsetDeviceSerial = 616;
};

// As the 620-byte record without the contact number, so every later field moves up.
struct OfflineStaticDataEx {
  static constexpr std::size_t Size = 887;
  static constexpr RecordField IDNumber{0, 20};
  static constexpr RecordField FirstNames{20, 50};
  static constexpr RecordField Surname{70, 50};
  static constexpr RecordField CountryOfBirth{120, 30};
  static constexpr RecordField DateOfBirth{150, 8};
  static constexpr RecordField Address1{158, 40};
  static constexpr RecordField Address2{198, 40};
  static constexpr RecordField PreviousCharges1{238, 85};
  static constexpr RecordField PreviousCharges2{323, 85};
  static constexpr RecordField FingerprintsTakenAt{408, 30};
  static constexpr RecordField ReasonForEnquiry1{438, 47};
  static constexpr RecordField ReasonForEnquiry2{485, 47};
  static constexpr RecordField BarcodeNumber{532, 20};
  static constexpr RecordField ReceiptNumber{552, 20};
  static constexpr RecordField DateFingerprintTaken{572, 8};
  static constexpr RecordField UserID{580, 20};
  static constexpr RecordField AdditionalData{600, 255};
  static constexpr std::size_t OffsetStorageSerial = 855;
  static constexpr std::size_t OffsetDeviceSerial = 859;
  static constexpr std::size_t OffsetGUID = 863;
  static constexpr std::size_t OffsetCaptureModlueVersion = 879;
  static constexpr std::size_t OffsetUsableFingers = 883;
  static constexpr std::size_t OffsetSupervisorOverride = 885;
};

// The image part of a finger record: one WSQ image record (an 11-byte head, then the WSQ data).
struct PackageFingers {
  relay::FingerSlots<uint16_t> FingerNumber{};
  relay::FingerSlots<uint16_t> FingerQuality{};
  relay::FingerSlots<uint16_t> ImageSize{};
  relay::FingerSlots<std::vector<uint8_t>> Image;
};

// Everything the exports use of one package, fingers in package order.
struct OfflinePackageContents {
  relay::ApplicantStaticData StaticData;  // StaticData.Additional holds the submission tags
  std::string UserID;
  uint32_t CaptureModlueVersion = 0;
  uint32_t StorageSerial = 0;
  uint32_t DeviceSerial = 0;
  relay::PackageGUID GUID{};
  uint16_t UsableFingerCount = 0;
  PackageFingers Fingers;
  uint16_t UserDataLength = 0;
  std::vector<uint8_t> UserData;  // the operator's encoding, or 1 byte in a rebuilt package
  // The civil-match package's trailing additional-data block.
  uint32_t AdditionalDataSize = 0;
  std::vector<uint8_t> AdditionalData;
};

// Reads the package with the data module's host session component, AcceptPackagesWithoutFingers
// as the reader's flag for packages without (usable) fingers; withData copies the user data and
// the fingers' image parts. 0, or the reader's code as a negative number; its text is
// RelayComm.vLastErrorMessage(). A negative length reads as an empty package.
int32_t ReadOfflinePackage(TDM& dm, const uint8_t* package, int32_t length, bool withData,
                           OfflinePackageContents& contents);

// The 620-byte record. withContactAndSerial false leaves the contact number (bytes 158 to 173)
// and the device serial (616 to 619) zero, as the image exports give it.
void FillOfflineStaticData(const OfflinePackageContents& contents, uint8_t* record, bool withContactAndSerial);
// The 887-byte record.
void FillOfflineStaticDataEx(const OfflinePackageContents& contents, uint8_t* record);

// The four 16-bit values, in argument order.
struct OfflineStaticValues {
  uint16_t IDType = 0;  // "[ID:" tag's digit; else 0 for a valid national ID number, 1 otherwise
  uint16_t Gender = 0;
  uint16_t PopulationGroup = 0;
  uint16_t SearchType = 0;
};
// The ID type asks dm's national ID check when the tags carry none.
OfflineStaticValues StaticValuesOf(TDM& dm, const OfflinePackageContents& contents);

// The text between "[CN:" and the next "]" of the tags; empty when either is missing.
std::string ContactNumberInTags(const std::string& tags);

}  // namespace qvi
