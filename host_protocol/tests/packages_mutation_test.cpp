// Damaged packages: truncations and bad lengths each give their code, and never a crash or a
// read beyond the bytes given (each package sits in a buffer of exactly its size, so the
// address sanitizer sees any over-read).
#include <functional>

#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/PackagesTestSupport.h"

using namespace packages_test;

namespace {

// Two fingers with templates and images, the applicant's texts and 20 bytes of additional data.
struct GoodPackage {
  std::vector<uint8_t> bytes;
  size_t texts = 0;        // bytes of all texts
  size_t firstRecord = 0;  // offset of the first finger record
  size_t secondRecord = 0;
};

GoodPackage MakeGoodPackage() {
  RecordingPackages packages;
  FingerSlots<FingerData> slots;
  slots[0] = MakeFinger({1, 50, 40, 120, true, 300});
  slots[1] = MakeFinger({7, 60, 40, 120, true, 300});
  GoodPackage good;
  EXPECT_EQ(BuildWithStatic(packages, SomeApplicant(), slots, good.bytes, Pattern(20, 9), false, nullptr), 0);
  for (const auto& t : SomeApplicant().Texts) good.texts += t.size();
  good.firstRecord = STRUCT_CIVIL_MATCH_FIX_V3::Size + good.texts;
  good.secondRecord = good.firstRecord + 11 + 72 + 40 + 120 + 300;
  return good;
}

using Mutation = std::function<void(std::vector<uint8_t>& p, const GoodPackage& good)>;

struct ImageMutation {
  const char* name;
  Mutation mutate;
  int16_t withStatic;   // code of the reader with static data
  const char* message;  // its report, nullptr for none
  std::string messageLow;
  int16_t compressed;   // ReadCivilMatchImageStoragePackage on the compressed form
  int16_t searchData;   // ..._ReturnSearchData on the compressed form
  int16_t searchImage;  // ..._ReturnSearchImageData on the compressed form
};

Mutation Cut(size_t size) {
  return [size](std::vector<uint8_t>& p, const GoodPackage&) { p.resize(size); };
}
Mutation SetByte(size_t at, uint8_t value) {
  return [at, value](std::vector<uint8_t>& p, const GoodPackage&) { p[at] = value; };
}
Mutation InRecord(bool second, size_t field, uint16_t value, bool wide) {
  return [=](std::vector<uint8_t>& p, const GoodPackage& good) {
    const size_t record = second ? good.secondRecord : good.firstRecord;
    if (wide)
      WireWriter(p).U16(record + field, value);
    else
      p[record + field] = static_cast<uint8_t>(value);
  };
}

const size_t kGender = STRUCT_CIVIL_MATCH_FIX_V3::OffsetCore + STRUCT_CIVIL_MATCH_FIX_V2::OffsetGender;
const size_t kPopulation = STRUCT_CIVIL_MATCH_FIX_V3::OffsetCore + STRUCT_CIVIL_MATCH_FIX_V2::OffsetPopulationGroup;
const size_t kFingerCount = STRUCT_CIVIL_MATCH_FIX_V3::OffsetCore + STRUCT_CIVIL_MATCH_FIX_V2::OffsetNumberOfFingers;
const size_t kAdditionalSize = STRUCT_CIVIL_MATCH_FIX_V3::OffsetAdditionalDataSize;

const ImageMutation kImageMutations[] = {
    {"cut to 58 bytes", Cut(58), -400, "Invalid package size", "None", -400, -400, -400},
    {"current head cut to 67 bytes", Cut(67), -400, nullptr, "", -400, -400, -400},
    {"reserved byte not 0", SetByte(4, 1), -441, "Invalid structure version", "", -441, -441, -441},
    {"gender 0", SetByte(kGender, 0), -87, "Invalid gender", "None", 0, 0, 0},
    {"population group 8", SetByte(kPopulation, 8), -88, "Invalid population group", "None", 0, 0, 0},
    {"identifier of 3 characters", SetByte(5 + 3, 0), -84, "Invalid capture identifier length", "Capture identifier", 0,
     0, 0},
    {"no fingers", SetByte(kFingerCount, 0), -401, "Invalid number of fingers", "None", -401, -401, -401},
    {"eleven fingers", SetByte(kFingerCount, 11), -401, "Invalid number of fingers", "None", -401, -401, -401},
    {"cut inside the texts", [](std::vector<uint8_t>& p, const GoodPackage& good) { p.resize(good.firstRecord - 1); },
     -400, "Invalid package size", "Static data", -400, -400, -400},
    {"cut inside a record", [](std::vector<uint8_t>& p, const GoodPackage& good) { p.resize(good.secondRecord + 5); },
     -403, "Invalid finger data (2)", "None", -403, -403, -403},
    {"finger number 0", InRecord(false, 0, 0, false), -402, "Invalid finger data (1)", "None", -402, 0, 0},
    {"finger number 11", InRecord(false, 0, 11, false), -402, "Invalid finger data (1)", "None", -402, 0, 0},
    {"record without data",
     [](std::vector<uint8_t>& p, const GoodPackage& good) {
       // The last record, so the bytes after it are the additional data again.
       std::fill_n(p.begin() + static_cast<std::ptrdiff_t>(good.secondRecord + 3), 8, uint8_t{0});
       p.erase(p.begin() + static_cast<std::ptrdiff_t>(good.secondRecord + 11),
               p.begin() + static_cast<std::ptrdiff_t>(good.secondRecord + 11 + 72 + 40 + 120 + 300));
     },
     -402, "Invalid finger data (1)", "None", -402, -407, -408},
    {"image size past the end", InRecord(true, 9, 0xFFFF, true), -403, "Invalid finger data (2)", "None", -403, -403,
     -403},
    {"classification size past the end", InRecord(true, 3, 0xFFFF, true), -403, "Invalid finger data (2)", "None", -403,
     -403, -403},
    {"only fingers of quality 255",
     [](std::vector<uint8_t>& p, const GoodPackage& good) {
       p[good.firstRecord + 2] = 255;
       p[good.secondRecord + 2] = 255;
     },
     -409, "Invalid number of valid fingers", "None", -409, -410, -410},
    {"additional data past the end",
     [](std::vector<uint8_t>& p, const GoodPackage&) { WireWriter(p).U32(kAdditionalSize, 21); }, -404,
     "Invalid additional data - Size beyond package", "AdditionalDataSize = 21", -404, 0, 0},
    {"additional data of 4 GiB",
     [](std::vector<uint8_t>& p, const GoodPackage&) { WireWriter(p).U32(kAdditionalSize, 0xFFFFFFFF); }, -404,
     "Invalid additional data - Size beyond package", "AdditionalDataSize = 4294967295", -404, 0, 0},
    {"cut inside the additional data", [](std::vector<uint8_t>& p, const GoodPackage&) { p.pop_back(); }, -404,
     "Invalid additional data - Size beyond package", "AdditionalDataSize = 20", -404, 0, 0},
};

// A copy on the heap of exactly its size.
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  return copy;
}

