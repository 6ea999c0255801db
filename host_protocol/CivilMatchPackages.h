// Civil match storage packages: the byte layouts in which one applicant's fingers (templates,
// classification, images), optionally with static data and additional data, are stored and
// exchanged, and the operations that build and read them.
//
// Three forms:
//   template package   STRUCT_CIVIL_MATCH_FIX, up to six fingers with classification, minutiae
//                      and vector, compressed;
//   image package      STRUCT_CIVIL_MATCH_FIX_V3 without static data, up to ten fingers with
//                      templates and images, additional data, compressed;
//   image package with static data
//                      the same head filled in and followed by eleven texts, not compressed
//                      (the inner package of the offline data package).
//
// The compressed forms are the u32 plain length and a zlib stream (Compression.h); the builders
// store that form however small the package, because the readers always inflate.
//
// Return codes, besides those the operations share with the rest of the component:
//   -85  builder with static data: a text longer than its one-byte length can say (255 bytes);
//   -404 image readers: AdditionalDataSize runs past the end of the package.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

// Classification blocks are always this long.
constexpr uint16_t kClasificationSize = 72;

// Per-finger record. Its data follows it directly: classification, minutiae, vector, image.
struct STRUCT_FINGER_FIX {
  static constexpr size_t Size = 11;
  static constexpr size_t OffsetFingerNumber = 0;
  static constexpr size_t OffsetFingerRanking = 1;
  static constexpr size_t OffsetFingerQuality = 2;
  static constexpr size_t OffsetClasificationSize = 3;
  static constexpr size_t OffsetMinutiaSize = 5;
  static constexpr size_t OffsetVectorSize = 7;
  static constexpr size_t OffsetImageSize = 9;

  uint8_t FingerNumber = 0;   // 1 (right thumb) to 10 (left little finger)
  uint8_t FingerRanking = 0;  // 0 to 9; 97, 98, 99 mark a finger without data
  uint8_t FingerQuality = 0;  // 255 marks a finger that is not usable
  uint16_t ClasificationSize = 0;
  uint16_t MinutiaSize = 0;
  uint16_t VectorSize = 0;
  uint16_t ImageSize = 0;

  // Bytes of data that follow the record.
  uint32_t DataSize() const { return uint32_t{ClasificationSize} + MinutiaSize + VectorSize + ImageSize; }
  void Write(std::span<uint8_t> record) const;
  static STRUCT_FINGER_FIX Read(std::span<const uint8_t> record);
};

// Head of the template package, of the civil match body and of the KVLRelay upload body.
struct STRUCT_CIVIL_MATCH_FIX {
  static constexpr size_t Size = 27;
  static constexpr size_t OffsetCaptureIdentifier = 0;
  static constexpr size_t CaptureIdentifierWidth = 20;
  static constexpr size_t OffsetGender = 20;
  static constexpr size_t OffsetPopulationGroup = 21;
  static constexpr size_t OffsetRequestReference = 22;
  static constexpr size_t OffsetNumberOfFingers = 26;

  std::string CaptureIdentifier;  // at most 20 characters are stored
  uint8_t Gender = 0;
  uint8_t PopulationGroup = 0;
  uint32_t RequestReference = 0;
  uint8_t NumberOfFingers = 0;

  void Write(std::span<uint8_t> head) const;
  static STRUCT_CIVIL_MATCH_FIX Read(std::span<const uint8_t> head);
};

// The eleven texts of the static data, in the order of their lengths in the head and of their
// bytes after it.
enum STATIC_TEXT : size_t {
  ST_Name,
  ST_Surname,
  ST_TownOfBirth,
  ST_CountryOfBirth,
  ST_Address,
  ST_PreviousConvictions,
  ST_FingerprintsTakenAt,
  ST_ReasonForEnquiry,
  ST_BarcodeNumber,
  ST_ReceiptNumber,
  ST_Additional,
};
constexpr size_t kStaticTextCount = 11;
// A text's length is one byte.
constexpr size_t kMaxStaticTextLength = 255;

// The 48-byte core of the image head; standing alone it is the head of the oldest packages.
struct STRUCT_CIVIL_MATCH_FIX_V2 {
  static constexpr size_t Size = 48;
  static constexpr size_t OffsetCaptureIdentifier = 0;
  static constexpr size_t CaptureIdentifierWidth = 20;
  static constexpr size_t OffsetSearchType = 20;
  static constexpr size_t OffsetGender = 22;
  static constexpr size_t OffsetPopulationGroup = 23;
  static constexpr size_t OffsetRequestReference = 24;
  static constexpr size_t OffsetDateOfBirth = 28;
  static constexpr size_t OffsetDateFingerprintTaken = 32;
  static constexpr size_t OffsetTextLengths = 36;  // kStaticTextCount bytes
  static constexpr size_t OffsetNumberOfFingers = 47;

