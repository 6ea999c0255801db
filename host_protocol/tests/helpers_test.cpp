#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host_protocol/Generalfunctions.h"

using namespace relay;

namespace {

uint16_t Crc(const std::string& text) {
  uint8_t high = 0, low = 0;
  Crc16Update(reinterpret_cast<const uint8_t*>(text.data()), text.size(), high, low);
  return static_cast<uint16_t>(high << 8 | low);
}

// The rule stated byte by byte, to hold the fast path to.
uint16_t BitwiseCrc(const std::vector<uint8_t>& data) {
  uint16_t crc = 0;
  for (uint8_t byte : data) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

}  // namespace

TEST(Crc16, CheckValueAndEmpty) {
  EXPECT_EQ(Crc("123456789"), 0x31C3);
  EXPECT_EQ(Crc(""), 0);
}

// Lengths around the table steps (8 bytes) and the folded ones (16, 64 and 128 bytes, with 64
// the least that folds and 128 the least that folds two blocks to a register), and a chunk's
// size.
TEST(Crc16, AnySplitGivesTheSameState) {
  std::mt19937 random(5);
  std::vector<uint8_t> data(32000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (size_t length : {1u,  7u,   8u,   9u,   15u,  16u,  17u,  63u,  64u,  65u,   79u,
                        80u, 127u, 128u, 129u, 143u, 144u, 255u, 256u, 257u, 1000u, 32000u}) {
    std::vector<uint8_t> part(data.begin(), data.begin() + length);
    for (size_t split = 0; split <= length; split += length > 1000 ? 997 : 3) {
      uint8_t high = 0, low = 0;
      Crc16Update(part.data(), split, high, low);
      Crc16Update(part.data() + split, length - split, high, low);
      ASSERT_EQ(static_cast<uint16_t>(high << 8 | low), BitwiseCrc(part)) << length << "/" << split;
    }
  }
}

TEST(DateTime, TextsAndValuesFromTheClock) {
  const LocalClock clock = [] { return LocalDateTime{2009, 3, 7, 9, 7, 5, 999}; };
  std::string date, time;
  GetCurrentDateTimeTexts(&date, &time, clock);
  EXPECT_EQ(date, "2009.03.07");
  EXPECT_EQ(time, "09.07.05");
  GetCurrentDateTimeTexts(nullptr, &time, clock);
  EXPECT_EQ(time, "09.07.05");

  int32_t d = 0, t = 0;
  GetCurrentDateTimeValues(&d, &t, clock);
  EXPECT_EQ(d, 20090307);
  EXPECT_EQ(t, 90705);
  GetCurrentDateTimeValues(&d, nullptr, [] { return LocalDateTime{2026, 12, 31, 23, 59, 59, 0}; });
  EXPECT_EQ(d, 20261231);
}

TEST(DateTime, SystemClockIsPlausible) {
  const LocalDateTime now = ReadLocalClock();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
}

TEST(HostAddress, Cases) {
  const struct {
    const char* address;
    const char* port;
    bool valid;
  } cases[] = {
      {"127.0.0.1", "4000", true},       {"10.20.30.40", "65535", true}, {"1.0.0.1", "0000", true},
      {"255.255.255.255", "1234", true}, {"0.1.2.3", "4000", false},     {"1.2.3.0", "4000", false},
      {"1.256.3.4", "4000", false},      {"1.2.3.256", "4000", false},   {"1.2.3", "4000", false},
      {"1.2.3.4.5", "4000", false},      {"1.2.3.4", "40", false},       {"1.2.3.4", "40a0", false},
      {"1..3.4567", "4000", false},      {"a.b.c.d.e", "4000", false},   {"1.2.3.", "4000", false},
      {"127.0.0.1", "99999", true},      {"1.2.3.4", "", false},         {"", "4000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateHostAddress(c.address, c.port), c.valid) << c.address << ":" << c.port;
}

TEST(HexText, Cases) {
  const std::pair<const char*, int32_t> cases[] = {
      {"  1A", 26}, {"FF 12", 255},           {"ff", 255},          {"", 0},        {"   ", 0},
      {"G1", 0},    {"7fffffff", 0x7FFFFFFF}, {"1a2B3c", 0x1A2B3C}, {"12x4", 0x12},
  };
  for (auto [text, value] : cases) EXPECT_EQ(HexTextToInt(text), value) << text;
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_TRUE(IsAlphaNumeric('z'));
  EXPECT_FALSE(IsAlphaNumeric('-'));
}
