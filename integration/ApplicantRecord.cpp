#include "integration/ApplicantRecord.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include "host_protocol/Relaycommfunctions.h"
#include "host_protocol/WireBytes.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"

namespace qvi {

namespace {

using Record = ApplicantRecord;

class RecordReader {
 public:
  explicit RecordReader(const std::uint8_t* record) { std::copy_n(record, Record::Size, bytes_.begin()); }

  // Up to the first zero byte or the field's width.
  std::string Text(RecordField field) { return relay::WireReader(bytes_).Text(field.offset, field.width); }
  // Every byte of the field, zero bytes included.
  std::string Whole(RecordField field) const {
    return std::string(reinterpret_cast<const char*>(bytes_.data() + field.offset), field.width);
  }

 private:
  std::array<std::uint8_t, Record::Size> bytes_{};
};

// Empty, or blanks only: a value that says nothing.
bool Blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The search types a capture may ask for; the master's own type besides, when it is the master.
bool CaptureSearchType(uint16_t type) {
  constexpr uint16_t kCaptureSearchTypes[] = {130, 140, 150, 200, 310, 500};
  return std::find(std::begin(kCaptureSearchTypes), std::end(kCaptureSearchTypes), type) !=
             std::end(kCaptureSearchTypes) ||
         (type == kSearchTypeMasterOnly && IsMaster != 0);
}

bool HasDigit(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void ResetApplicantData(TDM& dm) {
  for (std::string* text :
       {&dm.CaptureIdentifier, &dm.Name, &dm.Surname, &dm.ContactNumber, &dm.CountryOfBirth, &dm.Address,
        &dm.PreviousConvictions, &dm.FingerprintsTakenAt, &dm.ReasonForEnquiry, &dm.ExtraDetail1, &dm.ExtraDetail2})
    text->clear();
  dm.IdentifierType = 0;
  dm.Gender = 0;
  dm.PopulationGroup = 0;
  dm.SearchType = 0;
  dm.DateOfBirth = 0;
  dm.DateFingerprintTaken = 0;
  dm.IntegratorValue = 0;
  dm.PreviousCharges = 0;
  dm.AdditionalDataSize = 0;
  dm.HostRequestReference = 1;
}

// The steps in their order; each failing step sets the result and gives false.
class Rules {
 public:
  Rules(TDM& dm, const ApplicantArguments& arguments, const std::uint8_t* record, ApplicantRules rules)
      : dm_(dm), a_(arguments), record_(record), capture_(rules == ApplicantRules::Capture) {}

  bool Run() {
    return IdentifierType() && IDNumber() && Names() && ContactNumber() && Gender() && PopulationGroup() && Address() &&
           DateOfBirth() && PreviousCharges() && FingerprintsTakenAt() && Reason() && SearchType();
  }

 private:
  bool Fail(int32_t code, const std::string& text) {
    SetResult(code, text);
    return false;
  }
  std::string Value(int32_t value) const { return std::to_string(value); }

  bool IdentifierType() {
    if (a_.IdentifierType < 0 || a_.IdentifierType > 2) {
      const char* allowed = capture_ ? "(0, 1, or 2 allowed - " : "(0, 1 or 2 allowed - ";
      return Fail(kInvalidIdentifierType, std::string("Invalid 'identifier type' provided ") + allowed +
                                              Value(a_.IdentifierType) + " provided)");
    }
    dm_.IdentifierType = a_.IdentifierType;
    return true;
  }

  bool IDNumber() {
    dm_.CaptureIdentifier = record_.Text(Record::IDNumber);
    if (a_.IdentifierType == kIdentifierNationalID) {
      dm_.IDVeri.ValidateIDString(dm_.CaptureIdentifier);
      if (!dm_.IDVeri.vIDOk()) return Fail(kNationalIDInvalid, kTextNationalIDInvalid);
    } else if (dm_.CaptureIdentifier.size() < 4 || Blank(dm_.CaptureIdentifier)) {
      return Fail(kPassportTooShort, kTextPassportTooShort);
    }
    return true;
  }

  bool Names() {
    dm_.Name = record_.Text(Record::FirstNames);
    if (Blank(dm_.Name)) return Fail(kFirstNamesMissing, kTextFirstNamesMissing);
    if (HasDigit(dm_.Name)) return Fail(kFirstNamesNumeric, kTextFirstNamesNumeric);
    dm_.Surname = record_.Text(Record::Surname);
    if (Blank(dm_.Surname)) return Fail(kSurnameOrContactMissing, kTextSurnameMissing);
    if (HasDigit(dm_.Surname)) return Fail(kSurnameNumeric, kTextSurnameNumeric);
    return true;
  }

  bool ContactNumber() {
    dm_.ContactNumber = record_.Text(Record::ContactNumber);
    if (Blank(dm_.ContactNumber)) return Fail(kSurnameOrContactMissing, kTextContactMissing);
    if (dm_.ContactNumber.find_first_of("[]") != std::string::npos)
      return Fail(kSurnameOrContactMissing, kTextContactHoldsTagDelimiter);
    return true;
  }

  bool Gender() {
    dm_.Gender = a_.Gender;
    const bool widened = !capture_ && a_.Widening;
    const uint16_t highest = widened ? 3 : 2;
    if (a_.Gender < 1 || a_.Gender > highest)
      return Fail(kInvalidGender, "Invalid 'gender' value provided (1 - " + Value(highest) + " allowed - " +
                                      Value(a_.Gender) + " provided)");
    return true;
  }

  // Group 5 is never accepted.
  bool PopulationGroup() {
    dm_.PopulationGroup = a_.PopulationGroup;
    const bool widened = !capture_ && a_.Widening;
    const uint16_t g = a_.PopulationGroup;
    const bool valid = (g >= 1 && g <= 4) || g == 6 || (widened && g == 7);
    if (!valid) {
      const char* allowed = widened ? "(1 - 7 allowed - " : "(1, 2, 3, 4, 6 allowed - ";
      return Fail(kInvalidPopulationGroup,
                  std::string("Invalid 'population group' value provided ") + allowed + Value(g) + " provided)");
    }
    return true;
  }

  bool Address() {
    dm_.CountryOfBirth = record_.Text(Record::CountryOfBirth);
    const std::string line1 = record_.Text(Record::Address1);
    if (line1.size() < 5 || Blank(line1)) return Fail(kAddressTooShort, kTextAddressTooShort);
    dm_.Address = line1 + ";" + record_.Text(Record::Address2);
    return true;
  }

  bool DateOfBirth() {
    std::string date;
    if (a_.IdentifierType == kIdentifierNationalID) {
      // All eight bytes, tied to the YYMMDD that opens the ID number.
      date = record_.Whole(Record::DateOfBirth);
      const std::string century = date.substr(0, 2);
      if (century != "19" && century != "20")
        return Fail(kInvalidDateOfBirth,
                    "Invalid 'date of birth' century provided ( 19 or 20 allowed - " + century + " provided)");
      const std::string yymmdd = date.substr(2, 6);
      if (yymmdd != dm_.CaptureIdentifier.substr(0, 6)) {
        const char* lead =
            capture_ ? "Validation 'date of birth' against ID YYMMDD ( " : "Invalid 'date of birth' YYMMDD ( ";
        return Fail(kInvalidDateOfBirth, lead + yymmdd + " provided)");
      }
    } else {
      date = record_.Text(Record::DateOfBirth);
    }
    if (!relay::IsValidCompactDateTime(date + "000000"))
      return Fail(kInvalidDateOfBirth, "Invalid 'date of birth' provided ( CCYYMMDD allowed - " + date + " provided)");
    dm_.DateOfBirth = TDM::TextToInt(date);
    return true;
  }

  // With the flag clear the package says "NO;" whatever the record holds.
  bool PreviousCharges() {
    const std::string charges1 = record_.Text(Record::PreviousCharges1);
    if (a_.PreviousCharges && Blank(charges1)) return Fail(kPreviousChargesMissing, kTextPreviousChargesMissing);
    dm_.PreviousConvictions = a_.PreviousCharges ? charges1 + ";" + record_.Text(Record::PreviousCharges2) : "NO;";
    return true;
  }

  bool FingerprintsTakenAt() {
    dm_.FingerprintsTakenAt = record_.Text(Record::FingerprintsTakenAt);
    if (Blank(dm_.FingerprintsTakenAt))
      return Fail(kFingerprintsTakenAtMissing,
                  capture_ ? kTextFingerprintsTakenAtMissingCapture : kTextFingerprintsTakenAtMissing);
    int32_t today = 0;
    relay::GetCurrentDateTimeValues(&today, nullptr, dm_.Clock);
    dm_.DateFingerprintTaken = today;
    return true;
  }

  bool Reason() {
    const std::string reason1 = record_.Text(Record::ReasonForEnquiry1);
    if (reason1.size() < 5 || Blank(reason1)) return Fail(kReasonTooShort, kTextReasonTooShort);
    dm_.ReasonForEnquiry = reason1 + ";" + record_.Text(Record::ReasonForEnquiry2);
    dm_.ExtraDetail1 = record_.Text(Record::BarcodeNumber);
    dm_.ExtraDetail2 = record_.Text(Record::ReceiptNumber);
    dm_.IntegratorValue = a_.IntegratorKey;
    dm_.SearchType = a_.SearchType;
    if (capture_) dm_.SearchService = a_.SearchService;
    return true;
  }

  // A search type its text does not list, or the master's own, is refused; a re-submission in a
  // virtual user's name was checked against the virtual users' list by its export.
  bool SearchType() {
    if (!a_.VirtualUser && !CaptureSearchType(a_.SearchType))
      return Fail(kInvalidSearchType, "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - " +
                                          Value(a_.SearchType) + " provided(s5))");
    dm_.PreviousCharges = a_.PreviousCharges ? 1 : 0;
    return true;
  }

  TDM& dm_;
  const ApplicantArguments& a_;
  RecordReader record_;
  bool capture_;
};

}  // namespace

int32_t ApplyVerificationApplicant(TDM& dm, int32_t integratorKey, const char* idNumber) {
  constexpr std::size_t kGenderDigit = 6;
  ResetApplicantData(dm);
  dm.IdentifierType = kIdentifierNationalID;
  const std::string id(idNumber, strnlen(idNumber, kNationalIDLength));
  dm.CaptureIdentifier = id;
  dm.IDVeri.ValidateIDString(id);
  if (!dm.IDVeri.vIDOk()) {
    SetResult(kNationalIDInvalid, kTextNationalIDInvalid);
    return LastCode;
  }
  dm.Name = kVerificationOnlyName;
  dm.Surname = kVerificationOnlyName;
  dm.ContactNumber = "0000000000";
  dm.Gender = id[kGenderDigit] >= '0' && id[kGenderDigit] <= '4' ? 2 : 1;
  dm.PopulationGroup = 1;
  dm.DateOfBirth = 19760314;
  dm.Address = ";";
  dm.PreviousConvictions = "NO;";
  dm.PreviousCharges = 0;
  dm.FingerprintsTakenAt = kVerificationOnlyName;
  relay::GetCurrentDateTimeValues(&dm.DateFingerprintTaken, nullptr, dm.Clock);
  dm.ReasonForEnquiry = std::string(kVerificationOnlyName) + ";";
  dm.IntegratorValue = integratorKey;
  dm.SearchType = 0;
  dm.SearchService = kVerificationOnlySearchService;
  SetResult(kSuccess, kTextSuccess);
  return LastCode;
}

int32_t ApplyApplicantRecord(TDM& dm, const ApplicantArguments& arguments, const std::uint8_t* record,
                             ApplicantRules rules) {
  SetResult(kSuccess, kTextSuccess);
  if (record == nullptr) throw std::invalid_argument("no applicant record");
  ResetApplicantData(dm);
  if (Rules(dm, arguments, record, rules).Run()) SetResult(kSuccess, kTextSuccess);
  return LastCode;
}

int32_t SetCaptureStaticData(int32_t integratorKey, int16_t identifierType, uint16_t gender, uint16_t populationGroup,
                             uint16_t searchType, const std::uint8_t* record, bool previousCharges, bool widening,
                             bool virtualUser) {
  SetResult(kSuccess, kTextSuccess);
  if (DM == nullptr) {
    SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
    return LastCode;
  }
  try {
    ApplicantArguments arguments;
    arguments.IntegratorKey = integratorKey;
    arguments.IdentifierType = identifierType;
    arguments.Gender = gender;
    arguments.PopulationGroup = populationGroup;
    arguments.SearchType = searchType;
    arguments.PreviousCharges = previousCharges;
    arguments.Widening = widening;
    arguments.VirtualUser = virtualUser;
    return ApplyApplicantRecord(*DM, arguments, record, ApplicantRules::Resubmission);
  } catch (...) {
    SetResult(kStaticDataException, kTextStaticDataException);
    return LastCode;
  }
}

}  // namespace qvi
