// User profile packages: downloaded from the test host, loaded into the list of signed-on
// operators and read back; damaged packages refused with their codes; an operator's password
// kept only as its hash, in the package, the list and every log.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "host_protocol/RelayCommsU.h"
#include "host_protocol/Relaycommfunctions.h"
#include "integration/OperatorPassword.h"
#include "integration/SignedOnList.h"
#include "integration/UserProfilePackage.h"
#include "integration/frmSignonU.h"
#include "integration/tests/ExchangeFixture.h"
#include "platform/Folders.h"
#include "tools/OperatorFile.h"

namespace qvi_test {
namespace {

using qvi::UserProfileLayout;
using Bytes = std::vector<uint8_t>;

// Text fields in the package are 20 bytes wide and zero-padded. The text ends at the first zero,
// or after 20 bytes when the field is full and has no terminator. The caller must first have
// checked that 20 bytes follow the offset, which is why the tests assert the package size before
// reading.
std::string TextAt(const Bytes& b, std::size_t at) {
  const auto begin = b.begin() + static_cast<std::ptrdiff_t>(at);
  return std::string(begin, std::find(begin, begin + 20, uint8_t{0}));
}
// Plain byte search that respects letter case, so a test for a text's absence must also look for
// the other spellings that matter.
bool Holds(const Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The package the library hands out, copied, and released again.
Bytes Download(const char* operatorID, int32_t expected = 0) {
  uint8_t* package = nullptr;
  // Starts as an impossible length, so a call that hands out a package without setting its size
  // does not pass for an empty one.
  int32_t size = -1;
  EXPECT_EQ(QVDownloadUserProfilePackage(operatorID, &package, &size, 0), expected);
  // A refused download leaves the pointer null. The empty result lets callers test the refusal
  // with empty(), and nothing is left to release.
  if (package == nullptr) return {};
  // Copied before the release, because the destroy call takes the pointer's address and sets the
  // pointer to null.
  Bytes copy(package, package + size);
  EXPECT_EQ(QVDestroyAllocatedMemory(&package), 0);
  EXPECT_EQ(package, nullptr);
  return copy;
}

// The encoding the test host holds for an operator's finger.
Bytes HeldEncoding(uint32_t reference, uint8_t finger) {
  // Built on the first call and shared by later ones, so the operators file is parsed once.
  // EXPECT_TRUE is used because the ASSERT macros return void and cannot stand in a function that
  // returns a value.
  static const afis_host::OperatorFile operators = [] {
    qvtesting::TempFolder folder;
    qvtesting::WriteText(folder.File("operators.txt"), kOperators);
    afis_host::OperatorFile file;
    std::string error;
    EXPECT_TRUE(file.Load(folder.File("operators.txt"), EXCHANGE_ENCODINGS, error)) << error;
    return file;
  }();
  const afis_host::Operator* held = operators.ByReference(reference);
  if (held == nullptr) return {};
  for (const afis_host::HeldFinger& f : held->fingers)
    if (f.number == finger) return f.encoding;
  return {};
}

// Gives a reference into the live list, so tests use it both to prepare a slot before a load and
// to read the result afterwards.
qvi::SignedOnOperator& Slot(uint16_t index) { return qvi::frmSignon->OperatorSlots[index]; }

TEST_F(HostExchanges, ProfileIsDownloadedLoadedAndRetrieved) {
  const Bytes package = Download("OPERATOR01");
  // The size depends on the finger count alone: an 81-byte header, 1,211 bytes for each finger (11
  // of record head and up to 1,200 of data) and the integrity check. Four fingers give 81 + 4 *
  // 1,211 = 4,925 bytes before the check. The assertion also guards the fixed offsets read below.
  ASSERT_EQ(package.size(), UserProfileLayout::SizeFor(4));
  EXPECT_EQ(TextAt(package, 0), "OPERATOR01");
  EXPECT_EQ(U32At(package, 20), 1001u);
  EXPECT_EQ(U32At(package, 24), 501u);
  EXPECT_EQ(TextAt(package, 28), "Thandi");
  EXPECT_EQ(TextAt(package, 48), "Mokoena");
  EXPECT_EQ(U32At(package, 68), 0x08000008u);
  EXPECT_EQ(U32At(package, 72), 20240115u);
  EXPECT_EQ(U32At(package, 76), 0u);
  // The finger count is the last header byte; the first record starts at 81.
  EXPECT_EQ(package[80], 4);
  // Records in finger order, each with the host's ranking (its place in the operator's list).
  const struct { uint8_t finger, ranking, quality; } records[] = {{1, 0, 85}, {2, 2, 72}, {6, 1, 80}, {7, 3, 66}};
  std::size_t at = UserProfileLayout::HeaderSize;
  for (const auto& r : records) {
    SCOPED_TRACE(int{r.finger});
    EXPECT_EQ(package[at], r.finger);
    EXPECT_EQ(package[at + 1], r.ranking);
    EXPECT_EQ(package[at + 2], r.quality);
    const Bytes minutiae = HeldEncoding(1001, r.finger);
    // The data length is stored low byte first at offsets 5 and 6 of the record. An encoding
    // missing from the test host's file would come back empty and fail here, before the comparison
    // of contents could pass on nothing.
    EXPECT_EQ(package[at + 5] | package[at + 6] << 8, static_cast<int>(minutiae.size()));
    EXPECT_TRUE(std::equal(minutiae.begin(), minutiae.end(), package.begin() + static_cast<std::ptrdiff_t>(at + 11)));
    // Records are packed one behind the other at their real lengths, not at the 1,211 bytes the
    // package size reserves for each. The next record is therefore found only by adding up the
    // lengths before it.
    at += 11 + minutiae.size();
  }
  const auto check = package.end() - static_cast<std::ptrdiff_t>(UserProfileLayout::IntegritySize);
  // What the shorter records leave unused is gathered between the last record and the check, and
  // must be zero.
  EXPECT_TRUE(std::all_of(package.begin() + static_cast<std::ptrdiff_t>(at), check, [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(std::all_of(check, package.end(), [](uint8_t b) { return b == 0; })) << "the integrity check closes it";

  ASSERT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), 0);
  EXPECT_EQ(Last(), std::make_pair(0, std::string("Success / No Error")));
  EXPECT_EQ(qvi::frmSignon->CurrentSlot, 0);
  const qvi::SignedOnOperator& slot = Slot(0);
  EXPECT_EQ(slot.UserIdentifier, "OPERATOR01");
  EXPECT_EQ(slot.UserReference, 1001u);
  EXPECT_EQ(slot.AccessRight, 1) << "bit value 8 of the level";
  EXPECT_EQ(slot.VerifiedFinger, 1) << "the first record's finger";
  EXPECT_EQ(slot.FingersDownloaded, 4);
  EXPECT_EQ(slot.Verified, 1);
  EXPECT_EQ(slot.FromProfile, 1);
  EXPECT_EQ(slot.PasswordRequired, 0);
  for (const uint8_t finger : {1, 2, 6, 7}) {
    const Bytes minutiae = HeldEncoding(1001, finger);
    // The slot's arrays count from 0 and fingers from 1, so finger 6 is held at index 5. Finger 3
    // was not enrolled, and its size at index 2 must stay 0.
    EXPECT_EQ(slot.TemplateSize[finger - 1], minutiae.size());
    EXPECT_TRUE(std::equal(minutiae.begin(), minutiae.end(), slot.Templates[finger - 1].begin()));
  }
  EXPECT_EQ(slot.TemplateSize[2], 0);
  EXPECT_EQ(qvi::SignedOnFlags[0], 0) << "the loader does not sign the operator on";

  // Filled with 0xEE, so that a byte the call fails to write shows up as a difference instead of
  // passing for zero padding.
  Bytes details(QVI_OPERATOR_DETAILS_SIZE, 0xEE);
  ASSERT_EQ(
      QVRetrieveUserProfilePackageStaticData(package.data(), static_cast<int32_t>(package.size()), details.data()), 0);
  // The short form is 60 bytes: the identifier from 0 to 19, then first name and surname from 28
  // to 67. The two numbers from 20 to 27 are left out.
  Bytes expected(package.begin(), package.begin() + 20);
  expected.insert(expected.end(), package.begin() + 28, package.begin() + 68);
  EXPECT_EQ(details, expected);
  Bytes detailsEx(QVI_OPERATOR_DETAILS_EX_SIZE, 0xEE);
  ASSERT_EQ(
      QVRetrieveUserProfilePackageStaticDataEx(package.data(), static_cast<int32_t>(package.size()), detailsEx.data()),
      0);
  // The extended form keeps those 60 bytes as its start and appends header bytes 20 to 27 and 68
  // to 80. That makes 60 + 8 + 13 = 81 bytes, the whole header in a different order.
  expected.insert(expected.end(), package.begin() + 20, package.begin() + 28);
  expected.insert(expected.end(), package.begin() + 68, package.begin() + 81);
  EXPECT_EQ(detailsEx, expected);
}

TEST_F(HostExchanges, TenFingerProfileFillsItsLargestLength) {
  const Bytes package = Download("TENFINGERS");
  // The largest package: 81 + 10 * 1,211 = 12,191 bytes, followed by the integrity check.
  ASSERT_EQ(package.size(), 12191u + UserProfileLayout::IntegritySize);
  EXPECT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), 0);
  EXPECT_EQ(Slot(0).FingersDownloaded, 10);
  EXPECT_EQ(Slot(0).AccessRight, 1);
}

TEST_F(HostExchanges, HostRefusalOfTheProfileComesBackAsItsReplyCode) {
  EXPECT_TRUE(Download("NOBODY01", -10003).empty());
  EXPECT_EQ(Last(), std::make_pair(-10003, relay::GetReplyCodeMessage(relay::RD_USER_NOT_ENROLLED)));

  uint8_t* package = nullptr;
  // With both pointers null the package pointer is reported, so the arguments are checked in
  // order. The next call passes a valid package pointer to reach the second check.
  EXPECT_EQ(QVDownloadUserProfilePackage("OPERATOR01", nullptr, nullptr, 0), -69001);
  EXPECT_EQ(Last().second, "Parameter UserPackage is invalid or NULL");
  EXPECT_EQ(QVDownloadUserProfilePackage("OPERATOR01", &package, nullptr, 0), -69002);
  EXPECT_EQ(Last().second, "Parameter o_pi_UserPackageSize is invalid or NULL");
}

TEST_F(HostExchanges, LoadingRefillsTheOperatorsSlotOrReplacesSlotZero) {
  Bytes package = Download("OPERATOR02");
  ASSERT_EQ(package.size(), UserProfileLayout::SizeFor(2));
  // Every slot gets a name, so no slot is free and the load has to choose between the operator's
  // own slot and slot 0.
  for (uint16_t i = 0; i < 10; ++i) Slot(i).UserIdentifier = "OTHER" + std::to_string(i);
  Slot(4).UserIdentifier = "OPERATOR02";
  // The header's identifier is matched in upper case.
  qvi::UserProfile profile = qvi::ReadUserProfilePackage(package);
  // The change goes through the profile structure and the writer, which makes a new integrity
  // check. Altering the package bytes directly would have the load refused with -90006.
  profile.UserID = "operator02";
  package = qvi::WriteUserProfilePackage(profile);
  ASSERT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), 0);
  EXPECT_EQ(qvi::frmSignon->CurrentSlot, 4);
  EXPECT_EQ(Slot(4).UserReference, 1002u);
  EXPECT_EQ(Slot(4).AccessRight, 1);
  EXPECT_EQ(Slot(4).VerifiedFinger, 2);

