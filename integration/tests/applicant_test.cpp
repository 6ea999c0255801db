// The national ID number check, the applicant record rules of both callers (each rule's code and
// text in one table), what an accepted record leaves in the data module, and the submission tags
// and additional-data block of the capture packages.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "integration/ApplicantRecord.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/Idveri.h"
#include "integration/InterfaceObjects.h"
#include "integration/SettingsKeys.h"
#include "integration/tests/ApplicantTestSupport.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

using testsupport::Applicant;

struct IDCase {
  const char* text;
  bool ok;
  int32_t errors;
  std::optional<std::string> message;  // none: no event
};

TEST(NationalIDCheck, TextVariantBitsAndTheLastFailingMessage) {
  const IDCase cases[] = {
      {"", false, 0, std::nullopt},
      {"0", false, 0, std::nullopt},
      {"8001015009087", true, 0, std::nullopt},
      {"0002295009084", true, 0, std::nullopt},  // year 00 counts as a leap year
      {"0102295009082", false, kIDNoDate, kTextIDNoDate},
      {"8001015009088", false, kIDCheckDigitInvalid, kTextIDCheckDigitInvalid},
      {"800101500908", false, kIDLengthInvalid, kTextIDLengthInvalid},
      {"801301500908", false, kIDLengthInvalid + kIDNoDate, kTextIDNoDate},
      {"80010A5009087", false, kIDCheckDigitInvalid + kIDSpecialCharacters + kIDNoDate, kTextIDNoDate},
      {"8001015A09087", false, kIDCheckDigitInvalid + kIDSpecialCharacters, kTextIDSpecialCharacters},
      {"0000000000000", false, kIDRepeatedCharacter + kIDLeadingZeros + kIDNoDate, kTextIDNoDate},
      {"12", false, kIDLengthInvalid + kIDRepeatedCharacter + kIDNoDate, kTextIDNoDate},
      {"5", false, kIDLengthInvalid + kIDTooShort + kIDRepeatedCharacter + kIDNoDate, kTextIDNoDate},
      {"7711110000000", false, kIDCheckDigitInvalid, kTextIDCheckDigitInvalid},
      {"1111111111111", false, kIDCheckDigitInvalid + kIDRepeatedCharacter, kTextIDRepeatedCharacter},
  };
  for (const IDCase& c : cases) {
    TIDVeri check;
    std::optional<std::string> message;
    int32_t eventErrors = -1;
    std::string eventText;
    check.OnInvalidID = [&](TIDVeri* sender, const std::string& invID, int32_t errors, const std::string& text) {
      EXPECT_EQ(sender, &check);
      eventText = invID;
      eventErrors = errors;
      message = text;
    };
    check.ValidateIDString(c.text);
    EXPECT_EQ(check.vIDOk(), c.ok) << c.text;
    EXPECT_EQ(check.vErrNo(), c.errors) << c.text;
    EXPECT_EQ(message, c.message) << c.text;
    if (message) {
      EXPECT_EQ(eventText, c.text);
      EXPECT_EQ(eventErrors, c.errors);
    }
  }
}

TEST(NationalIDCheck, FieldVariantHasTheSameBitsAndAnEmptyMessage) {
  for (const char* text : {"8001015009087", "800101500908", "12", "80010A5009087", "0000000000000"}) {
    TIDVeri byText;
    TIDVeri byField;
    std::optional<std::string> message;
    byField.OnInvalidID = [&](TIDVeri*, const std::string&, int32_t, const std::string& m) { message = m; };
    byText.ValidateIDString(text);
    byField.ValidateIDStringField(text);
    EXPECT_EQ(byField.vErrNo(), byText.vErrNo()) << text;
    EXPECT_EQ(byField.vIDOk(), byText.vIDOk()) << text;
    EXPECT_EQ(message, byText.vIDOk() ? std::nullopt : std::optional<std::string>("")) << text;
  }
  TIDVeri field;
  bool raised = false;
  field.OnInvalidID = [&](TIDVeri*, const std::string&, int32_t, const std::string&) { raised = true; };
  field.ValidateIDStringField("0");
  EXPECT_FALSE(field.vIDOk());
  EXPECT_FALSE(raised);
}

TEST(NationalIDCheck, CheckDigit) {
  EXPECT_TRUE(TIDVeri::CheckDigit("8001015009087"));
  EXPECT_FALSE(TIDVeri::CheckDigit("8001015009080"));
  EXPECT_FALSE(TIDVeri::CheckDigit("80010150090A7")) << "a letter among the twelve";
  EXPECT_FALSE(TIDVeri::CheckDigit("800101500908"));
  EXPECT_TRUE(TIDVeri::CheckDigit("0000000000000"));
}

