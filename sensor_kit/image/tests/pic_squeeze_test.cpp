// The decompressor against the simulated sensor's records: squeezed fingers come back byte for
// byte as the sensor's compressor says a receiver sees them, and damaged records give their codes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sensor_kit/image/PicSqueeze.h"
#include "simulators/SensorPicSqueeze.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

using pic_squeeze::SqueezeParameters;
namespace header = pic_squeeze::image_header;

struct Decoded {
  int result = 0;
  uint32_t length = 0;
  std::vector<uint8_t> bytes;
};

// Decodes into a buffer of capacity bytes (the raw size when 0).
Decoded Uncompress(const std::vector<uint8_t>& record, uint32_t capacity = 0) {
  Decoded out;
  if (capacity == 0) {
    EXPECT_EQ(COMPRESS_GetRawImageSize(record.data(), record.size(), &capacity), COMPRESS_OK);
  }
  out.bytes.assign(capacity, 0xEE);
  out.length = capacity;
  out.result = COMPRESS_UnCompressImage(record.data(), record.size(), out.bytes.data(), &out.length);
  return out;
}

imaging::GreyImage Finger(int width, int height, uint64_t seed) {
  simulators::FingerSpec spec;
  spec.width = width;
  spec.height = height;
  spec.seed = seed;
  return simulators::SyntheticFinger(spec);
}

int LargestError(const imaging::GreyImage& a, const imaging::GreyImage& b) {
  int largest = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
  return largest;
}

TEST(PicSqueeze, SqueezedFingersComeBackAsTheSensorRebuildsThem) {
  struct Case {
    int width, height;
    SqueezeParameters parameters;
    int largestError;  // against the original; -1: not bounded by the steps
  } const cases[] = {
      {416, 416, simulators::kSensorSqueeze, -1},
      {208, 208, {0, 1, 1, 1}, 2},   // one segment, the finest steps
      {208, 208, {1, 1, 0, 0}, -1},  // means only; the second segment is empty
      {208, 208, {1, 1, 3, 0}, -1},  // no diagonal plane
      {208, 208, {2, 1, 2, 0}, -1},  // the third segment is empty
      {256, 400, {2, 1, 1, 1}, 2},   // three segments of 25600, 51200 and 25600 symbols
      {208, 208, {2, 5, 7, 9}, -1},  // coarse steps: the means go in multiples of 5
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " +
                             std::to_string(c.parameters.mode) + " steps " + std::to_string(c.parameters.meanStep) +
                             "/" + std::to_string(c.parameters.differenceStep) + "/" +
                             std::to_string(c.parameters.diagonalStep);
    const imaging::GreyImage image = Finger(c.width, c.height, 7);
    simulators::SqueezedImage squeezed = simulators::SqueezeSensorImage(image, c.parameters);
    ASSERT_FALSE(squeezed.record.empty()) << name;
    // The bytes the sensor passes through must come out unchanged.
    for (size_t at : {0, 1, 6, 7, 8, 9}) squeezed.record[at] = static_cast<uint8_t>(0xA0 + at);
    EXPECT_LT(squeezed.record.size(), image.PixelCount()) << name;

    const Decoded d = Uncompress(squeezed.record);
    ASSERT_EQ(d.result, COMPRESS_OK) << name;
    ASSERT_EQ(d.length, image.PixelCount() + header::kSize) << name;
    EXPECT_TRUE(std::equal(d.bytes.begin() + header::kSize, d.bytes.end(), squeezed.delivered.pixels.begin())) << name;
    std::vector<uint8_t> expectedHeader(squeezed.record.begin(), squeezed.record.begin() + header::kSize);
    expectedHeader[header::kKind] = 44;
    expectedHeader[header::kFlags] = 8;
    EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin(), d.bytes.begin() + header::kSize), expectedHeader) << name;
    EXPECT_EQ(pic_squeeze::ReadLe16(&d.bytes[header::kRows]), c.height) << name;
    EXPECT_EQ(pic_squeeze::ReadLe16(&d.bytes[header::kColumns]), c.width) << name;
    if (c.largestError >= 0) {
      EXPECT_LE(LargestError(squeezed.delivered, image), c.largestError) << name;
    }

    // Every segment ends on the last byte its decoder reads: one byte less cannot be decoded,
    // bytes after the record are left alone.
    std::vector<uint8_t> shorter(squeezed.record.begin(), squeezed.record.end() - 1);
    EXPECT_EQ(Uncompress(shorter, d.length).result, COMPRESS_ERR_PARAMETER) << name;
    std::vector<uint8_t> longer = squeezed.record;
    longer.push_back(0x5A);
    const Decoded extra = Uncompress(longer);
    EXPECT_EQ(extra.result, COMPRESS_OK) << name;
    EXPECT_EQ(extra.bytes, d.bytes) << name;
  }
}

