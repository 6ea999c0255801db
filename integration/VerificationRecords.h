#pragma once
// The fixed-width records that the identity-verification exports exchange with the verification
// client (libzlqQRMmain.so): the requests filled here, the client's answers, and the answers the
// portrait variants rebuild for their caller. Every field is 8-bit text, zero-padded to its
// width; numbers are decimal text, each text cut to its field.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qvi {

// [First, End) from the record's start.
struct TRecordField {
  std::size_t First;
  std::size_t End;
  std::size_t Width() const { return End - First; }
};

// A record of zero bytes, written and read field by field.
class TFixedRecord {
 public:
  explicit TFixedRecord(std::size_t size) : bytes_(size, '\0') {}
  // Cut to the field; the rest of the field stays as it was.
  void Put(TRecordField field, const std::string& text);
  void PutNumber(TRecordField field, int32_t value) { Put(field, std::to_string(value)); }
  // Up to the field's width or its first zero byte.
  std::string Text(TRecordField field) const;
  void Clear(TRecordField field);
  char* Data() { return bytes_.data(); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// What a request carries from the caller's arguments, each text already cut to its length.
struct TVerificationArguments {
  std::string UserIdentifier;
  int32_t IntegratorKey = 0;
  std::string UserMachineReference;
  std::string IDNumber;
  int32_t ApplicationCode = 0;
  std::string UserReference;
  int32_t QVReference = 0;
};

// A finger number that stands for no finger; it is written as "X".
inline constexpr int32_t kNoFinger = -1;

struct TFingerImage {
  int32_t FingerNumber = kNoFinger;
  int32_t ByteCount = 0;
};

// ---- requests ----

struct IDNumberValidationInput {
  static constexpr std::size_t Size = 250;
  static constexpr TRecordField QVIntegratorsKey{0, 10}, QVReference{10, 20}, QVUserIdentifier{20, 40},
      ApplicationCode{40, 80}, IDNumber{80, 130}, ReferenceNo{130, 180}, SearchOrigin{180, 190}, SearchKind{190, 200},
      UserMachineReference{200, 250};
};

struct QRMVerificationInput {
  static constexpr std::size_t Size = 304;
  static constexpr TRecordField QVIntegratorsKey{0, 10}, QVReference{10, 20}, QVUserIdentifier{20, 40},
      ApplicationCode{40, 80}, Unread1{80, 90}, FingerNo1{90, 100}, FingerNo2{100, 110}, IDNumber{110, 160},
      ReferenceNo{164, 214}, SearchOrigin{214, 224}, Unread2{224, 234}, UserMachineReference{234, 284},
      WSQLength1{284, 294}, WSQLength2{294, 304};
};

// The client reads the first 264 bytes of its 304.
struct QRMVerificationByQVReferenceInput {
  static constexpr std::size_t Size = 304;
  static constexpr TRecordField QVIntegratorsKey{0, 10}, QVReference{10, 20}, QVUserIdentifier{20, 40},
      ApplicationCode{40, 80}, Unread1{80, 90}, IDNumber{90, 140}, ReferenceNo{144, 194}, SearchOrigin{194, 204},
      Unread2{204, 214}, UserMachineReference{214, 264};
};

TFixedRecord IDNumberValidationRequest(const TVerificationArguments& arguments);
TFixedRecord FingerprintRequest(const TVerificationArguments& arguments, TFingerImage image1, TFingerImage image2);
TFixedRecord ByReferenceRequest(const TVerificationArguments& arguments);

// ---- the client's answers ----

struct IDNumberValidationOutput {
  static constexpr std::size_t Size = 290;
};

// The portrait field of an answer holds the client's 32-bit handle, little-endian.
struct QRMVerificationOutput {
  static constexpr std::size_t Size = 294;
  static constexpr TRecordField QVQRMReference{0, 10}, FirstNames{10, 60}, Portrait{60, 64}, PortraitLength{64, 74},
      ResponseCode{74, 84}, ResponseMessage{84, 184}, Status{184, 194}, Surname{194, 244}, ResultsDateTime{244, 294};
};

struct QRMVerificationByQVReferenceOutput {
  static constexpr std::size_t Size = 394;
  static constexpr TRecordField FirstNames{0, 100}, Portrait{100, 104}, PortraitLength{104, 114},
      ResponseCode{164, 174}, ResponseMessage{174, 274}, Status{274, 284}, Surname{284, 334}, ResultsDateTime{334, 384},
      QVQRMReference{384, 394};
};

struct QRMResultOutput {
  static constexpr std::size_t Size = 294;
  static constexpr TRecordField QRMReference{0, 10}, FirstNames{10, 60}, Portrait{60, 64}, PortraitLength{64, 74},
      ResponseCode{74, 84}, ResponseMessage{84, 184}, ResultsDateTime{184, 234}, Status{234, 244}, Surname{244, 294};
};

// ---- answers of the portrait variants, rebuilt without the portrait field ----

struct TFieldCopy {
  TRecordField From;
  TRecordField To;
};

struct DNVerificationOutput {
  static constexpr std::size_t Size = 290;
};
struct DNVerificationByReferenceOutput {
  static constexpr std::size_t Size = 340;
};
struct DNResultOutput {
  static constexpr std::size_t Size = 290;
};

// Which field of the client's answer goes where in each rebuilt answer.
std::span<const TFieldCopy> DNVerificationFields();
std::span<const TFieldCopy> DNVerificationByReferenceFields();
std::span<const TFieldCopy> DNResultFields();

// A record of `size` zero bytes holding the fields of `answer` at their new places.
TFixedRecord Rebuilt(const TFixedRecord& answer, std::span<const TFieldCopy> fields, std::size_t size);

}  // namespace qvi