class ApplicantRules : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
    dm_ = TDM::Create();
    ASSERT_NE(dm_, nullptr);
    dm_->Clock = [] { return relay::LocalDateTime{2026, 12, 15, 9, 30, 0, 0}; };
    IsMaster = 0;
  }
  int32_t Apply(const Applicant& a, qvi::ApplicantRules rules) {
    return ApplyApplicantRecord(*dm_, a.arguments, a.record.data(), rules);
  }
  std::unique_ptr<TDM> dm_;
};

using Rules = qvi::ApplicantRules;

TEST_F(ApplicantRules, EachRuleItsCodeAndText) {
  const struct Case {
    const char* rule;
    Rules rules;
    std::function<void(Applicant&)> change;
    int32_t code;
    std::string text;
  } cases[] = {
      {"identifier type", Rules::Capture, [](Applicant& a) { a.arguments.IdentifierType = 3; }, -60510,
       "Invalid 'identifier type' provided (0, 1, or 2 allowed - 3 provided)"},
      {"identifier type", Rules::Resubmission, [](Applicant& a) { a.arguments.IdentifierType = -1; }, -60510,
       "Invalid 'identifier type' provided (0, 1 or 2 allowed - -1 provided)"},
      {"national ID", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::IDNumber, "8001015009088"); }, -60511,
       "'SA ID number' validation failed"},
      {"passport", Rules::Capture,
       [](Applicant& a) {
         a.arguments.IdentifierType = 1;
         a.Set(ApplicantRecord::IDNumber, "A12");
       },
       -60512, "'Passport number' should be at least 4 digits"},
      {"first names", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::FirstNames, ""); }, -60513,
       "'Firstnames' is a mandatory field"},
      {"first names digit", Rules::Resubmission, [](Applicant& a) { a.Set(ApplicantRecord::FirstNames, "Jo3y"); },
       -60525, "'Firstnames' cannot contain numeric characters"},
      {"surname", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::Surname, ""); }, -60514,
       "'Surname' is a mandatory field"},
      {"surname digit", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::Surname, "Dlamini2"); }, -60526,
       "'Surname' cannot contain numeric characters"},
      {"contact", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::ContactNumber, ""); }, -60514,
       "'Contact number' is a mandatory field"},
      {"gender", Rules::Capture, [](Applicant& a) { a.arguments.Gender = 3; }, -60515,
       "Invalid 'gender' value provided (1 - 2 allowed - 3 provided)"},
      {"gender unwidened", Rules::Resubmission, [](Applicant& a) { a.arguments.Gender = 3; }, -60515,
       "Invalid 'gender' value provided (1 - 2 allowed - 3 provided)"},
      {"gender widened", Rules::Resubmission,
       [](Applicant& a) {
         a.arguments.Widening = true;
         a.arguments.Gender = 4;
       },
       -60515, "Invalid 'gender' value provided (1 - 3 allowed - 4 provided)"},
      {"population group", Rules::Capture, [](Applicant& a) { a.arguments.PopulationGroup = 5; }, -60516,
       "Invalid 'population group' value provided (1, 2, 3, 4, 6 allowed - 5 provided)"},
      {"population group 7 unwidened", Rules::Resubmission, [](Applicant& a) { a.arguments.PopulationGroup = 7; },
       -60516, "Invalid 'population group' value provided (1, 2, 3, 4, 6 allowed - 7 provided)"},
      {"population group widened", Rules::Resubmission,
       [](Applicant& a) {
         a.arguments.Widening = true;
         a.arguments.PopulationGroup = 5;
       },
       -60516, "Invalid 'population group' value provided (1 - 7 allowed - 5 provided)"},
      {"address", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::Address1, "12 L"); }, -60523,
       "'Address [1]' is a mandatory field - at least 5 char required"},
      {"date century", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::DateOfBirth, "18800101"); }, -60517,
       "Invalid 'date of birth' century provided ( 19 or 20 allowed - 18 provided)"},
      {"date against ID", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::DateOfBirth, "19791231"); }, -60517,
       "Validation 'date of birth' against ID YYMMDD ( 791231 provided)"},
      {"date against ID", Rules::Resubmission, [](Applicant& a) { a.Set(ApplicantRecord::DateOfBirth, "19791231"); },
       -60517, "Invalid 'date of birth' YYMMDD ( 791231 provided)"},
      {"passport date", Rules::Capture,
       [](Applicant& a) {
         a.arguments.IdentifierType = 2;
         a.Set(ApplicantRecord::IDNumber, "P1234567");
         a.Set(ApplicantRecord::DateOfBirth, "19790229");
       },
       -60517, "Invalid 'date of birth' provided ( CCYYMMDD allowed - 19790229 provided)"},
      {"previous charges", Rules::Capture, [](Applicant& a) { a.arguments.PreviousCharges = true; }, -60518,
       "'Previous charges [1]' is a mandatory field"},
      {"fingerprints taken at", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::FingerprintsTakenAt, ""); },
       -60519, "'Fingerprints taken at is a mandatory field"},
      {"fingerprints taken at", Rules::Resubmission,
       [](Applicant& a) { a.Set(ApplicantRecord::FingerprintsTakenAt, ""); }, -60519,
       "'Fingerprints taken at' is a mandatory field"},
      {"reason", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::ReasonForEnquiry1, "Jobs"); }, -60524,
       "'Reason for enquiry [1]' is a mandatory field - at least 5 char required"},
      {"search type", Rules::Capture, [](Applicant& a) { a.arguments.SearchType = 120; }, -60520,
       "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - 120 provided(s5))"},
      // Only the types the text lists.
      {"search type 0", Rules::Capture, [](Applicant& a) { a.arguments.SearchType = 0; }, -60520,
       "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - 0 provided(s5))"},
      {"search type 65535", Rules::Capture, [](Applicant& a) { a.arguments.SearchType = 65535; }, -60520,
       "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - 65535 provided(s5))"},
      {"search type 999", Rules::Capture, [](Applicant& a) { a.arguments.SearchType = 999; }, -60520,
       "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - 999 provided(s5))"},
      {"re-submitted search type 0", Rules::Resubmission, [](Applicant& a) { a.arguments.SearchType = 0; }, -60520,
       "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - 0 provided(s5))"},
      {"re-submitted search type 65535", Rules::Resubmission, [](Applicant& a) { a.arguments.SearchType = 65535; },
       -60520, "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - 65535 provided(s5))"},
      {"re-submitted search type 120", Rules::Resubmission, [](Applicant& a) { a.arguments.SearchType = 120; }, -60520,
       "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - 120 provided(s5))"},
      // Blanks name nobody.
      {"blank first names", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::FirstNames, "   "); }, -60513,
       "'Firstnames' is a mandatory field"},
      {"blank first names", Rules::Resubmission, [](Applicant& a) { a.Set(ApplicantRecord::FirstNames, " \t "); },
       -60513, "'Firstnames' is a mandatory field"},
      {"blank surname", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::Surname, "  "); }, -60514,
       "'Surname' is a mandatory field"},
      // Nor do they fill any other mandatory field.
      {"blank passport", Rules::Resubmission,
       [](Applicant& a) {
         a.arguments.IdentifierType = 2;
         a.Set(ApplicantRecord::IDNumber, "      ");
       },
       -60512, "'Passport number' should be at least 4 digits"},
      {"blank contact", Rules::Resubmission, [](Applicant& a) { a.Set(ApplicantRecord::ContactNumber, " \t"); }, -60514,
       "'Contact number' is a mandatory field"},
      {"blank address", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::Address1, "        "); }, -60523,
       "'Address [1]' is a mandatory field - at least 5 char required"},
      {"blank previous charges", Rules::Resubmission,
       [](Applicant& a) {
         a.arguments.PreviousCharges = true;
         a.Set(ApplicantRecord::PreviousCharges1, "   ");
       },
       -60518, "'Previous charges [1]' is a mandatory field"},
      {"blank fingerprints taken at", Rules::Capture,
       [](Applicant& a) { a.Set(ApplicantRecord::FingerprintsTakenAt, " "); }, -60519,
       "'Fingerprints taken at is a mandatory field"},
      {"blank reason", Rules::Resubmission, [](Applicant& a) { a.Set(ApplicantRecord::ReasonForEnquiry1, "\t      "); },
       -60524, "'Reason for enquiry [1]' is a mandatory field - at least 5 char required"},
      // Accepted by the rules.
      {"valid", Rules::Capture, [](Applicant&) {}, 0, "Success / No Error"},
      {"gender 3 widened", Rules::Resubmission,
       [](Applicant& a) {
         a.arguments.Widening = true;
         a.arguments.Gender = 3;
         a.arguments.PopulationGroup = 7;
       },
       0, "Success / No Error"},
      {"passport leap day", Rules::Capture,
       [](Applicant& a) {
         a.arguments.IdentifierType = 1;
         a.Set(ApplicantRecord::IDNumber, "P123");
         a.Set(ApplicantRecord::DateOfBirth, "19760229");
       },
       0, "Success / No Error"},
      {"search type 500", Rules::Capture, [](Applicant& a) { a.arguments.SearchType = 500; }, 0, "Success / No Error"},
      {"blanks inside a value", Rules::Capture, [](Applicant& a) { a.Set(ApplicantRecord::Address1, " 1 A  "); }, 0,
       "Success / No Error"},
      // A re-submission asks for a search type as a capture does, unless in a virtual user's name,
      // whose export checks the type against that user's list.
      {"re-submitted search type 500", Rules::Resubmission, [](Applicant& a) { a.arguments.SearchType = 500; }, 0,
       "Success / No Error"},
      {"virtual user's search type 415", Rules::Resubmission,
       [](Applicant& a) {
         a.arguments.VirtualUser = true;
         a.arguments.SearchType = 415;
       },
       0, "Success / No Error"},
      {"names with hyphen and blank", Rules::Capture,
       [](Applicant& a) { a.Set(ApplicantRecord::Surname, "van der Merwe-Smit"); }, 0, "Success / No Error"},
  };
  for (const Case& c : cases) {
    Applicant applicant;
    c.change(applicant);
    EXPECT_EQ(Apply(applicant, c.rules), c.code) << c.rule;
    EXPECT_EQ(LastCode, c.code) << c.rule;
    EXPECT_EQ(LastMessage, c.text) << c.rule;
  }
}