  std::string CaptureIdentifier;
  uint16_t SearchType = 0;
  uint8_t Gender = 0;
  uint8_t PopulationGroup = 0;
  uint32_t RequestReference = 0;
  int32_t DateOfBirth = 0;
  int32_t DateFingerprintTaken = 0;
  std::array<uint8_t, kStaticTextCount> TextLengths{};
  uint8_t NumberOfFingers = 0;

  // Sum of the eleven text lengths.
  uint32_t TextsSize() const;
  void Write(std::span<uint8_t> core) const;
  static STRUCT_CIVIL_MATCH_FIX_V2 Read(std::span<const uint8_t> core);
};

// Head of the image packages: two 0xFF markers, version 0, a reserved byte, the core and the
// length of the additional data at the end of the package.
struct STRUCT_CIVIL_MATCH_FIX_V3 {
  static constexpr size_t Size = 57;
  static constexpr size_t OffsetMarkers = 0;  // two bytes 0xFF
  static constexpr size_t OffsetVersion = 2;
  static constexpr size_t OffsetReserved = 4;
  static constexpr size_t OffsetCore = 5;
  static constexpr size_t OffsetAdditionalDataSize = 53;
  static constexpr uint8_t Marker = 0xFF;

  uint16_t Version = 0;
  uint8_t Reserved = 0;
  STRUCT_CIVIL_MATCH_FIX_V2 Core;
  uint32_t AdditionalDataSize = 0;

  void Write(std::span<uint8_t> head) const;  // markers included
  static STRUCT_CIVIL_MATCH_FIX_V3 Read(std::span<const uint8_t> head);
};

// One finger as the builders take it and the template and search readers give it back. A slot
// whose FingerNumber is 0 holds no finger. Each part is at most 65535 bytes (its size on the
// wire is 16 bits); a classification is empty or kClasificationSize bytes.
struct FingerData {
  uint16_t FingerNumber = 0;
  uint16_t FingerQuality = 0;
  std::vector<uint8_t> Minutia;
  std::vector<uint8_t> Vector;
  std::vector<uint8_t> Clasification;
  std::vector<uint8_t> Image;  // not part of the template package

  bool operator==(const FingerData&) const = default;
};

// Appends one finger as every message and package carries it: the record, then its
// classification, minutiae, vector and image. Each part is at most 65535 bytes.
void AppendFingerRecord(std::vector<uint8_t>& message, const FingerData& finger, uint8_t fingerRanking = 0);

constexpr size_t kFingerSlots = 10;
constexpr size_t kTemplateFingerSlots = 6;
constexpr size_t kSearchFingerSlots = 6;
template <typename T>
using FingerSlots = std::array<T, kFingerSlots>;

// Where the image readers put what they find in the finger records, one place per record in
// package order. A null member is not asked for.
struct FingerOutputs {
  FingerSlots<uint16_t>* FingerNumber = nullptr;
  FingerSlots<uint16_t>* FingerQuality = nullptr;
  FingerSlots<uint16_t>* MinutiaSize = nullptr;
  FingerSlots<std::vector<uint8_t>>* Minutia = nullptr;
  FingerSlots<uint16_t>* VectorSize = nullptr;
  FingerSlots<std::vector<uint8_t>>* Vector = nullptr;
  FingerSlots<uint16_t>* ClasificationSize = nullptr;
  FingerSlots<std::vector<uint8_t>>* Clasification = nullptr;
  FingerSlots<uint16_t>* ImageSize = nullptr;
  FingerSlots<std::vector<uint8_t>>* Image = nullptr;
};

// The package operations of the host protocol component, which reports through its DoMessage.
// They keep no state between calls. Every operation returns 0 or a negative code.
class TCivilMatchPackages {
 public:
  virtual ~TCivilMatchPackages() = default;

  // Thumbs, index and middle fingers: the fingers the matcher uses.
  static bool UsableMatcherFinger(int16_t fingerNumber);

