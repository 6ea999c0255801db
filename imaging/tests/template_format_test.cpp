#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/TemplateFormat.h"
#include "imaging/TemplateMatching.h"

namespace {

using imaging::ExtractionSettings;
using imaging::FeatureSet;
using imaging::SingularPointList;

// A feature set of `count` minutiae spread over a columns x rows map of one orientation.
FeatureSet Features(int count, int columns, int rows, std::uint8_t orientation = 40) {
  FeatureSet fs;
  fs.count = count;
  fs.blockColumns = static_cast<std::uint8_t>(columns);
  fs.blockRows = static_cast<std::uint8_t>(rows);
  fs.blockMap.fill(imaging::kBlockBackground);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) fs.blockMap[r * imaging::kBlockMapSide + c] = orientation;
  for (int i = 0; i < std::min(count, imaging::kFeatureCapacity); ++i) {
    fs.x[i] = static_cast<std::int16_t>((i * 37) % (16 * columns));
    fs.y[i] = static_cast<std::int16_t>((i * 53) % (16 * rows));
    fs.angle[i] = static_cast<std::uint16_t>((i * 29) % 360);
    fs.quality[i] = static_cast<std::uint8_t>(i * 7 % 200);
    fs.type[i] = static_cast<std::uint8_t>(i % 2);
  }
  return fs;
}

std::vector<std::uint8_t> Write(ExtractionSettings& s, FeatureSet& fs, int limit = imaging::kTemplateLimit) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(limit), 0xEE);
  imaging::writeTemplate(s, fs, 77, buffer.data(), limit);
  return buffer;
}

}  // namespace

TEST(TemplateFormat, HeaderAndSizeOfTheFullForm) {
  ExtractionSettings s;
  FeatureSet fs = Features(40, 40, 50);
  const std::vector<std::uint8_t> t = Write(s, fs);
  EXPECT_EQ(imaging::templateSize(t.data(), t.size()), 2208) << "8 + 40 x 5 + 40 x 50";
  EXPECT_EQ(t[0], 0x45);
  EXPECT_EQ(t[1], 40);
  EXPECT_EQ(t[2], 0x80 | 40);
  EXPECT_EQ(t[3], 50);
  EXPECT_EQ(t[4], 77);
  EXPECT_EQ(t[5], 0);
  EXPECT_EQ(t[6], 'Q');
  EXPECT_EQ(t[7], 'Z');
  EXPECT_EQ(s.minutiaRecordSize, 5);
  EXPECT_EQ(s.packedBlockMap, 0);
  EXPECT_TRUE(std::all_of(t.begin() + 2208, t.end(), [](std::uint8_t b) { return b == 0; })) << "rest cleared";

  FeatureSet back;
  SingularPointList points;
  ASSERT_TRUE(imaging::readTemplate(back, &points, t.data(), t.size()));
  EXPECT_EQ(points.ridgeValue, 77);
  ASSERT_EQ(back.count, 40);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(back.x[i], fs.x[i]);
    EXPECT_EQ(back.y[i], fs.y[i]);
    EXPECT_EQ(back.angle[i], fs.angle[i]);
    EXPECT_EQ(back.type[i], fs.type[i]);
    EXPECT_EQ(back.quality[i], std::min<int>(fs.quality[i], 127));
  }
  EXPECT_EQ(back.blockMap, fs.blockMap);
}

TEST(TemplateFormat, AnglesAndPackedMapValues) {
  // 359 degrees: exact in a 5-byte record; 254 in a 4-byte record, which reads back as 359.
  for (int limit : {4096, 8 + 4 + 1}) {
    SCOPED_TRACE(limit);
    ExtractionSettings s;
    FeatureSet fs = Features(1, 1, 1);
    fs.angle[0] = 359;
    fs.x[0] = 9;
    fs.y[0] = 15;
    const std::vector<std::uint8_t> t = Write(s, fs, limit);
    if (limit < 100) {
      ASSERT_EQ(t[0], 0x44);
      EXPECT_EQ(t[8 + 2], 254);
    }
    FeatureSet back;
    ASSERT_TRUE(imaging::readTemplate(back, nullptr, t.data(), t.size()));
    EXPECT_EQ(back.angle[0], 359);
    EXPECT_EQ(back.x[0], limit < 100 ? 8 : 9);  // halved in the coarse form
  }
  // 119 packs to 15, which reads back as 0 (the orientation wraps); 255 and 127 read as 255.
  ExtractionSettings s;
  FeatureSet fs = Features(1, 4, 1);
  fs.blockMap[0] = 119;
  fs.blockMap[1] = 255;
  fs.blockMap[2] = 127;
  fs.blockMap[3] = 44;
  const std::vector<std::uint8_t> t = Write(s, fs, 8 + 5 + 2);
  ASSERT_EQ(s.packedBlockMap, 1);
  EXPECT_EQ(t[13], 0x0F);
  EXPECT_EQ(t[14], 0xF6);
  FeatureSet back;
  ASSERT_TRUE(imaging::readTemplate(back, nullptr, t.data(), t.size()));
  EXPECT_EQ(back.blockMap[0], 0);
  EXPECT_EQ(back.blockMap[1], 255);
  EXPECT_EQ(back.blockMap[2], 255);
  EXPECT_EQ(back.blockMap[3], 48);
}

