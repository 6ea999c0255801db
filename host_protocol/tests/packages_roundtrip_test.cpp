// Round trips of the storage packages through each builder and its readers, field by field,
// and the builders' refusals.
#include <map>

#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/PackagesTestSupport.h"

using namespace packages_test;

namespace {

enum class Texts { Empty, Full, Some };

struct ImageCase {
  const char* name;
  std::map<size_t, FingerShape> slots;  // builder slot -> finger
  bool supervisorOverride;
  uint16_t usable;
  Texts texts;
  size_t additionalDataSize;
  int16_t searchDataCode;   // of ReadCivilMatchImageStoragePackage_ReturnSearchData
  int16_t searchImageCode;  // of ..._ReturnSearchImageData
};

// Shapes: {number, quality, minutiae, vector, classification, image}.
const ImageCase kImageCases[] = {
    {"one template finger", {{0, {1, 60, 40, 120, true, 0}}}, false, 1, Texts::Some, 0, 0, -408},
    {"two image-only fingers",
     {{1, {2, 80, 0, 0, false, 700}}, {6, {7, 20, 0, 0, false, 64}}},
     false,
     2,
     Texts::Empty,
     0,
     -407,
     0},
    {"three fingers with templates and images",
     {{2, {3, 1, 30, 200, true, 900}}, {5, {6, 99, 1, 100, true, 1}}, {9, {8, 100, 250, 400, true, 2000}}},
     false,
     3,
     Texts::Full,
     1500,
     0,
     0},
    {"six fingers in scattered slots",
     {{0, {6, 10, 40, 120, true, 300}},
      {2, {1, 20, 41, 121, true, 301}},
      {3, {8, 30, 42, 122, true, 302}},
      {5, {2, 40, 43, 123, true, 303}},
      {7, {7, 50, 44, 124, true, 304}},
      {9, {3, 60, 45, 125, true, 305}}},
     false,
     6,
     Texts::Some,
     17,
     0,
     0},
    {"ten fingers, four the matcher does not use",
     {{0, {1, 5, 0, 0, false, 80}},
      {1, {2, 5, 0, 0, false, 81}},
      {2, {3, 5, 0, 0, false, 82}},
      {3, {4, 5, 0, 0, false, 83}},
      {4, {5, 5, 0, 0, false, 84}},
      {5, {6, 5, 0, 0, false, 85}},
      {6, {7, 5, 0, 0, false, 86}},
      {7, {8, 5, 0, 0, false, 87}},
      {8, {9, 5, 0, 0, false, 88}},
      {9, {10, 5, 0, 0, false, 89}}},
     false,
     6,
     Texts::Empty,
     0,
     -407,
     0},
    {"quality 255 beside a usable finger",
     {{0, {1, 255, 40, 120, true, 50}}, {1, {2, 254, 40, 120, true, 50}}},
     false,
     1,
     Texts::Some,
     0,
     0,
     0},
    {"only quality 255, supervisor override", {{4, {6, 255, 40, 120, true, 50}}}, true, 0, Texts::Full, 3, -410, -410},
    {"only fingers the matcher does not use, supervisor override",
     {{3, {4, 70, 40, 120, true, 50}}, {4, {9, 70, 40, 120, true, 50}}},
     true,
     0,
     Texts::Empty,
     0,
     -410,
     -410},
    // Small enough that the plain package is under the size from which messages are compressed.
    {"one tiny image finger", {{0, {1, 60, 0, 0, false, 5}}}, false, 1, Texts::Empty, 0, -407, 0},
};

Applicant ApplicantWith(Texts texts) {
  Applicant a = SomeApplicant();
  for (size_t i = 0; i < kStaticTextCount; ++i) {
    if (texts == Texts::Empty) a.Texts[i].clear();
    // 8-bit characters pass unchanged; a full text is as long as its one-byte length allows.
    if (texts == Texts::Full) a.Texts[i] = std::string(kMaxStaticTextLength, static_cast<char>(0xC0 + i));
  }
  return a;
}

FingerSlots<FingerData> SlotsOf(const ImageCase& c) {
  FingerSlots<FingerData> slots;
  for (const auto& [slot, shape] : c.slots) slots[slot] = MakeFinger(shape);
  return slots;
}

// What the search readers give back: the matcher's fingers in package order, at most six.
std::vector<FingerData> SearchFingers(const std::vector<FingerData>& present) {
  std::vector<FingerData> chosen;
  for (const FingerData& f : present)
    if (TCivilMatchPackages::UsableMatcherFinger(static_cast<int16_t>(f.FingerNumber)) && chosen.size() < 6)
      chosen.push_back(f);
  return chosen;
}

}  // namespace