TEST(PicSqueeze, RawImagesAreCopied) {
  const std::vector<uint8_t> raw = simulators::SensorRawImage(Finger(208, 208, 3));
  Decoded d = Uncompress(raw, raw.size() + 5);
  EXPECT_EQ(d.result, COMPRESS_OK);
  EXPECT_EQ(d.length, raw.size() + 5);  // left as the caller gave it
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), d.bytes.begin()));
  EXPECT_EQ(d.bytes[raw.size()], 0xEE);

  std::vector<uint8_t> empty(header::kSize, 0);
  empty[header::kColumns] = 16;  // rows 0: the header alone
  empty[header::kKind] = header::kKindRaw;
  d = Uncompress(empty);
  EXPECT_EQ(d.result, COMPRESS_OK);
  EXPECT_EQ(d.bytes, empty);
}

TEST(PicSqueeze, RawImageSizeFromTheHeader) {
  std::vector<uint8_t> image(header::kSize, 0);
  pic_squeeze::WriteLe16(&image[header::kRows], 0xFFFF);
  pic_squeeze::WriteLe16(&image[header::kColumns], 0xFFFF);
  uint32_t size = 1;
  EXPECT_EQ(COMPRESS_GetRawImageSize(image.data(), 12, &size), COMPRESS_OK);
  EXPECT_EQ(size, 65535u * 65535u + 12u);
  size = 1;
  EXPECT_EQ(COMPRESS_GetRawImageSize(image.data(), 11, &size), COMPRESS_ERR_PARAMETER);
  EXPECT_EQ(COMPRESS_GetRawImageSize(nullptr, 12, &size), COMPRESS_ERR_PARAMETER);
  EXPECT_EQ(COMPRESS_GetRawImageSize(image.data(), 12, nullptr), COMPRESS_ERR_PARAMETER);
  EXPECT_EQ(size, 1u);
}

// A squeezed 4x4 image (four blocks) of the given coefficients, mode 0.
std::vector<uint8_t> SmallRecord(std::vector<uint8_t> coefficients, SqueezeParameters p = {0, 1, 1, 1}) {
  return simulators::SqueezeCoefficients(4, 4, p, coefficients);
}

TEST(PicSqueeze, BlocksAreRebuiltFromTheirCoefficientsAndClamped) {
  // Planes of four blocks each: means as steps, horizontal, vertical, diagonal.
  const Decoded d = Uncompress(SmallRecord({250, 0, 11, 0, 10, 0, 0xF6, 0, 10, 0, 0xF6, 0, 10, 0, 0xF6, 0}));
  ASSERT_EQ(d.result, COMPRESS_OK);
  const std::vector<uint8_t> pixels(d.bytes.begin() + header::kSize, d.bytes.end());
  // Block 0: h 250, f = e = d = 10. Block 1: 250 plain. Block 2: 250 + 11 wraps to 5, with
  // f = e = d = -10. Block 3: 5 plain.
  const std::vector<uint8_t> expected = {255, 240, 250, 250,  //
                                         240, 240, 250, 250,  //
                                         0,   15,  5,   5,    //
                                         15,  15,  5,   5};
  EXPECT_EQ(pixels, expected);

  // Steps multiply modulo 256: a mean of 100 x 3 is 44; a difference of 100 x 2 is -56.
  const Decoded stepped = Uncompress(SmallRecord({100, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 3, 2, 0}));
  ASSERT_EQ(stepped.result, COMPRESS_OK);
  EXPECT_EQ(std::vector<uint8_t>(stepped.bytes.begin() + header::kSize, stepped.bytes.begin() + header::kSize + 2),
            (std::vector<uint8_t>{0, 100}));
}