TEST(TemplateFormat, CountsFormsAndLimits) {
  // 200 5-byte records and a packed 63 x 63 map: 8 + 1000 + 1985 bytes, within the limit.
  ExtractionSettings s;
  FeatureSet biggest = Features(200, 63, 63);
  const std::vector<std::uint8_t> b = Write(s, biggest);
  EXPECT_EQ(s.minutiaRecordSize, 5);
  EXPECT_EQ(s.packedBlockMap, 1);
  EXPECT_EQ(imaging::templateSize(b.data(), b.size()), 2993);
  // A map 64 blocks wide or high does not fit the header's six bits: the last column and row,
  // at the image's edge, are left out rather than writing a header that says 0 and hides the
  // map (the reader would find neither the map nor the true size).
  FeatureSet widest = Features(255, 64, 64);
  const std::vector<std::uint8_t> w = Write(s, widest);
  EXPECT_EQ(w[2] & 63, 63);
  EXPECT_EQ(w[3], 63);
  EXPECT_EQ(imaging::templateSize(w.data(), w.size()), 2993);
  FeatureSet back;
  ASSERT_TRUE(imaging::readTemplate(back, nullptr, w.data(), w.size()));
  EXPECT_EQ(back.blockColumns, 63);
  // No minutiae: nothing written, the buffer cleared.
  FeatureSet none = Features(0, 10, 10);
  const std::vector<std::uint8_t> z = Write(s, none, 64);
  EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](std::uint8_t v) { return v == 0; }));
}

// Every template written is one the header check and the matcher take: of more minutiae than
// the check's 200, the 200 most reliable stay, in their order.
TEST(TemplateFormat, KeepsTheMostReliableMinutiaeTheReaderTakes) {
  for (int count : {201, 255, 300}) {
    SCOPED_TRACE(count);
    ExtractionSettings s;
    FeatureSet fs = Features(count, 40, 40);
    const FeatureSet before = fs;
    const std::vector<std::uint8_t> t = Write(s, fs);
    EXPECT_EQ(t[1], 200);
    EXPECT_TRUE(imaging::checkTemplateHeader(t.data(), t.size()));
    FeatureSet back;
    ASSERT_TRUE(imaging::readTemplate(back, nullptr, t.data(), t.size()));
    ASSERT_EQ(back.count, 200);
    // The least reliable left out: none kept is less reliable than one dropped.
    std::vector<int> kept;
    for (int i = 0, k = 0; i < count && k < back.count; ++i)
      if (before.x[i] == back.x[k] && before.y[i] == back.y[k] && before.angle[i] == back.angle[k]) {
        kept.push_back(i);
        ++k;
      }
    ASSERT_EQ(kept.size(), 200u) << "kept in their order";
    int worstKept = 0, bestDropped = 255;
    for (int i = 0, k = 0; i < count; ++i) {
      if (k < 200 && kept[static_cast<std::size_t>(k)] == i) {
        worstKept = std::max<int>(worstKept, before.quality[i]);
        ++k;
      } else {
        bestDropped = std::min<int>(bestDropped, before.quality[i]);
      }
    }
    EXPECT_LE(worstKept, bestDropped);
    auto context = imaging::createTemplateContext();
    const int size = imaging::templateSize(t.data(), t.size());
    int matched = 0, score = 0;
    EXPECT_EQ(imaging::matchTemplates(context.get(), t.data(), size, t.data(), size, imaging::kTemplateFormat,
                                      imaging::kDefaultSecurityLevel, &matched, &score),
              imaging::kMatchDone);
    EXPECT_EQ(matched, 1) << "a template matches itself";
  }
}

