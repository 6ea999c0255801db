#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/WsqHuffman.h"

using imaging::wsq::AssignCodes;
using imaging::wsq::BitWriter;
using imaging::wsq::BuildHuffmanTable;
using imaging::wsq::EntropyReader;
using imaging::wsq::HuffmanCodes;
using imaging::wsq::HuffmanDecoder;
using imaging::wsq::HuffmanTable;

namespace {

HuffmanTable TableOf(const std::array<std::uint32_t, 256>& frequencies, HuffmanCodes& codes) {
  HuffmanTable table = BuildHuffmanTable(frequencies);
  EXPECT_TRUE(AssignCodes(table, codes));
  return table;
}

// Symbols with a code; the entropy reader sees the bytes up to the closing marker.
struct Coded {
  std::vector<std::uint8_t> bytes;
  std::size_t end() const { return bytes.size() - 2; }
};

}  // namespace

TEST(WsqHuffman, SkewedCountsStayWithinSixteenBitsAndLeaveAllOnesFree) {
  std::array<std::uint32_t, 256> frequencies{};
  std::uint32_t a = 1, b = 1;
  for (int s = 1; s <= 40; ++s) {  // Fibonacci counts would want codes of 39 bits
    frequencies[s] = a;
    const std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  HuffmanCodes codes;
  const HuffmanTable table = TableOf(frequencies, codes);
  EXPECT_EQ(table.values.size(), 40u);
  for (int s = 1; s <= 40; ++s) {
    ASSERT_GE(codes.length[s], 1);
    ASSERT_LE(codes.length[s], 16);
    EXPECT_NE(codes.code[s], (1u << codes.length[s]) - 1) << "symbol " << s;
  }
  // No code is the prefix of another.
  for (int s = 1; s <= 40; ++s)
    for (int t = 1; t <= 40; ++t) {
      if (s == t || codes.length[s] > codes.length[t]) continue;
      EXPECT_NE(codes.code[t] >> (codes.length[t] - codes.length[s]), codes.code[s]) << s << " prefixes " << t;
    }
}

TEST(WsqHuffman, AnEmptyCountGivesAOneSymbolTable) {
  HuffmanCodes codes;
  const HuffmanTable table = TableOf({}, codes);
  ASSERT_EQ(table.values.size(), 1u);
  EXPECT_EQ(codes.length[table.values[0]], 1);
}

TEST(WsqHuffman, DecoderRejectsTablesThatAreNoPrefixCode) {
  HuffmanTable overfull;
  overfull.counts[0] = 3;  // three codes of one bit
  overfull.values = {1, 2, 3};
  HuffmanDecoder decoder;
  EXPECT_FALSE(decoder.Init(overfull));
  HuffmanTable short_values;
  short_values.counts[1] = 2;
  short_values.values = {1};
  EXPECT_FALSE(decoder.Init(short_values));
}

// Symbols and their escape bits written by the encoder's writer come back from the reader,
// across stuffed zero bytes.
TEST(WsqHuffman, WrittenSymbolsReadBackThroughStuffedBytes) {
  std::mt19937 random(5);
  std::array<std::uint32_t, 256> frequencies{};
  std::vector<int> symbols(20000);
  for (int& s : symbols) {
    s = 1 + static_cast<int>(random() % 254);
    ++frequencies[s];
  }
  HuffmanCodes codes;
  const HuffmanTable table = TableOf(frequencies, codes);
  Coded coded;
  BitWriter writer(coded.bytes);
  for (int s : symbols) {
    writer.Put(codes.code[s], codes.length[s]);
    writer.Put(static_cast<std::uint32_t>(s), 8);  // escape bits as the 8-bit categories carry
  }
  writer.PadToByte();
  coded.bytes.insert(coded.bytes.end(), {0xFF, 0xA1});
  bool stuffed = false;
  for (std::size_t i = 0; i + 1 < coded.end(); ++i) {
    if (coded.bytes[i] != 0xFF) continue;
    ASSERT_EQ(coded.bytes[i + 1], 0x00);
    stuffed = true;
  }
  ASSERT_TRUE(stuffed) << "the sample should contain 0xFF bytes";

  HuffmanDecoder decoder;
  ASSERT_TRUE(decoder.Init(table));
  EntropyReader reader(coded.bytes.data(), 0, coded.end());
  for (int expected : symbols) {
    int symbol = 0;
    std::uint32_t extra = 0;
    ASSERT_TRUE(reader.DecodeSymbol(decoder, symbol));
    ASSERT_EQ(symbol, expected);
    ASSERT_TRUE(reader.ReadBits(8, extra));
    ASSERT_EQ(extra, static_cast<std::uint32_t>(expected));
  }
  int symbol = 0;
  EXPECT_FALSE(reader.DecodeSymbol(decoder, symbol)) << "only padding is left";
}

TEST(WsqHuffman, ReaderStepsOverRestartMarkersAfterPadding) {
  std::array<std::uint32_t, 256> frequencies{};
  frequencies[10] = 5;
  frequencies[20] = 3;
  frequencies[30] = 1;
  HuffmanCodes codes;
  const HuffmanTable table = TableOf(frequencies, codes);
  HuffmanDecoder decoder;
  ASSERT_TRUE(decoder.Init(table));
  auto segment = [&](std::vector<std::uint8_t>& out, std::initializer_list<int> symbols) {
    BitWriter writer(out);
    for (int s : symbols) writer.Put(codes.code[s], codes.length[s]);
    writer.PadToByte();
  };

  Coded coded;
  segment(coded.bytes, {10, 20, 30});
  coded.bytes.insert(coded.bytes.end(), {0xFF, 0xB0});
  segment(coded.bytes, {30, 10});
  coded.bytes.insert(coded.bytes.end(), {0xFF, 0xB1});
  segment(coded.bytes, {20});
  coded.bytes.insert(coded.bytes.end(), {0xFF, 0xA3});
  EntropyReader reader(coded.bytes.data(), 0, coded.end());
  for (int expected : {10, 20, 30, 30, 10, 20}) {
    int symbol = 0;
    ASSERT_TRUE(reader.DecodeSymbol(decoder, symbol));
    EXPECT_EQ(symbol, expected);
  }

  // A restart may only fall between symbols, never inside a symbol's escape bits.
  Coded broken;
  BitWriter writer(broken.bytes);
  writer.Put(codes.code[10], codes.length[10]);
  writer.Put(0b1010, 4);
  writer.PadToByte();
  broken.bytes.insert(broken.bytes.end(), {0xFF, 0xB0, 0x55, 0xFF, 0xA3});
  EntropyReader bad(broken.bytes.data(), 0, broken.end());
  int symbol = 0;
  std::uint32_t extra = 0;
  ASSERT_TRUE(bad.DecodeSymbol(decoder, symbol));
  EXPECT_FALSE(bad.ReadBits(8, extra));
}