TEST(ImagePackageRoundTrip, WithStaticDataFieldByField) {
  for (const ImageCase& c : kImageCases) {
    SCOPED_TRACE(c.name);
    RecordingPackages packages;
    const Applicant applicant = ApplicantWith(c.texts);
    const auto slots = SlotsOf(c);
    const auto present = PresentFingers(slots);
    const auto additional = Pattern(c.additionalDataSize, 0x5A);

    std::vector<uint8_t> package{1, 2, 3};  // whatever it held is replaced
    uint16_t usable = 99;
    ASSERT_EQ(BuildWithStatic(packages, applicant, slots, package, additional, c.supervisorOverride, &usable), 0);
    EXPECT_EQ(usable, c.usable);
    size_t length = STRUCT_CIVIL_MATCH_FIX_V3::Size + c.additionalDataSize;
    for (const auto& t : applicant.Texts) length += t.size();
    for (const auto& f : present)
      length += STRUCT_FINGER_FIX::Size + f.Clasification.size() + f.Minutia.size() + f.Vector.size() + f.Image.size();
    EXPECT_EQ(package.size(), length);

    for (bool returnData : {true, false}) {
      SCOPED_TRACE(returnData ? "ReturnData" : "sizes only");
      Applicant got;
      ImageReaderPlaces places;
      ASSERT_EQ(ReadWithStatic(packages, package, returnData, got, places, c.supervisorOverride), 0);
      EXPECT_EQ(got, applicant);
      ExpectFingers(places, present, returnData);
      EXPECT_EQ(places.UsableFingerCount, c.usable);
      EXPECT_EQ(places.AdditionalDataSize, c.additionalDataSize);
      EXPECT_EQ(places.AdditionalData, additional);
    }
    EXPECT_EQ(ValidateWithStatic(packages, package, c.supervisorOverride), 0);
    EXPECT_TRUE(packages.reports.empty());
  }
}

TEST(ImagePackageRoundTrip, CompressedThroughEveryReader) {
  for (const ImageCase& c : kImageCases) {
    SCOPED_TRACE(c.name);
    RecordingPackages packages;
    const auto slots = SlotsOf(c);
    const auto present = PresentFingers(slots);
    const auto additional = Pattern(c.additionalDataSize, 0x33);

    std::vector<uint8_t> package;
    uint16_t usable = 99;
    ASSERT_EQ(packages.BuildCivilMatchImageStoragePackage(slots, package, static_cast<uint32_t>(additional.size()),
                                                          additional.data(), c.supervisorOverride, &usable),
              0);
    EXPECT_EQ(usable, c.usable);
    // Stored compressed however small: the u32 plain length, then the zlib stream.
    const std::vector<uint8_t> plain = Plain(package);
    EXPECT_EQ(WireReader(package).U32(0), plain.size());
    EXPECT_TRUE(std::all_of(plain.begin() + STRUCT_CIVIL_MATCH_FIX_V3::OffsetCore,
                            plain.begin() + STRUCT_CIVIL_MATCH_FIX_V2::OffsetNumberOfFingers + 5,
                            [](uint8_t b) { return b == 0; }))
        << "no static data in the head";

    ImageReaderPlaces places;
    ASSERT_EQ(ReadCompressed(packages, package, places, c.supervisorOverride), 0);
    ExpectFingers(places, present, true);
    EXPECT_EQ(places.UsableFingerCount, c.usable);
    EXPECT_EQ(places.AdditionalDataSize, c.additionalDataSize);
    EXPECT_EQ(places.AdditionalData, additional);

    const auto chosen = SearchFingers(present);
    std::array<FingerData, kSearchFingerSlots> search;
    ASSERT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchData(package, search), c.searchDataCode);
    for (size_t k = 0; k < kSearchFingerSlots && c.searchDataCode == 0; ++k) {
      FingerData want = k < chosen.size() ? chosen[k] : FingerData{};
      want.Image.clear();
      EXPECT_EQ(search[k], want) << "search place " << k;
    }
    ASSERT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchImageData(package, search), c.searchImageCode);
    for (size_t k = 0; k < kSearchFingerSlots && c.searchImageCode == 0; ++k) {
      FingerData want;
      if (k < chosen.size()) {
        want.FingerNumber = chosen[k].FingerNumber;
        want.FingerQuality = chosen[k].FingerQuality;
        want.Image = chosen[k].Image;
      }
      EXPECT_EQ(search[k], want) << "search place " << k;
    }
    EXPECT_TRUE(packages.reports.empty());
  }
}

