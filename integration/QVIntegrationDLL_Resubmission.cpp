// The re-submission exports: an offline package sent to the host once more with new applicant
// data, as a new package that keeps the fingers, serial numbers, GUID, user data and the place
// and date of fingerprinting of the caller's package, whose additional-data tags are brought up
// to date. The plain export takes a package as the capture made it, the extended one a rebuilt
// package, which goes in the name of a virtual user. The caller's buffer is never changed.

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host_protocol/RelayCodes.h"
#include "integration/ApplicantRecord.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HostExchangeCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/OfflineStaticData.h"
#include "integration/PackageTransmission.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/ResubmissionTags.h"
#include "platform/ProcessMessages.h"

using namespace qvi;

namespace {

constexpr uint32_t kMaxQRMSearchType = 2;
constexpr uint32_t kMaxPremiumService = 2;
constexpr uint32_t kFingerprintSearch = 1;
constexpr uint16_t kWideningPopulationGroup = 7;
constexpr std::size_t kVirtualUserIDWidth = 20;
constexpr const char* kQRMOnlyTag = "[QRM_ONLY]";

struct Resubmission {
  bool extended = false;
  std::string virtualUserID;
  uint32_t requestReference = 0, integratorKey = 0;
  const uint8_t* package = nullptr;
  uint32_t length = 0;
  int16_t identifierType = 0;
  uint16_t gender = 0, populationGroup = 0, searchType = 0;
  const uint8_t* record = nullptr;
  bool previousCharges = false;
  uint32_t premiumService = 0, qrmSearchType = 0;
};

bool HoldsThumb(const OfflinePackageContents& contents) {
  for (const uint16_t number : contents.Fingers.FingerNumber)
    if (number == 1 || number == 6) return true;
  return false;
}

bool ValidVirtualSearchType(uint16_t searchType) {
  return searchType == 120 || searchType == 130 || searchType == 140 || searchType == 150 || searchType == 200 ||
         (searchType >= 410 && searchType <= 419);
}

// The new package: the applicant data as the record rules stored them, the rest of the caller's.
int16_t BuildNewPackage(TDM& dm, const Resubmission& r, const OfflinePackageContents& old, const std::string& tags,
                        std::vector<uint8_t>& package) {
  relay::ApplicantStaticData applicant;
  applicant.CaptureIdentifier = dm.CaptureIdentifier;
  applicant.Name = dm.Name;
  applicant.Surname = dm.Surname;
  applicant.CountryOfBirth = dm.CountryOfBirth;
  applicant.Address = dm.Address;
  applicant.DateOfBirth = dm.DateOfBirth;
  applicant.PreviousConvictions = dm.PreviousConvictions;
  applicant.FingerprintsTakenAt = old.StaticData.FingerprintsTakenAt;
  applicant.DateFingerprintTaken = old.StaticData.DateFingerprintTaken;
  applicant.ReasonForEnquiry = dm.ReasonForEnquiry;
  applicant.BarcodeNumber = dm.ExtraDetail1;
  applicant.ReceiptNumber = dm.ExtraDetail2;
  applicant.Additional = tags;
  applicant.SearchType = dm.SearchType;
  applicant.Gender = static_cast<uint8_t>(dm.Gender);
  applicant.PopulationGroup = static_cast<uint8_t>(dm.PopulationGroup);
  relay::FingerSlots<relay::FingerData> fingers{};
  for (std::size_t i = 0; i < fingers.size(); ++i) {
    fingers[i].FingerNumber = old.Fingers.FingerNumber[i];
    fingers[i].Image = old.Fingers.Image[i];
  }
  return dm.RelayComm.BuildCivilMatchImageStoragePackage_Offline(
      old.CaptureModlueVersion, static_cast<uint32_t>(dm.IntegratorValue), r.extended ? r.virtualUserID : old.UserID,
      old.StorageSerial, old.DeviceSerial, applicant, old.UserDataLength, old.UserData.data(), fingers, package,
      &old.GUID, old.AdditionalDataSize, old.AdditionalData.empty() ? nullptr : old.AdditionalData.data(),
      AcceptPackagesWithoutFingers != 0, nullptr);
}

void UpdateAndTransmit(const Resubmission& r) {
  if (r.package == nullptr) return SetResult(kParameterEmpty, kTextParameterEmpty);
  if (r.qrmSearchType > kMaxQRMSearchType) return SetResult(kPackageRefused, kTextQRMSearchTypeUnsupported);
  if (r.premiumService > kMaxPremiumService) return SetResult(kPremiumServiceOutOfRange, kTextPremiumServiceOutOfRange);
  if (r.extended && !ValidVirtualSearchType(r.searchType))
    return SetResult(kVirtualSearchTypeInvalid, kTextVirtualSearchTypeInvalid);
  if (DM == nullptr) return SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
  TDM& dm = *DM;

  OfflinePackageContents old;
  if (!r.extended) platform::ProcessMessages();
  const int32_t read = ReadOfflinePackage(dm, r.package, static_cast<int32_t>(r.length), true, old);
  if (!r.extended) platform::ProcessMessages();
  if (read != 0) return SetResult(read, kTextStaticRetrievalFailedPrefix + dm.RelayComm.vLastErrorMessage());
  if (r.extended && old.UserDataLength > 1) return SetResult(kNotRebuiltPackage, kTextNotRebuiltPackage);
  if (!r.extended && old.UserDataLength == 1) return SetResult(kRebuiltPackage, kTextRebuiltPackage);

  std::string tags = old.StaticData.Additional;
  if (tags.find(kQRMOnlyTag) != std::string::npos) return SetResult(kPackageRefused, kTextQRMOnlyPackage);
  SetPreviousChargesTag(tags, r.previousCharges);
  SetPremiumServiceTag(tags, r.premiumService);
  // The rules leave their result; the tags are finished whatever it is.
  SetCaptureStaticData(static_cast<int32_t>(r.integratorKey), r.identifierType, r.gender, r.populationGroup,
                       r.searchType, r.record, r.previousCharges,
                       old.StaticData.PopulationGroup == kWideningPopulationGroup, r.extended);
  SetContactNumberTag(tags, dm.ContactNumber, !r.extended);
  if (r.qrmSearchType == kFingerprintSearch && !HoldsThumb(old)) return SetResult(kPackageRefused, kTextThumbsMissing);
  SetQRMSearchTypeTag(tags, r.qrmSearchType);
  if (LastCode != kSuccess) return;

  std::vector<uint8_t> package;
  if (const int16_t built = BuildNewPackage(dm, r, old, tags, package); built != 0)
    return SetResult(built, kTextBuildFailedPrefix + dm.RelayComm.vLastErrorMessage());
  TransmitPackage(dm, r.requestReference, r.integratorKey, package);
  if (!r.extended && LastCode == relay::RC_NO_CONNECTION) LastMessage = kTextTransmitNoConnection;
}

int32_t RunResubmission(const Resubmission& r) {
  return RunFramed(Frame{CreatedTest::ByTheExport, kExportException, kTextResubmitException},
                   [&] { UpdateAndTransmit(r); });
}

}  // namespace

