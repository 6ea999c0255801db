#pragma once
// The applicant static-data record that the capture and re-submission exports take: 588 bytes of
// fixed-width 8-bit text fields, no header, no numbers. A field ends at its first zero byte or at
// its width. The rules check it field by field in a fixed order, stop at the first failure with
// its code and text, and copy the accepted values into the data module's applicant data.

#include <cstddef>
#include <cstdint>

namespace qvi {

class TDM;

struct RecordField {
  std::size_t offset;
  std::size_t width;
};

struct ApplicantRecord {
  static constexpr std::size_t Size = 588;
  static constexpr RecordField IDNumber{0, 20};
  static constexpr RecordField FirstNames{20, 50};
  static constexpr RecordField Surname{70, 50};
  static constexpr RecordField CountryOfBirth{120, 30};
  static constexpr RecordField DateOfBirth{150, 8};
  static constexpr RecordField ContactNumber{158, 16};
  static constexpr RecordField Address1{174, 40};
  static constexpr RecordField Address2{214, 40};
  static constexpr RecordField PreviousCharges1{254, 85};
  static constexpr RecordField PreviousCharges2{339, 85};
  static constexpr RecordField FingerprintsTakenAt{424, 30};
  static constexpr RecordField ReasonForEnquiry1{454, 47};
  static constexpr RecordField ReasonForEnquiry2{501, 47};
  static constexpr RecordField BarcodeNumber{548, 20};
  static constexpr RecordField ReceiptNumber{568, 20};
};

// Identifier types: 0 national ID number, 1 and 2 passport number.
inline constexpr int16_t kIdentifierNationalID = 0;
inline constexpr uint16_t kSearchTypeWithAdditionalData = 310;
inline constexpr uint16_t kSearchTypeMasterOnly = 120;

// The two callers differ in a few texts and value sets.
enum class ApplicantRules {
  Capture,       // QVOfflineCapturePS and the verification-only capture
  Resubmission,  // SetCaptureStaticData, for the re-submission exports
};

// The values passed beside the record.
struct ApplicantArguments {
  int32_t IntegratorKey = 0;
  int16_t IdentifierType = 0;
  uint16_t Gender = 0;
  uint16_t PopulationGroup = 0;
  uint16_t SearchType = 0;
  bool PreviousCharges = false;
  int32_t SearchService = 0;  // stored by the capture only
  bool Widening = false;      // re-submission only: admits gender 3 and population group 7
  bool VirtualUser = false;   // re-submission in a virtual user's name: its export checks the search type
};

// Runs the rules on `record` (Size bytes) into dm's applicant data, inside the caller's frame:
// LastCode and LastMessage are set to the result, which is returned. A failure leaves what the
// earlier steps stored.
int32_t ApplyApplicantRecord(TDM& dm, const ApplicantArguments& arguments, const std::uint8_t* record,
                             ApplicantRules rules);

// The verification-only capture's applicant: the ID number (its first 13 characters), checked as
// a national ID number, and fixed placeholders for every other field. Sets LastCode and
// LastMessage like ApplyApplicantRecord and returns the result.
inline constexpr const char* kVerificationOnlyName = "QRM_ONLY";
inline constexpr int32_t kVerificationOnlySearchService = 130;
int32_t ApplyVerificationApplicant(TDM& dm, int32_t integratorKey, const char* idNumber);

// The re-submission exports' routine: the rules on the interface's data module, -60002 without it
// and -60500 when anything raised.
int32_t SetCaptureStaticData(int32_t integratorKey, int16_t identifierType, uint16_t gender, uint16_t populationGroup,
                             uint16_t searchType, const std::uint8_t* record, bool previousCharges, bool widening,
                             bool virtualUser);

}  // namespace qvi
