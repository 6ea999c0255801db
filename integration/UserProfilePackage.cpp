#include "integration/UserProfilePackage.h"

#include <algorithm>
#include <stdexcept>

#include "host_protocol/WireBytes.h"
#include "integration/HostExchangeCodes.h"
#include "integration/OperatorPassword.h"
#include "integration/ProfileIntegrity.h"

namespace qvi {

namespace {

using L = UserProfileLayout;

// The package without its integrity check.
template <class Byte>
std::span<Byte> Content(std::span<Byte> package) {
  return package.first(package.size() - std::min(package.size(), L::IntegritySize));
}

// Walks the packed records of a package whose length matches its count; false at the first
// record that does not fit or is not a finger record.
template <class OnRecord>
bool WalkRecords(std::span<const uint8_t> package, uint8_t count, OnRecord&& onRecord) {
  package = Content(package);
  std::size_t at = L::HeaderSize;
  for (uint8_t i = 0; i < count; ++i) {
    relay::WireReader head(package.subspan(std::min(at, package.size())));
    const uint8_t finger = head.U8(L::RecordFingerNumber);
    const uint8_t ranking = head.U8(L::RecordRanking);
    const uint8_t quality = head.U8(L::RecordQuality);
    const uint16_t size = head.U16(L::RecordDataSize);
    const std::span<const uint8_t> data = head.Bytes(L::RecordHeadSize, size);
    if (!head.Ok() || finger == 0 || finger > L::MaxFingers || size > L::MaxFingerData) return false;
    if (!onRecord(finger, ranking, quality, data)) return false;
    at += L::RecordHeadSize + size;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> WriteUserProfilePackage(const UserProfile& profile) {
  std::vector<uint8_t> package(L::SizeFor(profile.FingerCount), 0);
  relay::WireWriter header(package);
  header.Text(L::OffsetUserID, L::TextWidth, profile.UserID);
  header.U32(L::OffsetUserReference, static_cast<uint32_t>(profile.UserReference));
  header.U32(L::OffsetInstitutionReference, static_cast<uint32_t>(profile.InstitutionReference));
  header.Text(L::OffsetName, L::TextWidth, profile.Name);
  header.Text(L::OffsetSurname, L::TextWidth, profile.Surname);
  header.U32(L::OffsetSecurityLevel, static_cast<uint32_t>(profile.SecurityLevel));
  header.U32(L::OffsetEnrollDate, static_cast<uint32_t>(profile.EnrollDate));
  header.U32(L::OffsetEnrollTime, static_cast<uint32_t>(profile.EnrollTime));
  header.U8(L::OffsetFingerCount, profile.FingerCount);
  std::size_t at = L::HeaderSize;
  for (const ProfileFinger& finger : profile.Fingers) {
    if (finger.Data.size() > L::MaxFingerData) throw std::length_error("finger record above 1200 bytes");
    relay::WireWriter record(std::span<uint8_t>(package).subspan(std::min(at, package.size())));
    record.U8(L::RecordFingerNumber, finger.FingerNumber);
    record.U8(L::RecordRanking, finger.Ranking);
    record.U8(L::RecordQuality, finger.Quality);
    record.U16(L::RecordDataSize, static_cast<uint16_t>(finger.Data.size()));
    record.Bytes(L::RecordHeadSize, finger.Data);
    if (!record.Ok()) throw std::length_error("finger records beyond the package length");
    at += L::RecordHeadSize + finger.Data.size();
  }
  if (at > package.size() - L::IntegritySize) throw std::length_error("finger records beyond the package length");
  const ProfileIntegrity check = ProfileIntegrityOf(Content(std::span<const uint8_t>(package)));
  std::copy(check.begin(), check.end(), package.end() - L::IntegritySize);
  return package;
}

int32_t CheckUserProfilePackage(std::span<const uint8_t> package) {
  if (package.size() < L::MinSize) return kProfileTooSmall;
  if (package.size() > L::MaxSize) return kProfileTooBig;
  const uint8_t count = package[L::OffsetFingerCount];
  if (count > L::MaxFingers) return kProfileFingerCountInvalid;
  if (package.size() != L::SizeFor(count)) return kProfileSizeInvalid;
  const bool fingersSound = WalkRecords(package, count, [](uint8_t, uint8_t, uint8_t, std::span<const uint8_t> data) {
    const std::optional<std::string> password = PasswordOfRecord(data);
    return !password || IsPasswordHash(*password);
  });
  if (!fingersSound) return kProfileFingerDataInvalid;
  return ProfileIntegrityHolds(Content(package), package.last(L::IntegritySize)) ? 0 : kProfileIntegrityFailed;
}

UserProfile ReadUserProfilePackage(std::span<const uint8_t> package) {
  UserProfile profile;
  relay::WireReader header(package);
  profile.UserID = header.Text(L::OffsetUserID, L::TextWidth);
  profile.UserReference = static_cast<int32_t>(header.U32(L::OffsetUserReference));
  profile.InstitutionReference = static_cast<int32_t>(header.U32(L::OffsetInstitutionReference));
  profile.Name = header.Text(L::OffsetName, L::TextWidth);
  profile.Surname = header.Text(L::OffsetSurname, L::TextWidth);
  profile.SecurityLevel = static_cast<int32_t>(header.U32(L::OffsetSecurityLevel));
  profile.EnrollDate = static_cast<int32_t>(header.U32(L::OffsetEnrollDate));
  profile.EnrollTime = static_cast<int32_t>(header.U32(L::OffsetEnrollTime));
  profile.FingerCount = header.U8(L::OffsetFingerCount);
  WalkRecords(package, profile.FingerCount,
              [&](uint8_t finger, uint8_t ranking, uint8_t quality, std::span<const uint8_t> data) {
                profile.Fingers.push_back({finger, ranking, quality, std::vector<uint8_t>(data.begin(), data.end())});
                return true;
              });
  return profile;
}

const char* UserProfileCheckText(int32_t code) {
  switch (code) {
    case kProfileTooSmall:
      return kTextProfileTooSmall;
    case kProfileTooBig:
      return kTextProfileTooBig;
    case kProfileFingerCountInvalid:
      return kTextProfileFingerCountInvalid;
    case kProfileSizeInvalid:
      return kTextProfileSizeInvalid;
    case kProfileFingerDataInvalid:
      return kTextProfileFingerDataInvalid;
    case kProfileIntegrityFailed:
      return kTextProfileIntegrityFailed;
    default:
      return "";
  }
}

}  // namespace qvi
