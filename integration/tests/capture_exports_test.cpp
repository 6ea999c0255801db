// The offline capture exports up to the capture itself: the operator's identifier and the search
// service checked in their order, the signed-on list consulted, the applicant's data taken into the
// data module (a record, or only an ID number for the verification-only capture), and each
// device that cannot capture refused; every call leaves the interface free.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <cstdint>
#include <string>
#include <utility>

#include "integration/ApplicantRecord.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HostExchangeCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "integration/frmSignonU.h"
#include "integration/tests/ApplicantTestSupport.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

using Result = std::pair<int32_t, std::string>;
Result Last() { return {LastCode, LastMessage}; }

constexpr const char* kOperator = "OPERATOR01";
constexpr int16_t kSensor = 0;
constexpr int16_t kSlapScanner = 3;

class CaptureExports : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
    ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
    // Slot 2 holds an operator who completed the sign-on.
    frmSignon->OperatorSlots[2].UserIdentifier = kOperator;
    SignedOnFlags[2] = 1;
  }
  void TearDown() override {
    SignedOnFlags.fill(0);
    QVDestroyInterface();
  }

  int32_t Capture(const char* userID, uint32_t searchService = 0) {
    return QVOfflineCapturePS(userID, applicant_.arguments.IntegratorKey, applicant_.arguments.IdentifierType,
                              applicant_.arguments.Gender, applicant_.arguments.PopulationGroup,
                              applicant_.arguments.SearchType, applicant_.record.data(), &package_, 0, searchService);
  }

  testsupport::Applicant applicant_;
  uint8_t* package_ = nullptr;
};

TEST_F(CaptureExports, TheOperatorAndTheSearchServiceAreCheckedBeforeTheApplicant) {
  applicant_.Set(ApplicantRecord::FirstNames, "");  // would fail, but is never looked at
  const struct Case {
    const char* userID;
    uint32_t searchService;
    int32_t code;
    const char* text;
  } cases[] = {
      {nullptr, 0, kUserIdentifierInvalid, kTextUserIdentifierNull},
      {"OPER", 0, kUserIdentifierInvalid, kTextUserIdentifierShort},
      {"OPER", 3, kUserIdentifierInvalid, kTextUserIdentifierShort},
      {kOperator, 3, kPremiumServiceOutOfRange, kTextPremiumServiceOutOfRange},
      {"OPERATOR02", 0, kUserNotSignedOn, kTextUserNotSignedOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Capture(c.userID, c.searchService), c.code);
    EXPECT_EQ(Last(), (Result{c.code, c.text}));
    EXPECT_FALSE(InterfaceBusy);
  }
  // The signed-on operator, looked up in upper case, becomes the form's current one; then the
  // record is checked.
  EXPECT_EQ(Capture("operator01"), kFirstNamesMissing);
  EXPECT_EQ(frmSignon->CurrentSlot, 2);
  EXPECT_EQ(frmSignon->txtIDNumber->text(), kOperator);
  // Signed off: the slot no longer counts.
  SignedOnFlags[2] = 0;
  EXPECT_EQ(Capture(kOperator), kUserNotSignedOn);
  EXPECT_EQ(package_, nullptr);
}

TEST_F(CaptureExports, DevicesThatCannotCaptureAreRefusedAndTheInterfaceStaysFree) {
  const struct Case {
    int16_t device;
    int32_t code;
    const char* text;
  } cases[] = {
      {kSensor, kCaptureDeviceNotDetected, kTextSensorNotDetected},
      {kSlapScanner, kCaptureDeviceNotDetected, kTextSlapScannerNotDetected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    DM->CaptureDevice = c.device;
    EXPECT_EQ(Capture(kOperator, 2), c.code);
    EXPECT_EQ(Last(), (Result{c.code, c.text}));
    EXPECT_FALSE(InterfaceBusy);
    EXPECT_EQ(package_, nullptr);
    // The applicant was taken in before the device was asked.
    EXPECT_EQ(DM->Name, "Thandi Anne-Marie");
    EXPECT_EQ(DM->SearchService, 2);
  }
}

TEST_F(CaptureExports, TheVerificationOnlyCaptureFillsTheApplicantFromTheIDNumber) {
  DM->CaptureDevice = kSensor;
  const struct Case {
    const char* idNumber;
    int32_t code;
    uint16_t gender;
  } cases[] = {
      {"8001013009089", kCaptureDeviceNotDetected, 2},          // seventh digit 3
      {"8001017009085trailing", kCaptureDeviceNotDetected, 1},  // only 13 characters count
      {"8001017009086", kNationalIDInvalid, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idNumber);
    EXPECT_EQ(QVOfflineCaptureVerification(kOperator, 55, 0, 0, c.idNumber, &package_), c.code);
    EXPECT_FALSE(InterfaceBusy);
    EXPECT_EQ(DM->Gender, c.gender);
    if (c.code == kNationalIDInvalid) {
      EXPECT_EQ(Last(), (Result{kNationalIDInvalid, kTextNationalIDInvalid}));
      continue;
    }
    EXPECT_EQ(DM->CaptureIdentifier, std::string(c.idNumber, 13));
    EXPECT_EQ(DM->Name, kVerificationOnlyName);
    EXPECT_EQ(DM->Surname, kVerificationOnlyName);
    EXPECT_EQ(DM->ContactNumber, "0000000000");
    EXPECT_EQ(DM->PopulationGroup, 1);
    EXPECT_EQ(DM->DateOfBirth, 19760314);
    EXPECT_EQ(DM->Address, ";");
    EXPECT_EQ(DM->PreviousConvictions, "NO;");
    EXPECT_EQ(DM->FingerprintsTakenAt, kVerificationOnlyName);
    EXPECT_GT(DM->DateFingerprintTaken, 20200101);
    EXPECT_EQ(DM->ReasonForEnquiry, "QRM_ONLY;");
    EXPECT_EQ(DM->IntegratorValue, 55);
    EXPECT_EQ(DM->SearchType, 0);
    int32_t service = 0;
    EXPECT_EQ(QVGetSearchService(&service), 0);
    EXPECT_EQ(service, kVerificationOnlySearchService);
  }
  EXPECT_EQ(QVOfflineCaptureVerification("OPERATOR02", 55, 0, 0, "8001013009089", &package_), kUserNotSignedOn);
}

}  // namespace
}  // namespace qvi
