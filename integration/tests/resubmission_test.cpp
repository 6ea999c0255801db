// Offline packages submitted again with new applicant data: a new package with the applicant
// of the record, the caller's fingers, serial numbers, GUID and user data, and its additional-data
// tags rewritten; the refusals before anything is sent.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "integration/tests/ApplicantTestSupport.h"
#include "integration/tests/ExchangeFixture.h"

namespace qvi_test {
namespace {

using Bytes = std::vector<uint8_t>;
using qvi::ApplicantRecord;
using qvi::testsupport::Applicant;

// The arguments beside the package; the defaults pass every check.
struct Submission {
  std::string virtualUserID = "VIRTUAL01";
  uint16_t searchType = 130;
  bool previousCharges = false;
  uint32_t premiumService = 0, qrmSearchType = 0;
  Applicant applicant;
};

int32_t Resubmit(const Bytes& package, const Submission& s = {}) {
  const Applicant& a = s.applicant;
  return QVUpdateAndTransmitOfflineDataPackagePS(5150, 77, 0, package.data(), static_cast<uint32_t>(package.size()),
                                                 a.arguments.IdentifierType, a.arguments.Gender,
                                                 a.arguments.PopulationGroup, s.searchType, a.record.data(),
                                                 s.previousCharges, s.premiumService, s.qrmSearchType);
}

int32_t ResubmitVirtual(const Bytes& package, const Submission& s = {}) {
  const Applicant& a = s.applicant;
  return QVUpdateAndTransmitExtOfflineDataPackagePS(
      s.virtualUserID.c_str(), 5150, 77, 0, package.data(), static_cast<uint32_t>(package.size()),
      a.arguments.IdentifierType, a.arguments.Gender, a.arguments.PopulationGroup, s.searchType, a.record.data(),
      s.previousCharges, s.premiumService, s.qrmSearchType);
}

const Bytes kRebuiltUserData{1};

// The packages the test host has reported, counted once it has reported a marker package sent now.
int PackagesSentSoFar(const std::string& marker) {
  Bytes package = OfflinePackage(marker);
  EXPECT_GT(QVTransmitOfflineDataPackage(1, 2, package.data(), static_cast<uint32_t>(package.size())), 0);
  EXPECT_TRUE(TestHost().Process().WaitFor("offline package of " + marker));
  return TestHost().Process().Count("offline package of");
}

TEST_F(HostExchanges, AResubmissionGoesToTheHostUnderTheRecordsApplicant) {
  const Bytes package = OfflinePackage("OLD-APPLICANT");
  const Bytes before = package;
  const int32_t reference = Resubmit(package);
  ASSERT_GT(reference, 880000) << Last().second;
  EXPECT_EQ(Last(), std::make_pair(reference, std::string("Success / No Error")));
  EXPECT_TRUE(
      TestHost().Process().WaitFor("offline package of 8001015009087 from OPERATOR01 with 2 fingers, "
                                   "reference " +
                                   std::to_string(reference)));
  EXPECT_EQ(package, before) << "the caller's package is not changed";

  const Bytes rebuilt = OfflinePackage("OLD-APPLICANT", "[V0][C0]", kRebuiltUserData);
  Submission virtualUsers;
  virtualUsers.searchType = 415;  // a virtual user's, which a capture never asks for
  const int32_t virtualReference = ResubmitVirtual(rebuilt, virtualUsers);
  ASSERT_GT(virtualReference, reference) << Last().second;
  EXPECT_TRUE(
      TestHost().Process().WaitFor("offline package of 8001015009087 from VIRTUAL01 with 2 fingers, "
                                   "reference " +
                                   std::to_string(virtualReference)));
}

TEST_F(HostExchanges, ResubmissionsRefuseWhatTheyCannotSend) {
  const Bytes package = OfflinePackage("OLD-APPLICANT");
  const Bytes rebuilt = OfflinePackage("OLD-APPLICANT", "[V0][C0]", kRebuiltUserData);
  const Bytes qrmOnly = OfflinePackage("OLD-APPLICANT", "[QRM_ONLY][V0]");
  const Bytes noThumb = OfflinePackage("OLD-APPLICANT", "[V0][C0]", Bytes(1200, 0x33), {2, 3, 4, 5, 7, 8, 9, 10});
  const Bytes rebuiltNoThumb = OfflinePackage("OLD-APPLICANT", "[V0][C0]", kRebuiltUserData, {2, 7});
  Submission fingerprintSearch;
  fingerprintSearch.qrmSearchType = 1;
  Submission noSurname;
  noSurname.applicant.Set(ApplicantRecord::Surname, "");
  Submission badPremium;
  badPremium.premiumService = 3;
  Submission badQRM;
  badQRM.qrmSearchType = 3;
  Submission searchType300;
  searchType300.searchType = 300;
  Submission searchType0;
  searchType0.searchType = 0;
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;
    std::string text;
  } cases[] = {
      {"plain, rebuilt", [&] { return Resubmit(rebuilt); }, -61002,
       "This package is a rebuilt package and can be submitted with a virtual user."},
      {"extended, not rebuilt", [&] { return ResubmitVirtual(package); }, -61003,
       "This package is not a rebuilt package and can not be submitted with a virtual user."},
      {"verification only", [&] { return Resubmit(qrmOnly); }, -61001,
       "This package is a QRM ONLY package an cannot be submitted as a CRIM search."},
      {"fingerprint search without thumbs", [&] { return Resubmit(noThumb, fingerprintSearch); }, -61001,
       "The package does not contain thumbs which are a requirement for Fingerprint searches."},
      {"extended, without thumbs", [&] { return ResubmitVirtual(rebuiltNoThumb, fingerprintSearch); }, -61001,
       "The package does not contain thumbs which are a requirement for Fingerprint searches."},
      {"no surname", [&] { return Resubmit(package, noSurname); }, -60514, "'Surname' is a mandatory field"},
      {"premium service 3", [&] { return Resubmit(package, badPremium); }, -60621,
       "Premium service flag not between 0 and 2"},
      {"QRM search type 3", [&] { return Resubmit(package, badQRM); }, -61001, "QRM search type not supported."},
      {"extended, search type 300", [&] { return ResubmitVirtual(rebuilt, searchType300); }, -61011,
       "Invalid Search Type"},
      {"plain, search type 0", [&] { return Resubmit(package, searchType0); }, -60520,
       "Invalid 'Search type' provided (130, 140, 150, 200, 310 or 500 allowed - 0 provided(s5))"},
      {"null package",
       [&] {
         const Applicant a;
         return QVUpdateAndTransmitOfflineDataPackagePS(1, 2, 0, nullptr, 0, 0, 1, 1, 130, a.record.data(), 0, 0, 0);
       },
       -61001, "One or more parameter is empty or NULL"},
  };
  const int sentBefore = PackagesSentSoFar("MARKER-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
    EXPECT_EQ(Last(), std::make_pair(c.code, c.text));
  }
  EXPECT_EQ(PackagesSentSoFar("MARKER-2"), sentBefore + 1) << "none of them was sent";
  // A truncated package cannot be read.
  const Bytes truncated(package.begin(), package.end() - 10);
  EXPECT_LT(Resubmit(truncated), 0);
  EXPECT_EQ(Last().second.rfind("Retrieval of static information failed: ", 0), 0u) << Last().second;
}

// A host that keeps what it received, to look into the new package.
class ReceivingHost : public OwnHost {
 protected:
  void SetUp() override {
    host_.OnHOSTCivilMatchImageOfflineRequest = [this](const std::string& id,
                                                       const relay::TRequestCivilMatchImageOffline& request) {
      {
        std::lock_guard<std::mutex> lock(lock_);
        received_ = Received{request.UserID,
                             request.GUID,
                             request.CaptureModlueVersion,
                             request.UploadModlueVersion,
                             request.IntegratorKey,
                             request.RequestReference,
                             request.StorageSerial,
                             request.DeviceSerial,
                             request.StaticData,
                             {},
                             request.UserData};
        for (const auto& finger : request.Fingers)
          received_->fingers.push_back({finger.FingerNumber, finger.FingerQuality});
      }
      host_.HOSTCivilMatchRequestProcessed(id, 424, 0, relay::RD_OK);
    };
    Start();
  }
  struct Received {
    std::string userID;
    relay::PackageGUID guid;
    int32_t captureVersion, uploadVersion, integratorKey, requestReference, storageSerial, deviceSerial;
    relay::ApplicantStaticData data;
    std::vector<std::pair<uint16_t, uint16_t>> fingers;  // number, quality
    Bytes userData;
  };
  Received Take() {
    std::lock_guard<std::mutex> lock(lock_);
    Received r = received_.value_or(Received{});
    received_.reset();
    return r;
  }
  bool Got() {
    std::lock_guard<std::mutex> lock(lock_);
    return received_.has_value();
  }

