// The data module's user profile package: the download fields packed into a package for the
// caller, and the check of a package the caller hands back.

#include <algorithm>
#include <exception>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HandedOutBlocks.h"
#include "integration/HostExchangeCodes.h"
#include "integration/UserProfilePackage.h"

namespace qvi {

// The result is 0 or kDataModuleException, with the reason then in LastErrorText. Both packageOut
// and lengthOut must point to storage, and *packageOut must be null or a block handed out earlier,
// because that block is released here.
int32_t TDM::StoreUserProfilePackage(const std::string& identifier, uint8_t** packageOut, bool showProgress,
                                     int32_t* lengthOut) {
  int32_t result = 0;
  try {
    if (showProgress) ShowProgress(kTextStoringUser);
    UserProfile profile;
    profile.UserID = identifier;
    profile.UserReference = UserReference;
    profile.InstitutionReference = InstitutionReference;
    profile.Name = UserName;
    profile.Surname = UserSurname;
    profile.SecurityLevel = UserSecurityLevel;
    profile.EnrollDate = EnrollDate;
    profile.EnrollTime = EnrollTime;
    profile.FingerCount = static_cast<uint8_t>(FingersAvailable);
    for (std::size_t slot = 0; slot < kFingerSlots; ++slot) {
      // A slot without data gets no entry, and finger numbers are 1-based: data in slots 0 and 5
      // only gives fingers 1 and 6. FingerCount above comes from FingersAvailable, not from the
      // entries added here.
      if (DownloadDataSize[slot] == 0) continue;
      const auto data = FingerData[slot].begin();
      profile.Fingers.push_back({static_cast<uint8_t>(slot + 1), static_cast<uint8_t>(DownloadRanking[slot]),
                                 static_cast<uint8_t>(DownloadQuality[slot]),
                                 std::vector<uint8_t>(data, data + DownloadDataSize[slot])});
    }
    const std::vector<uint8_t> package = WriteUserProfilePackage(profile);
    // The old block goes only once the new package is complete, so a failure while packing leaves
    // the caller's block in place. The pointer is cleared before the new block is requested, so a
    // throw there leaves null and not a released address.
    if (*packageOut != nullptr) ReleaseHandedOutBlock(*packageOut);
    *packageOut = nullptr;
    uint8_t* block = HandOutBlock(package.size());
    std::copy(package.begin(), package.end(), block);
    *packageOut = block;
    *lengthOut = static_cast<int32_t>(package.size());
  } catch (const std::exception& error) {
    LastErrorText = kTextExceptionOccurred + std::string(error.what());
    result = kDataModuleException;
  }
  CloseProgress();
  return result;
}

int32_t TDM::ValidateUserProfilePackage(const uint8_t* data, int32_t size) {
  try {
    // A null pointer or a negative size becomes an empty span, so a size of -1 does not turn into
    // a huge length.
    const std::span<const uint8_t> package(data, data == nullptr || size < 0 ? 0 : static_cast<std::size_t>(size));
    const int32_t code = CheckUserProfilePackage(package);
    if (code != 0) LastErrorText = UserProfileCheckText(code);
    return code;
  } catch (const std::exception& error) {
    LastErrorText = kTextExceptionOccurred + std::string(error.what());
    return kDataModuleException;
  }
}

}  // namespace qvi
