#pragma once
// The requests that the identity-verification exports fill for the verification client
// (libzlqQRMmain.so), and the answers the portrait variants rebuild for their caller from the
// client's. The client's own records are those of verification_client/QRMRecords.h.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "verification_client/QRMRecords.h"

namespace qvi {

// The client's records and their reader and writer, by the names the exports use.
using qrm::IDNumberValidationInput;
using qrm::IDNumberValidationOutput;
using qrm::QRMResultOutput;
using qrm::QRMVerificationByQVReferenceInput;
using qrm::QRMVerificationByQVReferenceOutput;
using qrm::QRMVerificationInput;
using qrm::QRMVerificationOutput;
using qrm::TFixedRecord;
using qrm::TRecordField;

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

TFixedRecord IDNumberValidationRequest(const TVerificationArguments& arguments);
TFixedRecord FingerprintRequest(const TVerificationArguments& arguments, TFingerImage image1, TFingerImage image2);
TFixedRecord ByReferenceRequest(const TVerificationArguments& arguments);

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