TEST(PicSqueeze, DamagedRecordsGiveTheirCodes) {
  const std::vector<uint8_t> good = SmallRecord(std::vector<uint8_t>(16, 3));
  const size_t payload = header::kSize;
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> r = good;
    r[at] = value;
    return r;
  };
  // The parameter bytes of good, a table and bits bytes for the symbols.
  auto tableOf = [&](std::vector<uint8_t> table, size_t bits = 8) {
    std::vector<uint8_t> r(good.begin(), good.begin() + payload + 2);
    r.insert(r.end(), table.begin(), table.end());
    r.insert(r.end(), bits, 0);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    int result;
  } const cases[] = {
      {"the header alone", std::vector<uint8_t>(good.begin(), good.begin() + payload), COMPRESS_ERR_PARAMETER},
      {"one parameter byte", std::vector<uint8_t>(good.begin(), good.begin() + payload + 1), COMPRESS_ERR_PARAMETER},
      {"another kind", with(header::kKind, 61), COMPRESS_ERR_PARAMETER},
      {"byte 11 set", with(header::kFlags, 1), COMPRESS_ERR_PARAMETER},
      {"a raw image cut short", with(header::kKind, header::kKindRaw), COMPRESS_ERR_PARAMETER},
      {"width 6", with(header::kColumns, 6), COMPRESS_ERR_FAILED},
      {"height 2", with(header::kRows, 2), COMPRESS_ERR_FAILED},
      {"mean step 0", with(payload, 0x00), COMPRESS_ERR_PARAMETER},
      {"mode 3", with(payload, 0x31), COMPRESS_ERR_PARAMETER},
      {"diagonal without differences", with(payload + 1, 0x01), COMPRESS_ERR_PARAMETER},
      {"mode 2 without differences",
       [&] {
         std::vector<uint8_t> r = with(payload, 0x21);
         r[payload + 1] = 0;
         return r;
       }(),
       COMPRESS_ERR_PARAMETER},
      {"zero runs past 256 counts", tableOf({0xBF, 0xBF, 0xBF, 0xBF, 0x85}), COMPRESS_ERR_PARAMETER},
      {"a table cut short", std::vector<uint8_t>(good.begin(), good.begin() + payload + 4), COMPRESS_ERR_PARAMETER},
      {"a long count without its second byte",
       [&] {
         std::vector<uint8_t> r(good.begin(), good.begin() + payload + 2);
         r.push_back(0xC1);
         return r;
       }(),
       COMPRESS_ERR_PARAMETER},
      {"all counts zero", tableOf({0xBF, 0xBF, 0xBF, 0xBF, 0x84}), COMPRESS_ERR_PARAMETER},
      {"a total past the coder's precision", tableOf({0xFF, 0xFF, 0xC1, 0x01, 0xBF, 0xBF, 0xBF, 0xBF, 0x82}),
       COMPRESS_ERR_PARAMETER},
      // Symbol 255 alone, with a total of 1: its 16 bits are all the decoder reads.
      {"a one-symbol table and its bits", tableOf({0xBF, 0xBF, 0xBF, 0xBF, 0x83, 0x01}, 2), COMPRESS_OK},
      {"a one-symbol table and one byte", tableOf({0xBF, 0xBF, 0xBF, 0xBF, 0x83, 0x01}, 1), COMPRESS_ERR_PARAMETER},
  };
  for (const Case& c : cases) {
    const Decoded d = Uncompress(c.record, 64);
    EXPECT_EQ(d.result, c.result) << c.name;
    EXPECT_EQ(d.length, c.result == COMPRESS_OK ? 4u * 4u + header::kSize : 64u) << c.name;  // set on success only
  }

  uint32_t length = 4 * 4 + header::kSize - 1;
  std::vector<uint8_t> out(64);
  EXPECT_EQ(COMPRESS_UnCompressImage(good.data(), good.size(), out.data(), &length), COMPRESS_ERR_PARAMETER);
  length = 64;
  EXPECT_EQ(COMPRESS_UnCompressImage(nullptr, good.size(), out.data(), &length), COMPRESS_ERR_PARAMETER);
  EXPECT_EQ(COMPRESS_UnCompressImage(good.data(), good.size(), nullptr, &length), COMPRESS_ERR_PARAMETER);
  EXPECT_EQ(COMPRESS_UnCompressImage(good.data(), good.size(), out.data(), nullptr), COMPRESS_ERR_PARAMETER);
  EXPECT_EQ(COMPRESS_UnCompressImage(good.data(), 11, out.data(), &length), COMPRESS_ERR_PARAMETER);
  EXPECT_EQ(length, 64u);
}

}  // namespace