void ExpectNothingHandedOut(const ImageReaderPlaces& places) {
  ExpectFingers(places, {}, true);
  EXPECT_EQ(places.AdditionalDataSize, 0u);
  EXPECT_TRUE(places.AdditionalData.empty());
}

}  // namespace

TEST(ImagePackageMutations, EachGivesItsCode) {
  const GoodPackage good = MakeGoodPackage();
  for (const ImageMutation& m : kImageMutations) {
    SCOPED_TRACE(m.name);
    std::vector<uint8_t> p = good.bytes;
    m.mutate(p, good);
    const auto exact = Exact(p);
    const std::span<const uint8_t> bytes(exact.get(), p.size());

    RecordingPackages packages;
    Applicant a;
    ImageReaderPlaces places;
    places.Minutia[3] = {1, 2};  // held before the call: released whatever the outcome
    EXPECT_EQ(ReadWithStatic(packages, bytes, true, a, places, false), m.withStatic);
    if (m.withStatic != 0) ExpectNothingHandedOut(places);
    if (m.message != nullptr) {
      ASSERT_EQ(packages.reports.size(), 1u);
      EXPECT_EQ(packages.reports[0].Method, "ReadCivilMatchImageStoragePackageWithStatic");
      EXPECT_EQ(packages.reports[0].Message, m.message);
      EXPECT_EQ(packages.reports[0].MessageLow, m.messageLow);
      EXPECT_EQ(packages.reports[0].Code, m.withStatic);
      EXPECT_TRUE(packages.reports[0].IsError);
    } else {
      EXPECT_TRUE(packages.reports.empty());
    }
    // Validating without any place refuses the same packages.
    EXPECT_EQ(ValidateWithStatic(packages, bytes, false), m.withStatic);

    // The readers of the compressed form report only a wrong structure version.
    packages.reports.clear();
    const std::vector<uint8_t> compressed = Compressed(p);
    ImageReaderPlaces compressedPlaces;
    EXPECT_EQ(ReadCompressed(packages, compressed, compressedPlaces, false), m.compressed);
    if (m.compressed != 0) ExpectNothingHandedOut(compressedPlaces);
    std::array<FingerData, kSearchFingerSlots> search;
    EXPECT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchData(compressed, search), m.searchData);
    if (m.searchData != 0) {
      EXPECT_EQ(search, (std::array<FingerData, kSearchFingerSlots>{}));
    }
    EXPECT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchImageData(compressed, search), m.searchImage);
    const size_t structureReports = m.compressed == -441 ? 3 : 0;
    ASSERT_EQ(packages.reports.size(), structureReports);
    for (const Report& r : packages.reports) EXPECT_EQ(r.Message, "Invalid structure version");
  }
}