  // Takes the match away: no slot holds OPERATOR02 now and none is free, so the second load has to
  // fall back to slot 0.
  Slot(4).UserIdentifier = "OTHER4";
  qvi::SignedOnFlags[0] = 1;  // OTHER0 signed on
  ASSERT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), 0);
  EXPECT_EQ(qvi::frmSignon->CurrentSlot, 0) << "all ten in use";
  EXPECT_EQ(Slot(0).UserIdentifier, "OPERATOR02");
  // Slot 0 was flagged as signed on for its former operator. If the flag outlived the replacement,
  // loading a profile would be enough to sign OPERATOR02 on.
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR02").has_value()) << "OTHER0's sign-on does not pass to it";
}

// Packages built here and damaged: the check's code and text from each export that reads one.
class DamagedProfiles : public InterfaceFixture {
 protected:
  // The packages are built in the test itself, so no host has to answer; the interface is pointed
  // at an unused loopback port.
  void SetUp() override { CreateAgainst(qvtesting::UnusedLoopbackPort()); }
};

// Builds a package with an intact integrity check. Fingers are numbered from 1 and each one's data
// bytes repeat its number, so Profile(2, 10) holds ten bytes of 1 and ten bytes of 2.
Bytes Profile(uint8_t fingers, std::size_t dataSize) {
  qvi::UserProfile profile;
  profile.UserID = "OPERATOR07";
  profile.FingerCount = fingers;
  for (uint8_t f = 1; f <= fingers; ++f) profile.Fingers.push_back({f, 0, 70, Bytes(dataSize, f)});
  return qvi::WriteUserProfilePackage(profile);
}

