// Byte layouts: golden offsets of the current image head and of the finger record, and
// hand-built packages in the two older head forms.
#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/PackagesTestSupport.h"

using namespace packages_test;

namespace {

void Put(std::vector<uint8_t>& bytes, size_t at, std::string_view text) {
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// A 48-byte core as the oldest packages carry it, written byte by byte.
std::vector<uint8_t> HandBuiltCore(std::string_view identifier, const std::array<uint8_t, 11>& textLengths,
                                   uint8_t fingers) {
  std::vector<uint8_t> core(48, 0);
  Put(core, 0, identifier);
  core[20] = 0x34, core[21] = 0x12;                                    // search type 0x1234
  core[22] = 1;                                                        // gender
  core[23] = 6;                                                        // population group
  core[24] = 0x78, core[25] = 0x56, core[26] = 0x34, core[27] = 0x12;  // request reference
  core[28] = 0x15, core[29] = 0x2C, core[30] = 0x2E, core[31] = 0x01;  // 19803157
  core[32] = 0xFF, core[33] = 0xFF, core[34] = 0xFF, core[35] = 0xFF;  // -1
  std::copy(textLengths.begin(), textLengths.end(), core.begin() + 36);
  core[47] = fingers;
  return core;
}

// One finger record with a 72-byte classification, 3 minutia bytes, 2 vector bytes and 4 image
// bytes, each part filled with its own byte.
std::vector<uint8_t> HandBuiltFinger(uint8_t number, uint8_t quality) {
  std::vector<uint8_t> f{number, 0, quality, 72, 0, 3, 0, 2, 0, 4, 0};
  f.insert(f.end(), 72, 'c');
  f.insert(f.end(), 3, 'm');
  f.insert(f.end(), 2, 'v');
  f.insert(f.end(), 4, 'i');
  return f;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

void ExpectHandBuiltFinger(const ImageReaderPlaces& got, size_t k, uint8_t number, uint8_t quality) {
  EXPECT_EQ(got.FingerNumber[k], number);
  EXPECT_EQ(got.FingerQuality[k], quality);
  EXPECT_EQ(got.Clasification[k], std::vector<uint8_t>(72, 'c'));
  EXPECT_EQ(got.Minutia[k], std::vector<uint8_t>(3, 'm'));
  EXPECT_EQ(got.Vector[k], std::vector<uint8_t>(2, 'v'));
  EXPECT_EQ(got.Image[k], std::vector<uint8_t>(4, 'i'));
}

}  // namespace

TEST(PackageLayout, CurrentHeadAtItsGoldenOffsets) {
  RecordingPackages packages;
  Applicant a = SomeApplicant();
  a.Texts = {"N", "SS", "TTT", "", "AAAAA", "", "", "R", "", "", "XY"};
  FingerSlots<FingerData> slots;
  slots[8] = MakeFinger({9, 77, 3, 0, true, 5});
  slots[4] = MakeFinger({6, 200, 2, 150, true, 0});
  const std::vector<uint8_t> additional{0xAD, 0xDA};
  std::vector<uint8_t> p;
  ASSERT_EQ(BuildWithStatic(packages, a, slots, p, additional, false, nullptr), 0);

  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[1], 0xFF);
  EXPECT_EQ(WireReader(p).U16(2), 0);  // version
  EXPECT_EQ(p[4], 0);                  // reserved
  EXPECT_EQ(WireReader(p).Text(5, 20), "CAP-2024-000017");
  EXPECT_EQ(p[5 + 15], 0) << "zero-padded";
  EXPECT_EQ(WireReader(p).U16(25), 0x0203);
  EXPECT_EQ(p[27], 2);
  EXPECT_EQ(p[28], 7);
  EXPECT_EQ(WireReader(p).U32(29), 0xA1B2C3D4u);
  EXPECT_EQ(WireReader(p).U32(33), 19850214u);
  EXPECT_EQ(static_cast<int32_t>(WireReader(p).U32(37)), -20240301);
  const std::vector<uint8_t> lengths(p.begin() + 41, p.begin() + 52);
  EXPECT_EQ(lengths, (std::vector<uint8_t>{1, 2, 3, 0, 5, 0, 0, 1, 0, 0, 2}));
  EXPECT_EQ(p[52], 2);  // number of fingers
  EXPECT_EQ(WireReader(p).U32(53), 2u);
  EXPECT_EQ(std::string(p.begin() + 57, p.begin() + 57 + 14), "NSSTTTAAAAARXY");

  // The fingers follow the texts in slot order, each record followed by its data.
  size_t at = 57 + 14;
  EXPECT_EQ(p[at + 0], 6);
  EXPECT_EQ(p[at + 1], 0);  // ranking
  EXPECT_EQ(p[at + 2], 200);
  EXPECT_EQ(WireReader(p).U16(at + 3), 72);
  EXPECT_EQ(WireReader(p).U16(at + 5), 2);
  EXPECT_EQ(WireReader(p).U16(at + 7), 150);
  EXPECT_EQ(WireReader(p).U16(at + 9), 0);
  EXPECT_TRUE(std::equal(slots[4].Clasification.begin(), slots[4].Clasification.end(), p.begin() + at + 11));
  at += 11 + 72 + 2 + 150;
  EXPECT_EQ(p[at], 9);
  EXPECT_EQ(WireReader(p).U16(at + 3), 72);
  EXPECT_EQ(WireReader(p).U16(at + 5), 3);
  EXPECT_EQ(WireReader(p).U16(at + 7), 0);
  EXPECT_EQ(WireReader(p).U16(at + 9), 5);
  at += 11 + 72 + 3;
  EXPECT_TRUE(std::equal(slots[8].Image.begin(), slots[8].Image.end(), p.begin() + at));
  at += 5;
  ASSERT_EQ(p.size(), at + 2);
  EXPECT_EQ(p[at], 0xAD);
  EXPECT_EQ(p[at + 1], 0xDA);
}

TEST(PackageLayout, RecordsReadAndWriteTheirFields) {
  STRUCT_FINGER_FIX finger{10, 97, 255, 72, 0x0102, 0x0304, 0xFFFF};
  std::array<uint8_t, STRUCT_FINGER_FIX::Size> f{};
  finger.Write(f);
  EXPECT_EQ(f, (std::array<uint8_t, 11>{10, 97, 255, 72, 0, 2, 1, 4, 3, 0xFF, 0xFF}));
  const STRUCT_FINGER_FIX back = STRUCT_FINGER_FIX::Read(f);
  EXPECT_EQ(back.DataSize(), 72u + 0x0102 + 0x0304 + 0xFFFF);
  EXPECT_EQ(back.FingerRanking, 97);

  STRUCT_CIVIL_MATCH_FIX head{"TWENTY-CHARACTERS-ID", 4, 7, 0x01020304, 6};
  std::array<uint8_t, STRUCT_CIVIL_MATCH_FIX::Size> h{};
  head.Write(h);
  EXPECT_EQ(std::string(h.begin(), h.begin() + 20), "TWENTY-CHARACTERS-ID") << "no terminator when full";
  EXPECT_EQ(h[20], 4);
  EXPECT_EQ(h[21], 7);
  EXPECT_EQ(WireReader(h).U32(22), 0x01020304u);
  EXPECT_EQ(h[26], 6);
  EXPECT_EQ(STRUCT_CIVIL_MATCH_FIX::Read(h).CaptureIdentifier, "TWENTY-CHARACTERS-ID");

  // The template package: that head with only the finger count, then record, classification,
  // minutiae and vector.
  RecordingPackages packages;
  std::array<FingerData, kTemplateFingerSlots> slots;
  slots[3] = MakeFinger({8, 9, 4, 100, true, 0});
  std::vector<uint8_t> package;
  ASSERT_EQ(packages.BuildCivilMatchStoragePackage(slots, package), 0);
  const std::vector<uint8_t> plain = Plain(package);
  ASSERT_EQ(plain.size(), 27u + 11 + 72 + 4 + 100);
  EXPECT_TRUE(std::all_of(plain.begin(), plain.begin() + 26, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(plain[26], 1);
  EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 27, plain.begin() + 38),
            (std::vector<uint8_t>{8, 0, 9, 72, 0, 4, 0, 100, 0, 0, 0}));
  EXPECT_TRUE(std::equal(slots[3].Vector.begin(), slots[3].Vector.end(), plain.begin() + 27 + 11 + 72 + 4));
}

TEST(OlderHeads, ZeroPrefixedHeadWithStaticData) {
  // Three zero bytes, the core, the additional-data length, texts, fingers, additional data.
  std::vector<uint8_t> p(3, 0);
  Append(p, HandBuiltCore("OLDCAPTURE", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3}, 2));
  Append(p, {5, 0, 0, 0});
  Append(p, {'N', 'o', 'A', 'd', 'd'});
  Append(p, HandBuiltFinger(7, 40));
  Append(p, HandBuiltFinger(4, 41));
  Append(p, {'E', 'X', 'T', 'R', 'A'});