TEST(ImagePackageMutations, EveryTruncationIsRefused) {
  const GoodPackage good = MakeGoodPackage();
  RecordingPackages packages;
  for (size_t size = 0; size < good.bytes.size(); ++size) {
    const std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + static_cast<std::ptrdiff_t>(size));
    const auto exact = Exact(cut);
    const std::span<const uint8_t> bytes(exact.get(), size);
    Applicant a;
    ImageReaderPlaces places;
    ASSERT_LT(ReadWithStatic(packages, bytes, true, a, places, true), 0) << size;
    ASSERT_LT(ReadCompressed(packages, Compressed(cut), places, true), 0) << size;
    // The search readers do not look at the additional data, so only their not crashing counts.
    std::array<FingerData, kSearchFingerSlots> search;
    packages.ReadCivilMatchImageStoragePackage_ReturnSearchData(Compressed(cut), search);
    packages.ReadCivilMatchImageStoragePackage_ReturnSearchImageData(Compressed(cut), search);
  }
}

TEST(CompressedReaders, RefuseWhatDoesNotInflate) {
  const GoodPackage good = MakeGoodPackage();
  std::vector<uint8_t> corrupt = Compressed(good.bytes);
  corrupt[corrupt.size() / 2] ^= 0x55;
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"nothing", {}}, {"the plain package", good.bytes}, {"a corrupt stream", corrupt}};
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    RecordingPackages packages;
    ImageReaderPlaces places;
    EXPECT_EQ(ReadCompressed(packages, input, places, false), -46);
    ASSERT_EQ(packages.reports.size(), 1u);
    EXPECT_EQ(packages.reports[0].Method, "ReadCivilMatchImageStoragePackage");
    EXPECT_EQ(packages.reports[0].Message, "Uncompress data failed");
    EXPECT_EQ(packages.reports[0].MessageLow, "");
    std::array<FingerData, kSearchFingerSlots> search;
    EXPECT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchData(input, search), -46);
    EXPECT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchImageData(input, search), -46);
    std::array<FingerData, kTemplateFingerSlots> templates;
    EXPECT_EQ(packages.ReadCivilMatchStoragePackage(input, templates), -46);
    EXPECT_EQ(packages.reports.size(), 1u);
  }
}

TEST(SearchReaders, ReturnAtMostSixMatcherFingersInPackageOrder) {
  RecordingPackages packages;
  FingerSlots<FingerData> slots;
  const uint16_t numbers[] = {4, 8, 7, 6, 3, 2, 1, 8, 5, 2};
  for (size_t k = 0; k < kFingerSlots; ++k) slots[k] = MakeFinger({numbers[k], 30, 40, 120, true, 90});
  std::vector<uint8_t> package;
  ASSERT_EQ(packages.BuildCivilMatchImageStoragePackage(slots, package, 0, nullptr, false, nullptr), 0);

  std::array<FingerData, kSearchFingerSlots> search;
  ASSERT_EQ(packages.ReadCivilMatchImageStoragePackage_ReturnSearchImageData(package, search), 0);
  const uint16_t expected[] = {8, 7, 6, 3, 2, 1};
  for (size_t k = 0; k < kSearchFingerSlots; ++k) {
    EXPECT_EQ(search[k].FingerNumber, expected[k]);
    EXPECT_EQ(search[k].Image, slots[k + 1].Image);
  }
}

namespace {

// Six template fingers; finger k's data ends, by the reader's reckoning, at End(k).
struct GoodTemplatePackage {
  std::vector<uint8_t> plain;
  std::array<FingerData, kTemplateFingerSlots> fingers;