  // Builders. Package is emptied first and holds the package on success. UsableFingerCount,
  // when given, receives the number of present fingers the matcher can use (quality not 255);
  // without SupervisorOverride there must be at least one. Additional data is written only when
  // AdditionalDataSize is not 0, and then AdditionalData must hold that many bytes.
  int16_t BuildCivilMatchImageStoragePackageWithStatic(
      uint32_t RequestReference, std::string_view CaptureIdentifier, std::string_view Name, std::string_view Surname,
      std::string_view TownOfBirth, std::string_view CountryOfBirth, std::string_view Address, int32_t DateOfBirth,
      std::string_view PreviousConvictions, std::string_view FingerprintsTakenAt, int32_t DateFingerprintTaken,
      std::string_view ReasonForEnquiry, std::string_view BarcodeNumber, std::string_view ReceiptNumber,
      std::string_view Additional, uint16_t SearchType, uint8_t Gender, uint8_t PopulationGroup,
      const FingerSlots<FingerData>& Fingers, std::vector<uint8_t>& Package, uint32_t AdditionalDataSize,
      const uint8_t* AdditionalData, bool SupervisorOverride, uint16_t* UsableFingerCount);
  int16_t BuildCivilMatchImageStoragePackage(const FingerSlots<FingerData>& Fingers, std::vector<uint8_t>& Package,
                                             uint32_t AdditionalDataSize, const uint8_t* AdditionalData,
                                             bool SupervisorOverride, uint16_t* UsableFingerCount);
  int16_t BuildCivilMatchStoragePackage(const std::array<FingerData, kTemplateFingerSlots>& Fingers,
                                        std::vector<uint8_t>& Package);

  // Readers of bytes from peers and files. Every output pointer may be null (not asked for).
  // Per-finger sizes and buffers, and the additional data, are cleared first; on a refusal they
  // end cleared again. Additional data is returned only when both of its places are given.
  //
  // ReturnData: copy the finger parts into the buffer places given (else only sizes).
  int16_t ReadCivilMatchImageStoragePackageWithStatic(
      std::span<const uint8_t> Package, bool ReturnData, uint32_t* RequestReference, std::string* CaptureIdentifier,
      std::string* Name, std::string* Surname, std::string* TownOfBirth, std::string* CountryOfBirth,
      std::string* Address, int32_t* DateOfBirth, std::string* PreviousConvictions, std::string* FingerprintsTakenAt,
      int32_t* DateFingerprintTaken, std::string* ReasonForEnquiry, std::string* BarcodeNumber,
      std::string* ReceiptNumber, std::string* Additional, uint16_t* SearchType, uint8_t* Gender,
      uint8_t* PopulationGroup, const FingerOutputs& Fingers, uint32_t* AdditionalDataSize,
      std::vector<uint8_t>* AdditionalData, bool SupervisorOverride, uint16_t* UsableFingerCount);
  // A part's buffer is returned only where its size place is given too.
  int16_t ReadCivilMatchImageStoragePackage(std::span<const uint8_t> Package, const FingerOutputs& Fingers,
                                            uint32_t* AdditionalDataSize, std::vector<uint8_t>* AdditionalData,
                                            bool SupervisorOverride, uint16_t* UsableFingerCount);
  // The matcher's fingers of a compressed image package, at most six in package order: number,
  // quality and templates, or number, quality and image. Every slot is reset first and again on
  // a refusal.
  int16_t ReadCivilMatchImageStoragePackage_ReturnSearchData(std::span<const uint8_t> Package,
                                                             std::array<FingerData, kSearchFingerSlots>& Fingers);
  int16_t ReadCivilMatchImageStoragePackage_ReturnSearchImageData(std::span<const uint8_t> Package,
                                                                  std::array<FingerData, kSearchFingerSlots>& Fingers);
  // Every slot is reset first (its classification to kClasificationSize zero bytes). Fingers
  // read before a refused one stay filled in.
  int16_t ReadCivilMatchStoragePackage(std::span<const uint8_t> Package,
                                       std::array<FingerData, kTemplateFingerSlots>& Fingers);

 protected:
  virtual void DoMessage(const std::string& Method, const std::string& Message, const std::string& MessageLow,
                         int16_t Code, int16_t Level, bool IsError) = 0;

 private:
  // Reports a refusal as an error at level 0 and gives its code back.
  int16_t Refuse(const std::string& Method, int16_t Code, const std::string& Message, const std::string& MessageLow);
  int16_t ReadSearchFingers(const std::string& Method, std::span<const uint8_t> Package, bool Images,
                            std::array<FingerData, kSearchFingerSlots>& Fingers);
};

}  // namespace relay