TEST_F(DamagedProfiles, EachRuleGivesItsCodeInEveryReader) {
  // Takes the package by value, so one original serves several cases. The integrity check is not
  // remade after the change; that the cases still give their own codes and not -90006 shows that
  // length, count and finger records are examined before the check.
  const auto withByte = [](Bytes b, std::size_t at, uint8_t value) {
    b[at] = value;
    return b;
  };
  Bytes oneFinger = Profile(1, 200);
  Bytes longRecord = Profile(2, 1200);
  // The first record's length sits at 81 + 5, low byte first: 0x04B1 is 1,201, one above the
  // limit. Two fingers are used so that the record overruns the limit without overrunning the
  // package.
  longRecord[81 + 5] = 0xB1;  // 1201 bytes, still inside the package
  longRecord[81 + 6] = 0x04;
  // The order of the rules shows in the cases. A count of 11 gives -90003 although the length does
  // not fit it either, so the count's range comes before the length match. That match is exact: a
  // count of 2 is refused in a shorter and in a longer package. In the finger number 11 case, 81 +
  // 21 is the second record, since the first takes 11 + 10 bytes.
  const struct {
    const char* name;
    Bytes package;
    int32_t code;
    const char* text;
  } cases[] = {
      {"one finger, 200 data bytes", oneFinger, 0, "Success / No Error"},
      {"ten fingers", Profile(10, 1200), 0, "Success / No Error"},
      {"one byte short of one finger", Bytes(oneFinger.begin(), oneFinger.end() - 1), -90001, "Package size too small"},
      {"one byte above ten fingers", Bytes(UserProfileLayout::MaxSize + 1, 0), -90002, "Package size too big"},
      {"eleven fingers", withByte(Profile(10, 10), 80, 11), -90003, "Invalid number of fingers available"},
      {"count 2 in one finger's length", withByte(oneFinger, 80, 2), -90004, "Invalid package size"},
      {"count 2 in three fingers' length", withByte(Profile(3, 10), 80, 2), -90004, "Invalid package size"},
      {"finger number 0", withByte(oneFinger, 81, 0), -90005, "Invalid finger data"},
      {"finger number 11", withByte(Profile(2, 10), 81 + 21, 11), -90005, "Invalid finger data"},
      {"record above 1,200 bytes", longRecord, -90005, "Invalid finger data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto length = static_cast<int32_t>(c.package.size());
    // Sized for the extended form, so the same buffer serves the shorter one too.
    uint8_t details[QVI_OPERATOR_DETAILS_EX_SIZE];
    EXPECT_EQ(QVLoadUserProfilePackage(c.package.data(), length), c.code);
    EXPECT_EQ(Last(), std::make_pair(c.code, std::string(c.text)));
    EXPECT_EQ(QVRetrieveUserProfilePackageStaticData(c.package.data(), length, details), c.code);
    EXPECT_EQ(QVRetrieveUserProfilePackageStaticDataEx(c.package.data(), length, details), c.code);
    EXPECT_EQ(Last(), std::make_pair(c.code, std::string(c.text)));
  }
  // 1,292 is the length for one finger without the integrity check, which would be too small.
  // Getting -69001 shows that the pointer is tested before the length.
  EXPECT_EQ(QVLoadUserProfilePackage(nullptr, 1292), -69001);
  EXPECT_EQ(Last().second, "Parameter i_puc_UserProfilePackage is invalid or NULL");
}

// A package changed outside the library: its integrity check, made with this installation's
// secret, no longer holds, wherever the change lies.
TEST_F(DamagedProfiles, AnEditedPackageFailsItsIntegrityCheck) {
  const Bytes package = Profile(2, 1200);
  const std::string text = "Package integrity check failed: the package was changed or made by another installation";
  // Each edit leaves the length, finger count, finger numbers and record lengths valid, so the
  // integrity check alone can refuse it. The first turns OPERATOR07 into OPERATOR08; the third
  // lies in the middle of finger 1's data.
  const struct {
    const char* name;
    std::size_t at;
    uint8_t value;
  } edits[] = {
      {"another operator's identifier", UserProfileLayout::OffsetUserID + 9, '8'},
      {"a higher security level", UserProfileLayout::OffsetSecurityLevel, 0xFF},
      {"a byte of a finger record's data", UserProfileLayout::HeaderSize + 11 + 600, 0x00},
      {"a byte of the zero tail", package.size() - UserProfileLayout::IntegritySize - 1, 0x01},
      {"a byte of the check itself", package.size() - 1, 0x00},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    Bytes edited = package;
    // When the byte already has the wanted value, its complement is written instead. The check's
    // last byte can be 0x00 by chance, and the edit would then change nothing and the load would
    // succeed.
    edited[e.at] = e.value == edited[e.at] ? static_cast<uint8_t>(~e.value) : e.value;
    const auto length = static_cast<int32_t>(edited.size());
    uint8_t details[QVI_OPERATOR_DETAILS_EX_SIZE];
    EXPECT_EQ(QVLoadUserProfilePackage(edited.data(), length), -90006);
    EXPECT_EQ(Last(), std::make_pair(-90006, text));
    EXPECT_EQ(QVRetrieveUserProfilePackageStaticDataEx(edited.data(), length, details), -90006);
  }
  EXPECT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), 0)
      << "the package as the library wrote it";
}

