// The user profile package exports: an operator's profile downloaded from the host into a
// package for the caller, a package loaded into the list of signed-on operators, and the
// operator details read out of a package.

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "integration/Dmu.h"
#include "integration/HostExchangeCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/OperatorPassword.h"
#include "integration/OperatorSlots.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/UserProfilePackage.h"
#include "integration/frmSignonU.h"

using namespace qvi;

namespace {

using L = UserProfileLayout;

Frame ProfileFrame(const char* exportName) {
  Frame frame{CreatedTest::SignOnForm, kProfileException, std::string("Exception occurred in ") + exportName + ": "};
  frame.appendExceptionMessage = true;
  return frame;
}

// A data-module routine's failure as the exports report it.
void ReportDataModuleFailure(int32_t code) { SetResult(code > 0 ? -(kReplyCodeBase + code) : code, DM->LastErrorText); }

// The package after the common checks, or nothing with the result set.
std::optional<std::span<const uint8_t>> CheckedPackage(const uint8_t* package, int32_t length) {
  if (package == nullptr) {
    SetResult(kProfileParameterNull, kTextProfileInputNull);
    return std::nullopt;
  }
  if (const int32_t code = DM->ValidateUserProfilePackage(package, length)) {
    ReportDataModuleFailure(code);
    return std::nullopt;
  }
  return std::span<const uint8_t>(package, static_cast<std::size_t>(length));
}

void CopyField(std::span<const uint8_t> package, std::size_t from, std::size_t size, uint8_t* to) {
  std::memcpy(to, package.data() + from, size);
}

// The operator details record: identifier, name and surname; the extended one adds the numbers
// of the header behind them.
void RetrieveDetails(const uint8_t* package, int32_t length, uint8_t* details, bool extended) {
  const auto checked = CheckedPackage(package, length);
  if (!checked) return;
  if (details == nullptr) return SetResult(kProfileSizeParameterNull, kTextProfileRecordNull);
  CopyField(*checked, L::OffsetUserID, L::TextWidth, details);
  CopyField(*checked, L::OffsetName, L::TextWidth, details + 20);
  CopyField(*checked, L::OffsetSurname, L::TextWidth, details + 40);
  if (!extended) return;
  CopyField(*checked, L::OffsetUserReference, 8, details + 60);   // user and institution references
  CopyField(*checked, L::OffsetSecurityLevel, 13, details + 68);  // level, dates, finger count
}

void LoadIntoSlot(const UserProfile& profile) {
  TfrmSignon& form = *frmSignon;
  const std::string userID = OperatorIdentifier(profile.UserID);
  form.CurrentSlot = SlotForOperator(form.OperatorSlots, userID);
  SignedOnOperator& slot = form.OperatorSlots[form.CurrentSlot];
  // Another operator's sign-on does not pass to the one loaded into the slot.
  if (slot.UserIdentifier != userID) SignedOnFlags[form.CurrentSlot] = 0;
  slot.UserIdentifier = userID;
  slot.UserReference = static_cast<uint32_t>(profile.UserReference);
  DM->ApplyUserRights(profile.SecurityLevel);
  slot.AccessRight = DM->SignOnRight;
  slot.VerifiedFinger = 0;
  // The profile says whether its operator verifies by password: nothing of an earlier one stays.
  slot.Password.clear();
  slot.PasswordRequired = 0;
  slot.PasswordFinger = 0;
  for (const ProfileFinger& finger : profile.Fingers) {
    if (slot.VerifiedFinger == 0) slot.VerifiedFinger = finger.FingerNumber;
    const std::size_t index = finger.FingerNumber - 1u;
    std::copy(finger.Data.begin(), finger.Data.end(), slot.Templates[index].begin());
    slot.TemplateSize[index] = static_cast<uint16_t>(finger.Data.size());
    if (const std::optional<std::string> hash = PasswordOfRecord(finger.Data)) {
      slot.Password = *hash;
      slot.PasswordRequired = 1;
      slot.PasswordFinger = finger.FingerNumber;
    }
  }
  slot.Verified = 1;
  slot.FromProfile = 1;
  slot.FingersDownloaded = profile.FingerCount;
}

}  // namespace

extern "C" {

int32_t QVDownloadUserProfilePackage(const char* userID, uint8_t** package, int32_t* size, uint8_t showProgress) {
  return RunFramed(ProfileFrame("QVDownloadUserProfile"), [&] {
    if (package == nullptr) return SetResult(kProfileParameterNull, kTextProfilePackageNull);
    if (size == nullptr) return SetResult(kProfileSizeParameterNull, kTextProfileSizeNull);
    if (userID == nullptr) return SetResult(kProfileParameterNull, kTextProfileUserIDNull);
    const std::string identifier(userID);
    int32_t code = DM->DownloadUserStaticDetail(identifier, showProgress != 0);
    if (code == 0) code = DM->DownloadUserData(identifier, showProgress != 0);
    if (code == 0) code = DM->StoreUserProfilePackage(identifier, package, showProgress != 0, size);
    if (code != 0) ReportDataModuleFailure(code);
  });
}

int32_t QVLoadUserProfilePackage(const uint8_t* package, int32_t length) {
  return RunFramed(ProfileFrame("QVLoadUserProfilePackage"), [&] {
    if (const auto checked = CheckedPackage(package, length)) LoadIntoSlot(ReadUserProfilePackage(*checked));
  });
}

int32_t QVRetrieveUserProfilePackageStaticData(const uint8_t* package, int32_t length, uint8_t* details) {
  return RunFramed(ProfileFrame("QVRetrieveUserProfilePackageStaticData"),
                   [&] { RetrieveDetails(package, length, details, false); });
}

int32_t QVRetrieveUserProfilePackageStaticDataEx(const uint8_t* package, int32_t length, uint8_t* details) {
  return RunFramed(ProfileFrame("QVRetrieveUserProfilePackageStaticDataEx"),
                   [&] { RetrieveDetails(package, length, details, true); });
}

}  // extern "C"
