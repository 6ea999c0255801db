#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "host_protocol/Compression.h"

using namespace relay;

namespace {

std::vector<uint8_t> Declared(uint32_t length, std::vector<uint8_t> rest = {0x78, 0x9C}) {
  std::vector<uint8_t> data(4 + rest.size());
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(length >> (8 * i));
  std::copy(rest.begin(), rest.end(), data.begin() + 4);
  return data;
}

}  // namespace

TEST(Compression, ShortMessagesStayPlain) {
  std::vector<uint8_t> data(99, 'A');
  uint8_t type = 7;
  ASSERT_TRUE(CompressDataZIP(data, type));
  EXPECT_EQ(type, 0);
  EXPECT_EQ(data, std::vector<uint8_t>(99, 'A'));
}

TEST(Compression, RoundTripAt100AndLargeSizes) {
  std::mt19937 random(3);
  for (size_t size : {100u, 101u, 4096u, 300000u}) {
    std::vector<uint8_t> plain(size);
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<uint8_t>(i % 7 == 0 ? random() : 'x');
    std::vector<uint8_t> data = plain;
    uint8_t type = 0;
    ASSERT_TRUE(CompressDataZIP(data, type));
    EXPECT_EQ(type, 1);
    EXPECT_LT(data.size(), plain.size());
    EXPECT_EQ(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24, static_cast<int>(size));
    ASSERT_TRUE(UnCompressDataZIP(data));
    EXPECT_EQ(data, plain);
  }
}

TEST(Compression, IncompressibleDataStillGoesCompressed) {
  // Fingerprint images arrive compressed already; 200 KB of them must still be sendable.
  std::mt19937 random(9);
  std::vector<uint8_t> plain(200000);
  for (auto& b : plain) b = static_cast<uint8_t>(random());
  std::vector<uint8_t> data = plain;
  uint8_t type = 0;
  ASSERT_TRUE(CompressDataZIP(data, type));
  EXPECT_EQ(type, 1);
  EXPECT_GT(data.size(), plain.size());
  ASSERT_TRUE(UnCompressDataZIP(data));
  EXPECT_EQ(data, plain);
}

TEST(Decompression, RefusalsLeaveDataUnchanged) {
  std::vector<uint8_t> good(1000, 'q');
  uint8_t type;
  ASSERT_TRUE(CompressDataZIP(good, type));

  std::vector<uint8_t> corrupt = good;
  corrupt[corrupt.size() / 2] ^= 0xFF;
  std::vector<uint8_t> wrongLength = good;
  wrongLength[0] = 0xE7;  // declares 999
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);

  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"four bytes", Declared(1000, {})},
      {"zero declared", Declared(0)},
      {"above ceiling", Declared(kDefaultMaxPlainSize + 1)},
      {"4 GiB declared", Declared(0xFFFFFFFFu)},
      {"corrupt stream", corrupt},
      {"declared length differs", wrongLength},
      {"truncated stream", truncated},
  };
  for (const auto& [name, input] : cases) {
    std::vector<uint8_t> data = input;
    EXPECT_FALSE(UnCompressDataZIP(data)) << name;
    EXPECT_EQ(data, input) << name;
  }
}

TEST(Decompression, CeilingIsASetting) {
  std::vector<uint8_t> data(5000, 'z');
  uint8_t type;
  ASSERT_TRUE(CompressDataZIP(data, type));
  auto copy = data;
  EXPECT_FALSE(UnCompressDataZIP(copy, 4999));
  EXPECT_TRUE(UnCompressDataZIP(data, 5000));
}

TEST(Decompression, EmptyPlainDataOnlyWhereAccepted) {
  // A zlib stream of no bytes behind a declared length of 0.
  std::vector<uint8_t> empty = Declared(0, {0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  auto copy = empty;
  EXPECT_FALSE(UnCompressDataZIP(copy));
  EXPECT_TRUE(UnCompressDataZIP(empty, kDefaultMaxPlainSize, EmptyPlainData::Accept));
  EXPECT_TRUE(empty.empty());
}