// The secret is made once, private to the user, in the configuration folder; a secret file that
// others may read is not used, and another installation's packages do not load.
TEST_F(DamagedProfiles, TheInstallationsSecretIsPrivateAndItsOwn) {
  // Building a package needs the secret, so its file exists by the time it is examined below.
  const Bytes package = Profile(1, 300);
  const std::string secret = platform::ConfigFolder() + "/profile-package.key";
  struct stat info {};
  // lstat does not follow links, so a symbolic link in place of the secret would fail the
  // regular-file test.
  ASSERT_EQ(::lstat(secret.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  EXPECT_EQ(Profile(1, 300), package) << "the same secret makes the same check";

  ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
  EXPECT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), -999);
  // rfind with position 0 tests that the message starts with this text; what follows depends on
  // the failure.
  EXPECT_EQ(Last().second.rfind("An exception occurred: ", 0), 0u) << Last().second;
  // The owner-only mode has to be back before the next step, or the load would fail with -999 over
  // the permissions instead of reaching the integrity check.
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);

  // Another installation: a new secret.
  const std::string kept = secret + ".kept";
  ASSERT_EQ(::rename(secret.c_str(), kept.c_str()), 0);
  // The same process accepted this secret's work before, so the refusal also shows that the secret
  // is read from its file again and not kept in memory.
  EXPECT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), -90006);
  // rename replaces the file standing at the target, so the first secret is back and the package
  // must load again.
  ASSERT_EQ(::rename(kept.c_str(), secret.c_str()), 0);
  EXPECT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), 0);
}