extern "C" {

int32_t QVUpdateAndTransmitOfflineDataPackagePS(uint32_t requestReference, uint32_t integratorKey, int32_t,
                                                const uint8_t* package, uint32_t length, int16_t identifierType,
                                                uint16_t gender, uint16_t populationGroup, uint16_t searchType,
                                                const uint8_t* applicantRecord, uint8_t previousCharges,
                                                uint32_t premiumService, uint32_t qrmSearchType) {
  return RunResubmission({false, "", requestReference, integratorKey, package, length, identifierType, gender,
                          populationGroup, searchType, applicantRecord, previousCharges != 0, premiumService,
                          qrmSearchType});
}

int32_t QVUpdateAndTransmitExtOfflineDataPackagePS(const char* virtualUserID, uint32_t requestReference,
                                                   uint32_t integratorKey, int32_t, const uint8_t* package,
                                                   uint32_t length, int16_t identifierType, uint16_t gender,
                                                   uint16_t populationGroup, uint16_t searchType,
                                                   const uint8_t* applicantRecord, uint8_t previousCharges,
                                                   uint32_t premiumService, uint32_t qrmSearchType) {
  const std::string userID = virtualUserID == nullptr
                                 ? std::string()
                                 : std::string(virtualUserID, ::strnlen(virtualUserID, kVirtualUserIDWidth));
  return RunResubmission({true, userID, requestReference, integratorKey, package, length, identifierType, gender,
                          populationGroup, searchType, applicantRecord, previousCharges != 0, premiumService,
                          qrmSearchType});
}

}  // extern "C"
