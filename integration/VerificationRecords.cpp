#include "integration/VerificationRecords.h"

namespace qvi {

namespace {

// Every request tells the service that it comes from this interface.
constexpr const char* kSearchOrigin = "2100";
constexpr const char* kIDNumberSearchKind = "2";
constexpr const char* kUnreadValue = "0";

std::string FingerText(int32_t fingerNumber) {
  return fingerNumber == kNoFinger ? std::string("X") : std::to_string(fingerNumber);
}

// The fields that the three requests share, at each one's offsets.
template <class Layout>
void PutCommonFields(TFixedRecord& record, const TVerificationArguments& arguments) {
  record.PutNumber(Layout::QVIntegratorsKey, arguments.IntegratorKey);
  record.PutNumber(Layout::QVReference, arguments.QVReference);
  record.Put(Layout::QVUserIdentifier, arguments.UserIdentifier);
  record.PutNumber(Layout::ApplicationCode, arguments.ApplicationCode);
  record.Put(Layout::IDNumber, arguments.IDNumber);
  record.Put(Layout::ReferenceNo, arguments.UserReference);
  record.Put(Layout::SearchOrigin, kSearchOrigin);
  record.Put(Layout::UserMachineReference, arguments.UserMachineReference);
}

using V = QRMVerificationOutput;
using R = QRMVerificationByQVReferenceOutput;
using Q = QRMResultOutput;

constexpr TFieldCopy kDNVerificationFields[] = {
    {V::QVQRMReference, {0, 10}}, {V::FirstNames, {10, 60}},        {V::PortraitLength, {60, 70}},
    {V::ResponseCode, {70, 80}},  {V::ResponseMessage, {80, 180}},  {V::Status, {180, 190}},
    {V::Surname, {190, 240}},     {V::ResultsDateTime, {240, 290}},
};

// Bytes 60 to 109 stay zero.
constexpr TFieldCopy kDNVerificationByReferenceFields[] = {
    {R::FirstNames, {0, 50}},         {R::PortraitLength, {50, 60}},   {R::ResponseCode, {110, 120}},
    {R::ResponseMessage, {120, 220}}, {R::Status, {220, 230}},         {R::Surname, {230, 280}},
    {R::ResultsDateTime, {280, 330}}, {R::QVQRMReference, {330, 340}},
};

// Bytes 60 to 69 stay zero: this answer carries no portrait length.
constexpr TFieldCopy kDNResultFields[] = {
    {Q::QRMReference, {0, 10}},      {Q::FirstNames, {10, 60}},        {Q::ResponseCode, {70, 80}},
    {Q::ResponseMessage, {80, 180}}, {Q::ResultsDateTime, {180, 230}}, {Q::Status, {230, 240}},
    {Q::Surname, {240, 290}},
};

}  // namespace

TFixedRecord IDNumberValidationRequest(const TVerificationArguments& arguments) {
  using L = IDNumberValidationInput;
  TFixedRecord record(L::Size);
  PutCommonFields<L>(record, arguments);
  record.Put(L::SearchKind, kIDNumberSearchKind);
  return record;
}

TFixedRecord FingerprintRequest(const TVerificationArguments& arguments, TFingerImage image1, TFingerImage image2) {
  using L = QRMVerificationInput;
  TFixedRecord record(L::Size);
  PutCommonFields<L>(record, arguments);
  record.Put(L::Unread1, kUnreadValue);
  record.Put(L::Unread2, kUnreadValue);
  record.Put(L::FingerNo1, FingerText(image1.FingerNumber));
  record.Put(L::FingerNo2, FingerText(image2.FingerNumber));
  record.PutNumber(L::WSQLength1, image1.ByteCount);
  record.PutNumber(L::WSQLength2, image2.ByteCount);
  return record;
}

TFixedRecord ByReferenceRequest(const TVerificationArguments& arguments) {
  using L = QRMVerificationByQVReferenceInput;
  TFixedRecord record(L::Size);
  PutCommonFields<L>(record, arguments);
  record.Put(L::Unread1, kUnreadValue);
  record.Put(L::Unread2, kUnreadValue);
  return record;
}

std::span<const TFieldCopy> DNVerificationFields() { return kDNVerificationFields; }
std::span<const TFieldCopy> DNVerificationByReferenceFields() { return kDNVerificationByReferenceFields; }
std::span<const TFieldCopy> DNResultFields() { return kDNResultFields; }

TFixedRecord Rebuilt(const TFixedRecord& answer, std::span<const TFieldCopy> fields, std::size_t size) {
  TFixedRecord record(size);
  for (const TFieldCopy& copy : fields) record.Put(copy.To, answer.Text(copy.From));
  return record;
}

}  // namespace qvi