  std::mutex lock_;
  std::optional<Received> received_;
};

TEST_F(ReceivingHost, TheNewPackageKeepsTheCaptureAndCarriesTheNewApplicant) {
  Submission s;
  s.applicant.Set(ApplicantRecord::FingerprintsTakenAt, "Elsewhere");
  ASSERT_EQ(Resubmit(OfflinePackage("OLD-APPLICANT", "[V0][C0][PS0]", Bytes(1200, 0x33), {1, 6, 7}), s), 424);
  const Received r = Take();
  EXPECT_EQ(r.userID, "OPERATOR01");
  EXPECT_EQ(r.guid, (relay::PackageGUID{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(r.captureVersion, 7001);
  EXPECT_EQ(r.uploadVersion, 20100);
  EXPECT_EQ(r.integratorKey, 77);
  EXPECT_EQ(r.requestReference, 5150);
  EXPECT_EQ(r.storageSerial, 424242);
  EXPECT_EQ(r.deviceSerial, 777);
  EXPECT_EQ(r.userData, Bytes(1200, 0x33));
  EXPECT_EQ(r.data.CaptureIdentifier, "8001015009087");
  EXPECT_EQ(r.data.Surname, "Dlamini");
  EXPECT_EQ(r.data.BarcodeNumber, "BC-0042");
  EXPECT_EQ(r.data.SearchType, 130);
  EXPECT_EQ(r.data.FingerprintsTakenAt, "Office 7") << "the place of the capture, not of the record";
  EXPECT_EQ(r.data.DateFingerprintTaken, 20261215);
  EXPECT_EQ(r.data.TownOfBirth, "");
  const std::vector<std::pair<uint16_t, uint16_t>> fingers{{1, 0}, {6, 0}, {7, 0}};
  EXPECT_EQ(std::vector(r.fingers.begin(), r.fingers.begin() + 3), fingers) << "quality 0 for every finger";
}

TEST_F(ReceivingHost, TheTagsAreRewritten) {
  const struct {
    const char* name;
    std::string tags;
    bool extended, previousCharges;
    uint32_t premium, qrm;
    std::string sent;
  } cases[] = {
      {"no tags, charges", "", false, true, 1, 0, "[V0][C1][PS1][CN:0821234567][D:0]"},
      {"charges cleared in place", "ab[C1]cd", false, false, 0, 2, "ab[C0]cd[PS0][CN:0821234567][D:2]"},
      {"charges set in place", "[V0][C0][PS1]xy", false, true, 2, 0, "[V0][C1][PS2]xy[CN:0821234567][D:0]"},
      {"contact in place", "[V0][C0][CN:111]xyz[D:2]", false, false, 0, 0, "[V0][C0][CN:0821234567]xyz[PS0][D:0]"},
      {"contact at the end", "[V0][C0][CN:111]xyz[D:2]", true, false, 0, 0, "[V0][C0]xyz[PS0][CN:0821234567][D:0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Submission s;
    s.previousCharges = c.previousCharges;
    s.premiumService = c.premium;
    s.qrmSearchType = c.qrm;
    if (c.previousCharges) s.applicant.Set(ApplicantRecord::PreviousCharges1, "Theft 2019");
    const Bytes package = OfflinePackage("OLD-APPLICANT", c.tags, c.extended ? kRebuiltUserData : Bytes(1200, 0x33));
    ASSERT_EQ(c.extended ? ResubmitVirtual(package, s) : Resubmit(package, s), 424) << Last().second;
    EXPECT_EQ(Take().data.Additional, c.sent);
  }
}

TEST_F(InterfaceFixture, WithoutAHostThePlainExportSaysTheConnectionCouldNotBeOpened) {
  CreateAgainst(qvtesting::UnusedLoopbackPort());
  // Both addresses tried and neither answering is what the connection step reports as -100.
  qvi::DM->RelayComm.setHostIPSecondary("127.0.0.1");
  EXPECT_EQ(Resubmit(OfflinePackage("OLD-APPLICANT")), -100);
  EXPECT_EQ(Last().second, "Transmit of offline package failed: Connection could not be opened");
  EXPECT_EQ(ResubmitVirtual(OfflinePackage("OLD-APPLICANT", "", kRebuiltUserData)), -100);
  EXPECT_EQ(Last().second.rfind("Transmit of offline package failed: ", 0), 0u);
  EXPECT_NE(Last().second, "Transmit of offline package failed: Connection could not be opened");
}

}  // namespace
}  // namespace qvi_test