TEST(TemplateFormat, HeaderCheck) {
  struct Case {
    std::uint8_t count, columns, rows;
    bool valid;
  };
  for (const Case& c : {Case{1, 1, 1, true}, Case{200, 63, 63, true}, Case{0, 10, 10, false}, Case{201, 10, 10, false},
                        Case{10, 64, 10, false}, Case{10, 10, 0, false}, Case{10, 0x80 | 5, 5, true}}) {
    const std::uint8_t header[8] = {0x45, c.count, c.columns, c.rows, 0, 0, 'Q', 'Z'};
    EXPECT_EQ(imaging::checkTemplateHeader(header, sizeof header), c.valid) << int{c.count} << " " << int{c.columns};
  }
  const std::uint8_t header[8] = {0x45, 5, 5, 5, 0, 0, 'Q', 'Z'};
  EXPECT_FALSE(imaging::checkTemplateHeader(header, 7));
  EXPECT_EQ(imaging::templateSize(header, 7), 0);
}

// A template cut short at any length is refused, and reading never goes past what is given
// (each cut copy lives in a buffer of exactly its length).
TEST(TemplateFormat, CutTemplatesAreRefusedAtEveryLength) {
  for (int limit : {4096, 8 + 30 * 4 + 14}) {
    ExtractionSettings s;
    FeatureSet fs = Features(30, 9, 3);
    const std::vector<std::uint8_t> t = Write(s, fs, limit);
    const int size = imaging::templateSize(t.data(), t.size());
    for (int length = 0; length <= size; ++length) {
      const auto cut = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(std::max(length, 1)));
      std::memcpy(cut.get(), t.data(), static_cast<std::size_t>(length));
      FeatureSet back;
      EXPECT_EQ(imaging::readTemplate(back, nullptr, cut.get(), static_cast<std::size_t>(length)), length == size)
          << length;
    }
  }
  // A header that is not a template's.
  std::uint8_t junk[64] = {0x47, 1, 1, 1};
  FeatureSet back;
  EXPECT_FALSE(imaging::readTemplate(back, nullptr, junk, sizeof junk));
}

// Fitting crops the map to the finger, moves the origin, and trims around the cores until the
// template fits.
TEST(TemplateFormat, FittingCropsAndTrims) {
  ExtractionSettings s;
  FeatureSet fs = Features(0, 20, 20, 255);
  for (int r = 4; r < 16; ++r)
    for (int c = 3; c < 13; ++c) fs.blockMap[r * imaging::kBlockMapSide + c] = 30;
  fs.count = 60;
  for (int i = 0; i < 60; ++i) {
    fs.x[i] = static_cast<std::int16_t>(48 + (i % 10) * 16);
    fs.y[i] = static_cast<std::int16_t>(64 + (i / 10) * 32);
  }
  SingularPointList points;
  points.count = 1;
  points.kind[0] = 1;
  points.x[0] = 130;
  points.y[0] = 150;
  imaging::fitTemplate(s, fs, &points, imaging::kTemplateLimit);
  EXPECT_EQ(fs.blockColumns, 10);
  EXPECT_EQ(fs.blockRows, 12);
  EXPECT_EQ(s.originX, 48);
  EXPECT_EQ(s.originY, 64);
  EXPECT_EQ(fs.count, 60);
  EXPECT_EQ(fs.x[0], 0);
  EXPECT_EQ(points.x[0], 130 - 48);
  EXPECT_EQ(fs.blockMap[0], 30);
  EXPECT_EQ(fs.blockMap[10], 255);

  // Now a limit that only half of it fits into.
  const int limit = 8 + 30 * 5 + 60;
  imaging::fitTemplate(s, fs, &points, limit);
  std::vector<std::uint8_t> t(static_cast<std::size_t>(limit));
  imaging::writeTemplate(s, fs, 0, t.data(), limit);
  EXPECT_LE(imaging::templateSize(t.data(), t.size()), limit);
  EXPECT_GT(fs.count, 10);
  EXPECT_LT(fs.count, 60);
  for (int i = 0; i < fs.count; ++i) {
    EXPECT_LT(fs.x[i], 16 * fs.blockColumns);
    EXPECT_LT(fs.y[i], 16 * fs.blockRows);
    EXPECT_GE(fs.x[i], 0);
  }
}