// A password hash asking for more iterations than the library ever writes is no hash: a package
// from outside must not make each check run for minutes.
TEST_F(DamagedProfiles, APasswordHashOfTooManyIterationsIsRefused) {
  // The record is the ten-character marker PASSWORD::, the hash text and a closing zero. The hash
  // starts with PBKDF2-SHA256, then the iteration count between two dollar signs. The first sign
  // is at index 13, so the count starts at 14, and the rest keeps its leading sign for joining a
  // different count in between.
  const Bytes record = qvi::HashedPasswordRecord("letmein");
  const std::string hash(record.begin() + 10, record.end() - 1);  // after the marker, before the zero
  const std::size_t countAt = hash.find('$') + 1;
  const std::string rest = hash.substr(hash.find('$', countAt));
  const struct {
    const char* iterations;
    bool accepted;
  } cases[] = {{"310000", true}, {"1000000", true}, {"1000001", false}, {"9999999", false}, {"0", false}};
  // The limits are inclusive: 1,000,000 is taken and 1,000,001 is not, and 0 is refused as well.
  // The altered counts no longer belong to the digest, which does not matter here, since loading
  // judges the form of the hash and not a password.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iterations);
    const std::string text = hash.substr(0, countAt) + c.iterations + rest;
    EXPECT_EQ(qvi::IsPasswordHash(text), c.accepted);
    qvi::UserProfile profile;
    profile.UserID = "OPERATOR07";
    profile.FingerCount = 1;
    const std::string data = "PASSWORD::" + text;
    profile.Fingers.push_back({4, 0, 0, Bytes(data.begin(), data.end() + 1)});
    const Bytes package = qvi::WriteUserProfilePackage(profile);
    // The writer gives each package a valid integrity check, so a refusal comes from the record
    // itself, with the code of invalid finger data.
    EXPECT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), c.accepted ? 0 : -90005);
  }
  EXPECT_FALSE(qvi::PasswordMatches(hash.substr(0, countAt) + "9999999" + rest, "letmein"));
}

