#pragma once
// The fixed-width records of libzlqQRMmain.so, as the library reads and writes them and as its
// callers fill and read them: the three requests, the four answers and TFixedRecord, through which
// both sides read and write them. Every field is 8-bit text, zero-padded to its width; numbers are
// decimal text. The fields that a request carries but the library does not read are named too,
// for the callers that fill them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "verification_client/Zlqqrmu.h"

namespace qrm {

// [First, End) from the record's start.
struct TRecordField {
  std::size_t First;
  std::size_t End;
  constexpr std::size_t Width() const { return End - First; }
};

// ---- requests ----

// SearchKind is not read.
struct IDNumberValidationInput {
  static constexpr std::size_t Size = QRM_IDNUMBERVALIDATION_INPUT_SIZE;
  static constexpr TRecordField QVIntegratorsKey{0, 10}, QVReference{10, 20}, QVUserIdentifier{20, 40},
      ApplicationCode{40, 80}, IDNumber{80, 130}, ReferenceNo{130, 180}, SearchOrigin{180, 190}, SearchKind{190, 200},
      UserMachineReference{200, 250};
};

// Unread1 and Unread2 are not read.
struct QRMVerificationInput {
  static constexpr std::size_t Size = QRM_VERIFICATION_INPUT_SIZE;
  static constexpr TRecordField QVIntegratorsKey{0, 10}, QVReference{10, 20}, QVUserIdentifier{20, 40},
      ApplicationCode{40, 80}, Unread1{80, 90}, FingerNo1{90, 100}, FingerNo2{100, 110}, IDNumber{110, 160},
      ReferenceNo{164, 214}, SearchOrigin{214, 224}, Unread2{224, 234}, UserMachineReference{234, 284},
      WSQLength1{284, 294}, WSQLength2{294, 304};
};

// Of its 304 bytes the first 264 hold fields; Unread1 and Unread2 are not read.
struct QRMVerificationByQVReferenceInput {
  static constexpr std::size_t Size = QRM_VERIFICATIONBYQVREFERENCE_INPUT_SIZE;
  static constexpr TRecordField QVIntegratorsKey{0, 10}, QVReference{10, 20}, QVUserIdentifier{20, 40},
      ApplicationCode{40, 80}, Unread1{80, 90}, IDNumber{90, 140}, ReferenceNo{144, 194}, SearchOrigin{194, 204},
      Unread2{204, 214}, UserMachineReference{214, 264};
};

// ---- answers ----
// A Portrait field holds the library's 32-bit portrait handle, little-endian (Zlqqrmu.h).

struct IDNumberValidationOutput {
  static constexpr std::size_t Size = QRM_IDNUMBERVALIDATION_OUTPUT_SIZE;
  static constexpr TRecordField FirstNames{0, 60}, ResponseCode{60, 70}, ResponseMessage{70, 170}, Status{170, 180},
      Surname{180, 230}, ResultsDateTime{230, 280}, QVQRMReference{280, 290};
};

struct QRMVerificationOutput {
  static constexpr std::size_t Size = QRM_VERIFICATION_OUTPUT_SIZE;
  static constexpr TRecordField QVQRMReference{0, 10}, FirstNames{10, 60}, Portrait{60, 64}, PortraitLength{64, 74},
      ResponseCode{74, 84}, ResponseMessage{84, 184}, Status{184, 194}, Surname{194, 244}, ResultsDateTime{244, 294};
};

struct QRMVerificationByQVReferenceOutput {
  static constexpr std::size_t Size = QRM_VERIFICATIONBYQVREFERENCE_OUTPUT_SIZE;
  static constexpr TRecordField FirstNames{0, 100}, Portrait{100, 104}, PortraitLength{104, 114},
      ResponseCode{164, 174}, ResponseMessage{174, 274}, Status{274, 284}, Surname{284, 334}, ResultsDateTime{334, 384},
      QVQRMReference{384, 394};
};

struct QRMResultOutput {
  static constexpr std::size_t Size = QRM_RESULT_OUTPUT_SIZE;
  static constexpr TRecordField QRMReference{0, 10}, FirstNames{10, 60}, Portrait{60, 64}, PortraitLength{64, 74},
      ResponseCode{74, 84}, ResponseMessage{84, 184}, ResultsDateTime{184, 234}, Status{234, 244}, Surname{244, 294};
};

static_assert(IDNumberValidationInput::UserMachineReference.End == IDNumberValidationInput::Size);
static_assert(QRMVerificationInput::WSQLength2.End == QRMVerificationInput::Size);
static_assert(QRMVerificationByQVReferenceInput::UserMachineReference.End <= QRMVerificationByQVReferenceInput::Size);
static_assert(IDNumberValidationOutput::QVQRMReference.End == IDNumberValidationOutput::Size);
static_assert(QRMVerificationOutput::ResultsDateTime.End == QRMVerificationOutput::Size);
static_assert(QRMVerificationByQVReferenceOutput::QVQRMReference.End == QRMVerificationByQVReferenceOutput::Size);
static_assert(QRMResultOutput::Surname.End == QRMResultOutput::Size);

// A record read and written field by field; a field that does not lie inside it is refused
// (std::out_of_range).
class TFixedRecord {
 public:
  // `size` zero bytes.
  explicit TFixedRecord(std::size_t size) : bytes_(size, '\0') {}
  // A copy of the `size` bytes at `bytes`.
  TFixedRecord(const char* bytes, std::size_t size) : bytes_(bytes, size) {}

  // Cut to the field; the rest of the field stays as it was.
  void Put(TRecordField field, std::string_view text) {
    std::memcpy(At(field), text.data(), std::min(text.size(), field.Width()));
  }
  void PutNumber(TRecordField field, int32_t value) { Put(field, std::to_string(value)); }
  // Up to the field's width or its first zero byte.
  std::string Text(TRecordField field) const {
    const char* first = At(field);
    return std::string(first, ::strnlen(first, field.Width()));
  }
  void Clear(TRecordField field) { std::memset(At(field), 0, field.Width()); }

  // A portrait handle, little-endian over the field's four bytes.
  void PutHandle(TRecordField field, uint32_t handle) {
    char* bytes = AtHandle(field);
    for (std::size_t i = 0; i < sizeof(handle); ++i) bytes[i] = static_cast<char>((handle >> (8 * i)) & 0xFF);
  }
  uint32_t Handle(TRecordField field) const {
    const char* bytes = AtHandle(field);
    uint32_t handle = 0;
    for (std::size_t i = 0; i < sizeof(handle); ++i) handle |= uint32_t(static_cast<uint8_t>(bytes[i])) << (8 * i);
    return handle;
  }

  char* Data() { return bytes_.data(); }
  const std::string& Bytes() const { return bytes_; }

 private:
  const char* At(TRecordField field) const {
    if (field.First > field.End || field.End > bytes_.size()) throw std::out_of_range("field outside its record");
    return bytes_.data() + field.First;
  }
  char* At(TRecordField field) { return const_cast<char*>(std::as_const(*this).At(field)); }
  const char* AtHandle(TRecordField field) const {
    if (field.Width() != sizeof(uint32_t)) throw std::out_of_range("a handle field holds four bytes");
    return At(field);
  }
  char* AtHandle(TRecordField field) { return const_cast<char*>(std::as_const(*this).AtHandle(field)); }

  std::string bytes_;
};

}  // namespace qrm
