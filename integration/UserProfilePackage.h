#pragma once
// The user profile package: one operator's static details and finger records as the host
// delivered them, kept by the calling application and loaded again without the host. A plain
// little-endian buffer of 81 + n x 1,211 + 32 bytes: the 81-byte header, then n finger records
// packed one after the other, each an 11-byte head and its data (at most 1,200 bytes), zero up to
// the last 32 bytes, which hold the package's integrity check (ProfileIntegrity.h) of all before.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvi {

struct UserProfileLayout {
  static constexpr std::size_t HeaderSize = 81;
  static constexpr std::size_t OffsetUserID = 0;
  static constexpr std::size_t OffsetUserReference = 20;
  static constexpr std::size_t OffsetInstitutionReference = 24;
  static constexpr std::size_t OffsetName = 28;
  static constexpr std::size_t OffsetSurname = 48;
  static constexpr std::size_t OffsetSecurityLevel = 68;
  static constexpr std::size_t OffsetEnrollDate = 72;
  static constexpr std::size_t OffsetEnrollTime = 76;
  static constexpr std::size_t OffsetFingerCount = 80;
  static constexpr std::size_t TextWidth = 20;
  static constexpr std::size_t MaxFingers = 10;

  // One finger record's head.
  static constexpr std::size_t RecordHeadSize = 11;
  static constexpr std::size_t RecordFingerNumber = 0;
  static constexpr std::size_t RecordRanking = 1;
  static constexpr std::size_t RecordQuality = 2;
  static constexpr std::size_t RecordDataSize = 5;
  static constexpr std::size_t MaxFingerData = 1200;
  static constexpr std::size_t FingerSpace = RecordHeadSize + MaxFingerData;

  static constexpr std::size_t IntegritySize = 32;

  static constexpr std::size_t MinSize = HeaderSize + FingerSpace + IntegritySize;               // one finger
  static constexpr std::size_t MaxSize = HeaderSize + MaxFingers * FingerSpace + IntegritySize;  // ten fingers
  static constexpr std::size_t SizeFor(std::size_t fingers) {
    return HeaderSize + fingers * FingerSpace + IntegritySize;
  }
};

struct ProfileFinger {
  uint8_t FingerNumber = 0;  // 1 to 10
  uint8_t Ranking = 0;
  uint8_t Quality = 0;
  std::vector<uint8_t> Data;
};

struct UserProfile {
  std::string UserID, Name, Surname;  // at most 20 characters each are kept
  int32_t UserReference = 0, InstitutionReference = 0, SecurityLevel = 0, EnrollDate = 0, EnrollTime = 0;
  uint8_t FingerCount = 0;             // the header's n
  std::vector<ProfileFinger> Fingers;  // as packed, at most FingerCount of them
};

// The package of the profile: SizeFor(FingerCount) bytes, zero beyond the records up to the
// integrity check. The records must fit in that length.
std::vector<uint8_t> WriteUserProfilePackage(const UserProfile& profile);

// The package check, first failing rule first: 0 or one of the codes -90001 to -90006. Every
// record and its data must lie before the integrity check, its finger number be 1 to 10 and its
// data fit its 1,200-byte slot; a password record must carry a password hash, never a password;
// last, the integrity check must hold.
int32_t CheckUserProfilePackage(std::span<const uint8_t> package);

// The profile of a package that passed the check.
UserProfile ReadUserProfilePackage(std::span<const uint8_t> package);

// The text of a package check code.
const char* UserProfileCheckText(int32_t code);

}  // namespace qvi