TEST(ImagePackageRoundTrip, UnusableFingersNeedTheSupervisorOverride) {
  RecordingPackages packages;
  FingerSlots<FingerData> slots;
  slots[3] = TemplateFinger(1, 255);
  std::vector<uint8_t> package;

  EXPECT_EQ(BuildWithStatic(packages, SomeApplicant(), slots, package, {}, false, nullptr), -81);
  EXPECT_TRUE(package.empty());
  EXPECT_EQ(packages.BuildCivilMatchImageStoragePackage(slots, package, 0, nullptr, false, nullptr), -81);
  ASSERT_EQ(packages.reports.size(), 2u);
  EXPECT_EQ(packages.reports[0].Method, "BuildCivilMatchImageStoragePackageWithStatic");
  EXPECT_EQ(packages.reports[1].Method, "BuildCivilMatchImageStoragePackage");
  for (const Report& r : packages.reports) {
    EXPECT_EQ(r.Message, "Invalid number of usable fingers");
    EXPECT_EQ(r.Code, -81);
    EXPECT_TRUE(r.IsError);
    EXPECT_EQ(r.Level, 0);
  }

  std::vector<uint8_t> compressed;
  ASSERT_EQ(BuildWithStatic(packages, SomeApplicant(), slots, package, {}, true, nullptr), 0);
  ASSERT_EQ(packages.BuildCivilMatchImageStoragePackage(slots, compressed, 0, nullptr, true, nullptr), 0);
  Applicant a;
  ImageReaderPlaces places;
  EXPECT_EQ(ReadWithStatic(packages, package, true, a, places, false), -409);
  ExpectFingers(places, {}, true);  // nothing handed out stays behind
  EXPECT_EQ(packages.reports.back().Message, "Invalid number of valid fingers");
  EXPECT_EQ(ReadCompressed(packages, compressed, places, false), -409);
  ExpectFingers(places, {}, true);
}

TEST(ImagePackageRoundTrip, EmptySlotsAndAdditionalDataWithoutSizeWriteNothing) {
  RecordingPackages packages;
  FingerSlots<FingerData> slots;
  slots[4] = TemplateFinger(2);
  // A slot without a finger number holds no finger, whatever else it holds.
  slots[1] = TemplateFinger(3);
  slots[1].FingerNumber = 0;
  const std::vector<uint8_t> block(10, 'x');

  std::vector<uint8_t> package;
  ASSERT_EQ(
      packages.BuildCivilMatchImageStoragePackageWithStatic(1, "ABCD", "", "", "", "", "", 0, "", "", 0, "", "", "", "",
                                                            0, 1, 1, slots, package, 0, block.data(), false, nullptr),
      0);
  EXPECT_EQ(package.size(), STRUCT_CIVIL_MATCH_FIX_V3::Size + STRUCT_FINGER_FIX::Size + 72 + 40 + 120);
  EXPECT_EQ(package[STRUCT_CIVIL_MATCH_FIX_V3::OffsetCore + STRUCT_CIVIL_MATCH_FIX_V2::OffsetNumberOfFingers], 1);
  EXPECT_EQ(WireReader(package).U32(STRUCT_CIVIL_MATCH_FIX_V3::OffsetAdditionalDataSize), 0u);
}

TEST(ImagePackageReaders, ReturnOnlyWhatIsAskedFor) {
  RecordingPackages packages;
  FingerSlots<FingerData> slots;
  slots[0] = MakeFinger({1, 50, 40, 120, true, 200});
  const std::vector<uint8_t> additional(30, 7);
  std::vector<uint8_t> package;
  ASSERT_EQ(packages.BuildCivilMatchImageStoragePackage(slots, package, 30, additional.data(), false, nullptr), 0);

  // The compressed reader returns a part's buffer only with its size place, and the additional
  // data only when both of its places are given.
  FingerSlots<uint16_t> imageSize{};
  FingerSlots<std::vector<uint8_t>> image, minutia;
  FingerOutputs out;
  out.ImageSize = &imageSize;
  out.Image = &image;
  out.Minutia = &minutia;  // without MinutiaSize
  uint32_t additionalSize = 5;
  EXPECT_EQ(packages.ReadCivilMatchImageStoragePackage(package, out, &additionalSize, nullptr, false, nullptr), 0);
  EXPECT_EQ(imageSize[0], 200);
  EXPECT_EQ(image[0], slots[0].Image);
  EXPECT_TRUE(minutia[0].empty());
  EXPECT_EQ(additionalSize, 0u);
}