TEST_F(DamagedProfiles, APasswordInClearIsRefusedAndAHashIsTaken) {
  qvi::UserProfile profile;
  profile.UserID = "OPERATOR07";
  profile.FingerCount = 1;
  const std::string clear = "PASSWORD::letmein";
  profile.Fingers.push_back({4, 0, 0, Bytes(clear.begin(), clear.end() + 1)});
  const Bytes clearPackage = qvi::WriteUserProfilePackage(profile);
  // The writer accepts a password in clear; the rule is enforced when the package is loaded.
  EXPECT_EQ(QVLoadUserProfilePackage(clearPackage.data(), static_cast<int32_t>(clearPackage.size())), -90005);

  profile.Fingers[0].Data = qvi::HashedPasswordRecord("letmein");
  const Bytes hashed = qvi::WriteUserProfilePackage(profile);
  ASSERT_EQ(QVLoadUserProfilePackage(hashed.data(), static_cast<int32_t>(hashed.size())), 0);
  const qvi::SignedOnOperator& slot = Slot(qvi::frmSignon->CurrentSlot);
  EXPECT_EQ(slot.PasswordRequired, 1);
  EXPECT_EQ(slot.PasswordFinger, 4);
  EXPECT_TRUE(qvi::PasswordMatches(slot.Password, "LetMeIn")) << "letter case does not count";
  EXPECT_FALSE(qvi::PasswordMatches(slot.Password, "letmeout"));

  // A record of 200 bytes or more is a template, whatever it holds.
  Bytes longRecord(250, 'x');
  // The record begins exactly like the refused one, marker included, so only its length of 250
  // bytes makes it a template.
  std::memcpy(longRecord.data(), clear.data(), clear.size());
  profile.Fingers[0].Data = longRecord;
  const Bytes templatePackage = qvi::WriteUserProfilePackage(profile);
  ASSERT_EQ(QVLoadUserProfilePackage(templatePackage.data(), static_cast<int32_t>(templatePackage.size())), 0);
  // This is the same operator as in the load before, whose slot asked for a password. Loading must
  // clear that again and not leave the old requirement standing.
  EXPECT_EQ(Slot(qvi::frmSignon->CurrentSlot).PasswordRequired, 0);
}

// A host that answers one operator with the finger records the test gives it: a template and a
// password record unless the test changes them; reply code 22 for every other finger.
class OperatorHost : public OwnHost {
 protected:
  void SetUp() override {
    // The handlers are set before the host starts and read fingers_ when a request arrives. A test
    // can therefore change the map after SetUp, and the announced finger count follows it.
    host_.OnHOSTUserStaticDownloadRequest = [this](const std::string& id, const std::string&, int32_t, int32_t,
                                                   int16_t) {
      host_.HOSTUserStaticDownloadProcessed(id, relay::RD_OK, 3003, 77, "Sipho", "Zulu", 8, 20250505, 93000,
                                            static_cast<uint16_t>(fingers_.size()));
    };
    host_.OnHOSTUserDataDownloadRequest = [this](const std::string& id, const std::string&, int32_t, int32_t,
                                                 int16_t finger, uint8_t) {
      const auto held = fingers_.find(finger);
      if (held == fingers_.end())
        host_.HOSTUserDataDownloadProcessed(id, relay::RD_ENROLMENT_DATA_NOT_AVAILABLE, 0, 0, 0, nullptr);
      else
        host_.HOSTUserDataDownloadProcessed(id, relay::RD_OK, 0, 60, static_cast<uint16_t>(held->second.size()),
                                            held->second.data());
    };
    Start();
  }

  // Must stay declared before fingers_: members are initialised in the order of declaration, and
  // the map's finger 3 is built from this text.
  const std::string kPasswordRecord = "PASSWORD::Secret-Pass1";
  std::map<int16_t, Bytes> fingers_{{1, Bytes(300, 0x5A)},
                                    {3, Bytes(kPasswordRecord.begin(), kPasswordRecord.end() + 1)}};
};