  RecordingPackages packages;
  Applicant a;
  ImageReaderPlaces places;
  ASSERT_EQ(ReadWithStatic(packages, p, true, a, places, false), 0);
  EXPECT_EQ(a.CaptureIdentifier, "OLDCAPTURE");
  EXPECT_EQ(a.SearchType, 0x1234);
  EXPECT_EQ(a.Gender, 1);
  EXPECT_EQ(a.PopulationGroup, 6);
  EXPECT_EQ(a.RequestReference, 0x12345678u);
  EXPECT_EQ(a.DateOfBirth, 19803157);
  EXPECT_EQ(a.DateFingerprintTaken, -1);
  EXPECT_EQ(a.Texts[ST_Name], "No");
  EXPECT_EQ(a.Texts[ST_Additional], "Add");
  ExpectHandBuiltFinger(places, 0, 7, 40);
  ExpectHandBuiltFinger(places, 1, 4, 41);
  EXPECT_EQ(places.UsableFingerCount, 1);
  EXPECT_EQ(places.AdditionalData, (std::vector<uint8_t>{'E', 'X', 'T', 'R', 'A'}));
}

TEST(OlderHeads, ZeroPrefixedHeadWithoutStaticData) {
  // With no identifier the zero prefix is told by the empty ninth text length at byte 47.
  std::vector<uint8_t> p(3, 0);
  Append(p, HandBuiltCore("", {}, 1));
  Append(p, {1, 0, 0, 0});
  Append(p, HandBuiltFinger(2, 90));
  p.push_back('Z');

  RecordingPackages packages;
  ImageReaderPlaces places;
  ASSERT_EQ(ReadCompressed(packages, Compressed(p), places, false), 0);
  ExpectHandBuiltFinger(places, 0, 2, 90);
  EXPECT_EQ(places.AdditionalDataSize, 1u);
  EXPECT_EQ(places.AdditionalData, std::vector<uint8_t>{'Z'});

  std::array<FingerData, kSearchFingerSlots> search;
  ASSERT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchImageData(Compressed(p), search), 0);
  EXPECT_EQ(search[0].FingerNumber, 2);
  EXPECT_EQ(search[0].Image, std::vector<uint8_t>(4, 'i'));
}

TEST(OlderHeads, BareCoreHasNoAdditionalData) {
  std::vector<uint8_t> p = HandBuiltCore("BARE-CORE", {0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1);
  Append(p, {'S', 'u', 'r', 0});  // a zero byte ends the text; the next one starts after 4 bytes
  Append(p, HandBuiltFinger(1, 12));
  Append(p, {1, 2, 3});  // trailing bytes are not additional data

  RecordingPackages packages;
  Applicant a;
  ImageReaderPlaces places;
  ASSERT_EQ(ReadWithStatic(packages, p, true, a, places, false), 0);
  EXPECT_EQ(a.CaptureIdentifier, "BARE-CORE");
  EXPECT_EQ(a.Texts[ST_Surname], "Sur");
  EXPECT_EQ(a.RequestReference, 0x12345678u);
  ExpectHandBuiltFinger(places, 0, 1, 12);
  EXPECT_EQ(places.AdditionalDataSize, 0u);
  EXPECT_TRUE(places.AdditionalData.empty());
}