TEST(ImagePackageBuilders, RefuseInvalidInput) {
  const auto with = [](uint16_t number, auto change) {
    FingerSlots<FingerData> slots;
    slots[2] = MakeFinger({number, 50, 40, 120, true, 200});
    change(slots[2]);
    return slots;
  };
  const auto same = [](FingerData&) {};
  struct Case {
    const char* name;
    Applicant applicant;
    FingerSlots<FingerData> slots;
    uint32_t additionalSizeWithoutBuffer;
    int16_t code;
    const char* message;
    std::string messageLow;
    bool reportedWithoutStaticData;
  };
  Applicant shortId = SomeApplicant(), longId = SomeApplicant(), gender = SomeApplicant(), population = SomeApplicant(),
            longText = SomeApplicant();
  shortId.CaptureIdentifier = "ABC";
  longId.CaptureIdentifier = std::string(21, 'I');
  gender.Gender = 5;
  population.PopulationGroup = 0;
  longText.Texts[ST_ReceiptNumber] = std::string(256, 'r');
  const Applicant good = SomeApplicant();
  const Case cases[] = {
      {"identifier of 3", shortId, with(1, same), 0, -84, "Invalid capture identifier length", "Capture identifier",
       false},
      {"identifier of 21", longId, with(1, same), 0, -84, "Invalid capture identifier length", "Capture identifier",
       false},
      {"gender 5", gender, with(1, same), 0, -87, "Invalid gender", "None", false},
      {"population group 0", population, with(1, same), 0, -88, "Invalid population group", "None", false},
      {"text of 256 bytes", longText, with(1, same), 0, -85, "Invalid static data length", "ReceiptNumber", false},
      {"finger without vector or image", good,
       with(1,
            [](FingerData& f) {
              f.Vector.clear();
              f.Image.clear();
            }),
       0, -82, "Invalid finger input data", "", false},
      {"vector without classification", good, with(1, [](FingerData& f) { f.Clasification.clear(); }), 0, -82,
       "Invalid finger input data", "", false},
      {"vector without minutiae", good, with(1, [](FingerData& f) { f.Minutia.clear(); }), 0, -82,
       "Invalid finger input data", "", false},
      {"classification not 72 bytes", good, with(1, [](FingerData& f) { f.Clasification.resize(71); }), 0, -82,
       "Invalid finger input data", "", false},
      {"image beyond a 16-bit size", good, with(1, [](FingerData& f) { f.Image.resize(65536); }), 0, -82,
       "Invalid finger input data", "", false},
      {"no usable finger", good, with(4, same), 0, -81, "Invalid number of usable fingers", "", true},
      {"additional data size without buffer", good, with(1, same), 12, -440,
       "Invalid additional data - Size but no buffer", "AdditionalDataSize = 12", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPackages packages;
    std::vector<uint8_t> package{9};
    uint16_t usable = 9;
    const auto& a = c.applicant;
    const auto& t = a.Texts;
    EXPECT_EQ(packages.BuildCivilMatchImageStoragePackageWithStatic(
                  a.RequestReference, a.CaptureIdentifier, t[0], t[1], t[2], t[3], t[4], a.DateOfBirth, t[5], t[6],
                  a.DateFingerprintTaken, t[7], t[8], t[9], t[10], a.SearchType, a.Gender, a.PopulationGroup, c.slots,
                  package, c.additionalSizeWithoutBuffer, nullptr, false, &usable),
              c.code);
    EXPECT_TRUE(package.empty());
    EXPECT_EQ(usable, 0);
    ASSERT_EQ(packages.reports.size(), 1u);
    EXPECT_EQ(packages.reports[0].Method, "BuildCivilMatchImageStoragePackageWithStatic");
    EXPECT_EQ(packages.reports[0].Message, c.message);
    EXPECT_EQ(packages.reports[0].MessageLow, c.messageLow);
    EXPECT_EQ(packages.reports[0].Code, c.code);

    // Without static data only the finger and additional-data checks apply, and -82 is silent.
    packages.reports.clear();
    const bool fingerCheck = c.code == -82 || c.code == -81 || c.code == -440;
    package = {9};
    EXPECT_EQ(packages.BuildCivilMatchImageStoragePackage(c.slots, package, c.additionalSizeWithoutBuffer, nullptr,
                                                          false, &usable),
              fingerCheck ? c.code : 0);
    EXPECT_EQ(package.empty(), fingerCheck);
    EXPECT_EQ(packages.reports.size(), c.reportedWithoutStaticData ? 1u : 0u);
    if (c.reportedWithoutStaticData) {
      EXPECT_EQ(packages.reports[0].Method, "BuildCivilMatchImageStoragePackage");
      EXPECT_EQ(packages.reports[0].Message, c.message);
      EXPECT_EQ(packages.reports[0].MessageLow, c.messageLow);
    }
  }
}

TEST(TemplatePackageRoundTrip, OneToSixFingers) {
  const uint16_t numbers[] = {7, 1, 8, 2, 6, 3};
  for (size_t count = 1; count <= 6; ++count) {
    SCOPED_TRACE(std::to_string(count) + " fingers");
    RecordingPackages packages;
    std::array<FingerData, kTemplateFingerSlots> slots;
    std::vector<FingerData> present;
    // Fill from the last slot down, so empty slots come first.
    for (size_t k = 0; k < count; ++k) {
      FingerData& f = slots[kTemplateFingerSlots - count + k];
      f = MakeFinger({numbers[k], static_cast<uint16_t>(k == 0 ? 255 : 10 * k + 1), 30 * k + 5, 100 + 50 * k, true, 0});
      present.push_back(f);
    }
    std::vector<uint8_t> package;
    ASSERT_EQ(packages.BuildCivilMatchStoragePackage(slots, package), 0);
    size_t length = STRUCT_CIVIL_MATCH_FIX::Size;
    for (const auto& f : present) length += 83 + f.Minutia.size() + f.Vector.size();
    EXPECT_EQ(Plain(package).size(), length);

    std::array<FingerData, kTemplateFingerSlots> got;
    got[5].Minutia = {1, 2, 3};  // whatever the places held is released
    ASSERT_EQ(packages.ReadCivilMatchStoragePackage(package, got), 0);
    for (size_t k = 0; k < kTemplateFingerSlots; ++k) {
      FingerData want;
      want.Clasification.assign(kClasificationSize, 0);
      if (k < count) want = present[k];
      EXPECT_EQ(got[k], want) << "place " << k;
    }
    EXPECT_TRUE(packages.reports.empty());
  }
}

TEST(TemplatePackageBuilder, RefusesSilently) {
  const auto one = [](auto change) {
    std::array<FingerData, kTemplateFingerSlots> slots;
    slots[1] = TemplateFinger(2);
    change(slots[1]);
    return slots;
  };
  const std::pair<const char*, std::array<FingerData, kTemplateFingerSlots>> cases82[] = {
      {"quality 0", one([](FingerData& f) { f.FingerQuality = 0; })},
      {"quality 256", one([](FingerData& f) { f.FingerQuality = 256; })},
      {"vector of 99", one([](FingerData& f) { f.Vector.resize(99); })},
      {"no classification", one([](FingerData& f) { f.Clasification.clear(); })},
      {"minutiae beyond a 16-bit size", one([](FingerData& f) { f.Minutia.resize(65536); })},
  };
  RecordingPackages packages;
  std::vector<uint8_t> package;
  for (const auto& [name, slots] : cases82)
    EXPECT_EQ(packages.BuildCivilMatchStoragePackage(slots, package), -82) << name;
  EXPECT_EQ(packages.BuildCivilMatchStoragePackage({}, package), -81);
  EXPECT_TRUE(package.empty());
  // Minutiae may be any size, none included.
  EXPECT_EQ(packages.BuildCivilMatchStoragePackage(one([](FingerData& f) { f.Minutia.clear(); }), package), 0);
  EXPECT_TRUE(packages.reports.empty());
}

// A package with static data carries its eleven texts between the head and the finger records;
// the search readers step over them to reach the fingers.
TEST(SearchReaders, StepOverTheStaticTexts) {
  RecordingPackages packages;
  FingerSlots<FingerData> fingers{};
  fingers[0] = MakeFinger({1, 60, 30, 120, true, 40});
  fingers[1] = MakeFinger({7, 70, 20, 110, true, 50});
  std::vector<uint8_t> package;
  ASSERT_EQ(BuildWithStatic(packages, SomeApplicant(), fingers, package, {}, false, nullptr), 0);
  const std::vector<uint8_t> compressed = Compressed(package);

  std::array<FingerData, kSearchFingerSlots> search;
  ASSERT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchData(compressed, search), 0);
  EXPECT_EQ(search[0].FingerNumber, 1);
  EXPECT_EQ(search[0].Minutia, fingers[0].Minutia);
  EXPECT_EQ(search[0].Vector, fingers[0].Vector);
  EXPECT_EQ(search[1].FingerNumber, 7);
  EXPECT_EQ(search[1].Clasification, fingers[1].Clasification);

  ASSERT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchImageData(compressed, search), 0);
  EXPECT_EQ(search[0].Image, fingers[0].Image);
  EXPECT_EQ(search[1].Image, fingers[1].Image);
}
