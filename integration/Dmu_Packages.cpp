// The capture packages of the data module: the submission tags, the additional-data block, the
// offline data package built through the host session component, and the WSQ compression of a
// captured finger into the record that the package carries.

#include <cstring>
#include <exception>
#include <stdexcept>

#include "devices/MemoryStream.h"
#include "integration/ApplicantRecord.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HostExchangeCodes.h"

namespace qvi {

namespace {

// Turns the module's capture fields into the offline package, and compresses single finger images
// for it. Both kinds of package run through BuildPackage, which prepares the additional-data block
// and the tags, copies the applicant and finger fields, and hands everything to RelayComm to fill
// PackageData. PackageLength is above zero only after a build that succeeded. The compression is a
// separate step that replaces a raw image in its own buffer and reports the new size.
constexpr const char* kBuilderMethod = "BuildCivilMatchImageStoragePackage_Offline (0)";

}  // namespace

// A verification-only package leaves out the override, charges, additional-data and search service
// tags. With an override, no previous charges, no additional data and identifier type 1, the full
// form starts "[V0][SO][C0][ID:1]"; the other starts "[QRM_ONLY][V0][ID:1]".
void TDM::BuildSubmissionTags(bool verificationOnly) {
  std::string tags = verificationOnly ? "[QRM_ONLY][V0]" : "[V0]";
  if (!verificationOnly) {
    if (SupervisorOverride != 0) tags += "[SO]";
    tags += PreviousCharges != 0 ? "[C1]" : "[C0]";
    if (AdditionalDataFlags != 0) tags += "[DR]";
  }
  tags += "[ID:" + std::to_string(IdentifierType) + "]";
  tags += "[SW" + SoftwareVersionTag + "][DS]" + DeviceSerialText + "]";
  if (!verificationOnly) tags += "[PS" + std::to_string(SearchService) + "]";
  tags += "[CN:" + ContactNumber + "]";
  tags += "[D:0]";
  SubmissionTags = tags;
}

std::vector<uint8_t> TDM::AdditionalDataBlock() const {
  if (SearchType != kSearchTypeWithAdditionalData) return {};
  // The negative test has to come first, since the cast would turn a negative size into a huge
  // one. BuildPackage catches the exception and reports kDataModuleException.
  if (AdditionalDataSize < 0 || static_cast<std::size_t>(AdditionalDataSize) > AdditionalData.size())
    throw std::length_error("additional data size beyond its buffer");
  const auto size = static_cast<uint32_t>(AdditionalDataSize);
  // The size is written lowest byte first, followed by two fixed bytes and the data. A size of 300
  // gives 44, 1, 0, 0, 1, 0 and then 300 bytes, 306 in all. A size of 0 still yields the six
  // bytes, unlike a search type without additional data, which yields an empty block.
  std::vector<uint8_t> block{static_cast<uint8_t>(size),
                             static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 24),
                             1,
                             0};
  block.insert(block.end(), AdditionalData.begin(), AdditionalData.begin() + size);
  return block;
}

int32_t TDM::BuildOfflinePackage(const CapturingOperator& capturer) { return BuildPackage(capturer, false); }

int32_t TDM::BuildQRMOnlyOfflinePackage(const CapturingOperator& capturer) { return BuildPackage(capturer, true); }