// The contact number goes into the package's tags: a bracket in it could close its tag and forge
// others ("[CN:1][SO][QRM_ONLY]"), so both callers refuse it with the contact number's code.
TEST_F(ApplicantRules, AContactNumberHoldingATagDelimiterIsRefused) {
  const char* const contacts[] = {"1][SO][QRM_ONLY", "1[SO]", "]", "[", "0821[234567", "08212345]"};
  for (const Rules rules : {Rules::Capture, Rules::Resubmission}) {
    for (const char* contact : contacts) {
      SCOPED_TRACE(std::string(rules == Rules::Capture ? "capture, " : "re-submission, ") + contact);
      Applicant a;
      a.Set(ApplicantRecord::ContactNumber, contact);
      EXPECT_EQ(Apply(a, rules), -60514);
      EXPECT_EQ(LastMessage, "'Contact number' cannot contain '[' or ']'");
    }
    Applicant a;
    a.Set(ApplicantRecord::ContactNumber, "+27 (82) 123-4567");
    EXPECT_EQ(Apply(a, rules), 0) << "other punctuation stays allowed";
  }
}

TEST_F(ApplicantRules, SearchType120IsTheMastersOwn) {
  Applicant applicant;
  applicant.arguments.SearchType = 120;
  IsMaster = 1;
  EXPECT_EQ(Apply(applicant, Rules::Capture), 0);
  EXPECT_EQ(Apply(applicant, Rules::Resubmission), 0);
  IsMaster = 0;
}