  size_t Record(size_t k) const {
    size_t at = 27;
    for (size_t j = 0; j < k; ++j) at += 83 + fingers[j].Minutia.size() + fingers[j].Vector.size();
    return at;
  }
  size_t End(size_t k) const {
    size_t end = 27 + 11 * 6 + 72 * (k + 1);
    for (size_t j = 0; j <= k; ++j) end += fingers[j].Minutia.size() + fingers[j].Vector.size();
    return end;
  }
};

GoodTemplatePackage MakeGoodTemplatePackage() {
  GoodTemplatePackage good;
  const uint16_t numbers[] = {1, 2, 3, 6, 7, 8};
  for (size_t k = 0; k < kTemplateFingerSlots; ++k)
    good.fingers[k] = MakeFinger({numbers[k], static_cast<uint16_t>(k + 1), 10 + k, 100 + k, true, 0});
  RecordingPackages packages;
  std::vector<uint8_t> package;
  EXPECT_EQ(packages.BuildCivilMatchStoragePackage(good.fingers, package), 0);
  good.plain = Plain(package);
  return good;
}

int16_t ReadTemplates(const std::vector<uint8_t>& plain, std::array<FingerData, kTemplateFingerSlots>& got) {
  RecordingPackages packages;
  const int16_t code = packages.ReadCivilMatchStoragePackage(Compressed(plain), got);
  EXPECT_TRUE(packages.reports.empty());
  return code;
}

}  // namespace

TEST(TemplatePackageMutations, HeadAndCount) {
  const GoodTemplatePackage good = MakeGoodTemplatePackage();
  std::array<FingerData, kTemplateFingerSlots> got;
  EXPECT_EQ(ReadTemplates({good.plain.begin(), good.plain.begin() + 37}, got), -400);
  for (uint8_t count : {0, 7, 255}) {
    std::vector<uint8_t> p = good.plain;
    p[26] = count;
    EXPECT_EQ(ReadTemplates(p, got), -401) << int{count};
  }
}

TEST(TemplatePackageMutations, EachFingerHasItsOwnCodes) {
  const GoodTemplatePackage good = MakeGoodTemplatePackage();
  const int16_t invalid[] = {-402, -412, -422, -432, -442, -442};
  const int16_t beyond[] = {-403, -413, -423, -433, -443, -443};
  const std::pair<const char*, std::function<void(std::span<uint8_t> record)>> faults[] = {
      {"finger 4", [](std::span<uint8_t> r) { r[0] = 4; }},
      {"finger 10", [](std::span<uint8_t> r) { r[0] = 10; }},
      {"quality 0", [](std::span<uint8_t> r) { r[2] = 0; }},
      {"no minutiae", [](std::span<uint8_t> r) { WireWriter(r).U16(5, 0); }},
      {"no vector", [](std::span<uint8_t> r) { WireWriter(r).U16(7, 0); }},
  };
  for (size_t k = 0; k < kTemplateFingerSlots; ++k) {
    SCOPED_TRACE("finger " + std::to_string(k));
    for (const auto& [name, fault] : faults) {
      std::vector<uint8_t> p = good.plain;
      fault(std::span(p).subspan(good.Record(k)));
      std::array<FingerData, kTemplateFingerSlots> got;
      EXPECT_EQ(ReadTemplates(p, got), invalid[k]) << name;
      // What was read before the refused finger stays with the caller.
      for (size_t j = 0; j < k; ++j) EXPECT_EQ(got[j], good.fingers[j]) << name;
    }
    if (k > 0) {
      std::vector<uint8_t> p = good.plain;
      p[good.Record(k)] = good.fingers[k - 1].FingerNumber;  // the same finger twice
      std::array<FingerData, kTemplateFingerSlots> got;
      EXPECT_EQ(ReadTemplates(p, got), invalid[k]) << "repeated finger";
    }
    std::array<FingerData, kTemplateFingerSlots> got;
    EXPECT_EQ(
        ReadTemplates({good.plain.begin(), good.plain.begin() + static_cast<std::ptrdiff_t>(good.End(k) - 1)}, got),
        beyond[k])
        << "cut";
    std::vector<uint8_t> p = good.plain;
    WireWriter(p).U16(good.Record(k) + 7, 0xFFFF);
    EXPECT_EQ(ReadTemplates(p, got), beyond[k]) << "vector size past the end";
  }
}

TEST(TemplatePackageMutations, EveryTruncationIsRefused) {
  const GoodTemplatePackage good = MakeGoodTemplatePackage();
  for (size_t size = 0; size < good.plain.size(); ++size) {
    std::array<FingerData, kTemplateFingerSlots> got;
    ASSERT_LT(ReadTemplates({good.plain.begin(), good.plain.begin() + static_cast<std::ptrdiff_t>(size)}, got), 0)
        << size;
  }
}