TEST_F(OperatorHost, ThePasswordStandsNowhereInClear) {
  const Bytes package = Download("OPERATOR09");
  ASSERT_EQ(package.size(), UserProfileLayout::SizeFor(2));
  EXPECT_FALSE(Holds(package, "Secret-Pass1"));
  // Passwords match without regard to letter case, so an upper-case copy would give the password
  // away just as well and is searched for too.
  EXPECT_FALSE(Holds(package, "SECRET-PASS1"));
  EXPECT_TRUE(Holds(package, "PASSWORD::PBKDF2-SHA256$"));
  // Header, first record head and its 300 data bytes come to 392, where the second record starts
  // with its finger number.
  EXPECT_EQ(package[81 + 11 + 300], 3) << "the password record, finger 3";
  EXPECT_EQ(qvi::DM->EnrolmentStamp, "20250505093000") << "the time padded to six digits";
  // The data module's download fields hold only the hash too.
  for (const std::vector<uint8_t>& buffer : qvi::DM->FingerData) EXPECT_FALSE(Holds(buffer, "Secret-Pass1"));

  ASSERT_EQ(QVLoadUserProfilePackage(package.data(), static_cast<int32_t>(package.size())), 0);
  const qvi::SignedOnOperator& slot = Slot(qvi::frmSignon->CurrentSlot);
  EXPECT_EQ(slot.UserIdentifier, "OPERATOR09");
  EXPECT_EQ(slot.PasswordRequired, 1);
  EXPECT_EQ(slot.PasswordFinger, 3);
  EXPECT_EQ(slot.Password.find("Secret"), std::string::npos);
  EXPECT_TRUE(qvi::IsPasswordHash(slot.Password));
  EXPECT_TRUE(qvi::PasswordMatches(slot.Password, "secret-pass1"));
  // The first record is finger 1's template; the password's finger 3 does not take its place.
  EXPECT_EQ(slot.VerifiedFinger, 1);

  // Read after both the download and the load, so the log lines of either step are covered.
  const std::string logs = AllLogText();
  EXPECT_FALSE(logs.empty()) << "the trace log was written";
  std::string upper = logs;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // byte above 127 can give as a plain char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(upper.find("SECRET-PASS1"), std::string::npos);
}

TEST_F(OperatorHost, AFingerRecordAbove1200BytesStopsTheDownload) {
  fingers_[2] = Bytes(1200, 0x21);
  const Bytes package = Download("OPERATOR09");
  ASSERT_EQ(package.size(), UserProfileLayout::SizeFor(3)) << "1,200 bytes are stored";
  // Finger 2 falls between fingers 1 and 3. Its record starts at 392, and its data 11 bytes later
  // at 403.
  EXPECT_EQ(package[81 + 11 + 300 + 11], 0x21);

  // One byte over the limit refuses the whole download: no package is handed out, not even one
  // with the fingers that fit.
  fingers_[2] = Bytes(1201, 0x21);
  EXPECT_TRUE(Download("OPERATOR09", -60371).empty());
  const std::string reason = "Critical minutia download error:  Minutia size greater than 1200";
  EXPECT_EQ(Last(), std::make_pair(-60371, reason));
  EXPECT_EQ(qvi::frmSignon->SignOnMessage, reason);
  EXPECT_EQ(qvi::DM->DownloadIndex, 2) << "the refused record still advanced the download, which then stopped";
}

TEST_F(OperatorHost, FewerRecordsThanTheHostAnnouncedAreRefused) {
  // Announces three fingers while the map still answers for two. The download compares what it
  // received with the announced count and hands out no package when they differ.
  host_.OnHOSTUserStaticDownloadRequest = [this](const std::string& id, const std::string&, int32_t, int32_t, int16_t) {
    host_.HOSTUserStaticDownloadProcessed(id, relay::RD_OK, 3003, 77, "Sipho", "Zulu", 0, 20250505, 93000, 3);
  };
  EXPECT_TRUE(Download("OPERATOR09", -60372).empty());
  EXPECT_EQ(Last(), std::make_pair(-60372, std::string("The number of fingers downloaded does not correspond with "
                                                       "the number of fingers available")));
}

}  // namespace
}  // namespace qvi_test