TEST_F(ApplicantRules, AnAcceptedRecordFillsTheApplicantData) {
  Applicant applicant;
  applicant.Set(ApplicantRecord::PreviousCharges1, "Theft");
  applicant.Set(ApplicantRecord::PreviousCharges2, "Fraud");
  applicant.Set(ApplicantRecord::ReasonForEnquiry2, "Bank");
  applicant.arguments.SearchService = 2;
  ASSERT_EQ(Apply(applicant, Rules::Capture), 0);
  EXPECT_EQ(dm_->CaptureIdentifier, "8001015009087");
  EXPECT_EQ(dm_->Name, "Thandi Anne-Marie");
  EXPECT_EQ(dm_->Address, "12 Long Street;Cape Town");
  EXPECT_EQ(dm_->PreviousConvictions, "NO;") << "the flag is clear, whatever the fields hold";
  EXPECT_EQ(dm_->ReasonForEnquiry, "Employment check;Bank");
  EXPECT_EQ(dm_->DateOfBirth, 19800101);
  EXPECT_EQ(dm_->DateFingerprintTaken, 20261215);
  EXPECT_EQ(dm_->ExtraDetail1, "BC-0042");
  EXPECT_EQ(dm_->ExtraDetail2, "RC-7");
  EXPECT_EQ(dm_->IntegratorValue, 77);
  EXPECT_EQ(dm_->SearchType, 130);
  EXPECT_EQ(dm_->SearchService, 2);
  EXPECT_EQ(dm_->HostRequestReference, 1);

  applicant.arguments.PreviousCharges = true;
  ASSERT_EQ(Apply(applicant, Rules::Resubmission), 0);
  EXPECT_EQ(dm_->PreviousConvictions, "Theft;Fraud");
  EXPECT_EQ(dm_->PreviousCharges, 1);
}