int32_t TDM::BuildPackage(const CapturingOperator& capturer, bool verificationOnly) {
  try {
    // Cleared before anything can fail, so that every failing path leaves a length of 0 whatever
    // PackageData still holds.
    PackageLength = 0;
    const std::vector<uint8_t> block = AdditionalDataBlock();
    BuildSubmissionTags(verificationOnly);

    relay::ApplicantStaticData applicant;
    applicant.CaptureIdentifier = CaptureIdentifier;
    applicant.Name = Name;
    applicant.Surname = Surname;
    applicant.CountryOfBirth = CountryOfBirth;
    applicant.Address = Address;
    applicant.DateOfBirth = DateOfBirth;
    applicant.PreviousConvictions = PreviousConvictions;
    applicant.FingerprintsTakenAt = FingerprintsTakenAt;
    applicant.DateFingerprintTaken = DateFingerprintTaken;
    applicant.ReasonForEnquiry = ReasonForEnquiry;
    applicant.BarcodeNumber = ExtraDetail1;
    applicant.ReceiptNumber = ExtraDetail2;
    applicant.Additional = SubmissionTags;
    applicant.SearchType = SearchType;
    applicant.Gender = static_cast<uint8_t>(Gender);
    applicant.PopulationGroup = static_cast<uint8_t>(PopulationGroup);

    relay::FingerSlots<relay::FingerData> fingers;
    for (std::size_t k = 0; k < kFingerSlots; ++k) {
      // Keeps the range copied below inside the image buffer. A size of 0 is allowed and gives the
      // slot an empty image.
      if (ImageSize[k] > FingerImage[k].size()) throw std::length_error("finger image size beyond its buffer");
      fingers[k].FingerNumber = FingerNumber[k];
      fingers[k].FingerQuality = FingerQuality[k];
      fingers[k].Image.assign(FingerImage[k].begin(), FingerImage[k].begin() + ImageSize[k]);
    }

    const int16_t result = RelayComm.BuildCivilMatchImageStoragePackage_Offline(
        VersionNumber, static_cast<uint32_t>(IntegratorValue), capturer.UserID, StorageSerial, DeviceSerial, applicant,
        static_cast<uint16_t>(capturer.Encoding.size()), capturer.Encoding.data(), fingers, PackageData, nullptr,
        static_cast<uint32_t>(block.size()), block.empty() ? nullptr : block.data(), SupervisorOverride != 0, nullptr);
    // Only negative results are failures; zero and positive ones set the length and are returned
    // unchanged.
    if (result < 0) {
      WriteTraceLine(kBuilderMethod, "", true, RelayComm.vLastErrorMessage());
      LastErrorText = RelayComm.vLastErrorMessage();
      return result;
    }
    PackageLength = static_cast<uint32_t>(PackageData.size());
    return result;
  } catch (const std::exception& error) {
    LastErrorText = kTextExceptionOccurred + std::string(error.what());
  } catch (...) {
    LastErrorText = kTextExceptionOccurred;
  }
  return kDataModuleException;
}

// The caller's image buffer is both input and output: on success its start holds the record and
// sizeOut its length. On a false return sizeOut has not been written.
bool TDM::CompressImageToWsq(uint8_t* image, int32_t width, int32_t height, uint32_t& sizeOut) {
  try {
    std::unique_ptr<TWSQ> wsq = TWSQ::Create();
    if (wsq == nullptr || !wsq->CompressionAvailable() || image == nullptr || width <= 0 || height <= 0) return false;
    // Widened before multiplying: 50000 by 50000 is 2500000000, more than a 32-bit signed product
    // can hold.
    const auto rawSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    wsq->vUseDefault = false;
    wsq->SetWidth(width);
    wsq->SetHeight(height);
    wsq->SetRawImage(image, static_cast<uint32_t>(rawSize));
    wsq->vStoreRaw = false;
    devices::TMemoryStream stream;
    wsq->SaveToStream(stream);
    // The whole record, head included, is what the package carries for the finger.
    const std::vector<uint8_t>& record = stream.Memory();
    // A record no longer than its head holds no compressed picture. One as long as the raw picture
    // or longer is refused as well, because it is copied over that picture and must fit in its
    // width times height bytes.
    if (wsq->LastCode() != kTwsqNoError || record.size() <= kTwsqWsqHeadSize || record.size() >= rawSize) return false;
    std::memcpy(image, record.data(), record.size());
    sizeOut = static_cast<uint32_t>(record.size());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qvi