TEST_F(ApplicantRules, AFullFieldIsTakenWholeAndTheNextFromItsOwnOffset) {
  Applicant applicant;
  const std::string fifty(50, 'A');
  applicant.Set(ApplicantRecord::FirstNames, fifty);
  ASSERT_EQ(Apply(applicant, Rules::Capture), 0);
  EXPECT_EQ(dm_->Name, fifty);
  EXPECT_EQ(dm_->Surname, "Dlamini");
}

TEST_F(ApplicantRules, AFailureResetsTheEarlierApplicantFirst) {
  Applicant applicant;
  ASSERT_EQ(Apply(applicant, Rules::Capture), 0);
  applicant.Set(ApplicantRecord::Surname, "");
  EXPECT_EQ(Apply(applicant, Rules::Capture), -60514);
  EXPECT_EQ(dm_->Name, "Thandi Anne-Marie") << "stored before the failing step";
  EXPECT_EQ(dm_->ContactNumber, "") << "reset, never reached";
  EXPECT_EQ(dm_->DateOfBirth, 0);
}

TEST(SetCaptureStaticData, NeedsTheInterfaceAndARecord) {
  ASSERT_EQ(DM, nullptr);
  Applicant applicant;
  EXPECT_EQ(SetCaptureStaticData(1, 0, 1, 1, 130, applicant.record.data(), false, false, false), -60002);
  EXPECT_EQ(LastMessage, "Interface not created");

  qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
  std::unique_ptr<TDM> dm = TDM::Create();
  DM = dm.get();
  EXPECT_EQ(SetCaptureStaticData(1, 0, 1, 1, 130, nullptr, false, false, false), -60500);
  EXPECT_EQ(LastMessage, "Exception occurred with SetCaptureStaticData");
  EXPECT_EQ(SetCaptureStaticData(1, 0, 1, 7, 130, applicant.record.data(), false, true, false), 0);
  EXPECT_EQ(dm->PopulationGroup, 7);
  DM = nullptr;
}

TEST(CapturePackages, SubmissionTags) {
  qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
  TDM dm;
  dm.SupervisorOverride = 1;
  dm.PreviousCharges = 0;
  dm.AdditionalDataFlags = 0;
  dm.IdentifierType = 1;
  dm.SoftwareVersionTag = "I40010";
  dm.DeviceSerialText = "1234";
  dm.SearchService = 0;
  dm.ContactNumber = "";
  dm.BuildSubmissionTags(false);
  EXPECT_EQ(dm.SubmissionTags, "[V0][SO][C0][ID:1][SWI40010][DS]1234][PS0][CN:][D:0]");
  dm.BuildSubmissionTags(true);
  EXPECT_EQ(dm.SubmissionTags, "[QRM_ONLY][V0][ID:1][SWI40010][DS]1234][CN:][D:0]");

  dm.SupervisorOverride = 0;
  dm.PreviousCharges = 1;
  dm.AdditionalDataFlags = 4;
  dm.IdentifierType = 0;
  dm.SearchService = 2;
  dm.ContactNumber = "0821234567";
  dm.BuildSubmissionTags(false);
  EXPECT_EQ(dm.SubmissionTags, "[V0][C1][DR][ID:0][SWI40010][DS]1234][PS2][CN:0821234567][D:0]");
}

TEST(CapturePackages, TheAdditionalDataBlockOnlyForSearchType310) {
  qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
  TDM dm;
  dm.SearchType = 310;
  dm.AdditionalDataSize = 0;
  EXPECT_EQ(dm.AdditionalDataBlock(), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0}));
  dm.ResetAdditionalDataBuffer();
  dm.AdditionalData[0] = 0xAB;
  dm.AdditionalData[1] = 0xCD;
  dm.AdditionalDataSize = 2;
  EXPECT_EQ(dm.AdditionalDataBlock(), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0xAB, 0xCD}));
  dm.SearchType = 130;
  EXPECT_TRUE(dm.AdditionalDataBlock().empty());
  dm.SearchType = 310;
  dm.AdditionalDataSize = static_cast<int32_t>(kAdditionalDataSize) + 1;
  EXPECT_THROW(dm.AdditionalDataBlock(), std::length_error) << "never beyond its buffer";
}

}  // namespace
}  // namespace qvi
